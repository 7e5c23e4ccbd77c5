#include "Mervane/Core/QXRefObject.h"

#include "runtime/OSAssert.h"

void QXRefObject::addRef() {
  OSMutexLocker lock(&fRefMutex);
  fRefCount++;
}

void QXRefObject::release() {
  bool last = false;
  {
    OSMutexLocker lock(&fRefMutex);
    // A release without a reference is a holder's mistake; never wrap the count.
    OS_ASSERT(fRefCount > 0);
    if (fRefCount == 0) return;
    fRefCount--;
    last = fRefCount == 0;
  }
  // The lock lives inside the object: delete only after leaving it.
  if (last) delete this;
}

uint32_t QXRefObject::refCount() {
  OSMutexLocker lock(&fRefMutex);
  return fRefCount;
}
