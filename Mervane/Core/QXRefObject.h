// A reference-counted object: holders take a reference with addRef and give it back with
// release, which deletes the object when the last reference goes. The count starts at 0
// and has its own lock, so holders on any thread may take and release references.
#ifndef MERVANE_CORE_QXREFOBJECT_H_
#define MERVANE_CORE_QXREFOBJECT_H_

#include <cstdint>

#include "runtime/OSMutex.h"

class QXRefObject {
 public:
  QXRefObject() = default;
  QXRefObject(const QXRefObject&) = delete;
  QXRefObject& operator=(const QXRefObject&) = delete;
  virtual ~QXRefObject() = default;

  // Adds one reference.
  void addRef();
  // Drops one reference and deletes the object when none is left. The caller must not
  // touch the object afterwards.
  void release();

  // Returns the current number of references.
  uint32_t refCount();

 private:
  OSMutex fRefMutex;
  uint32_t fRefCount = 0;
};

#endif  // MERVANE_CORE_QXREFOBJECT_H_
