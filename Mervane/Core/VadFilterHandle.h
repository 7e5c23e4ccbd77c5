// The switch shared by two joined mic talk sessions, with its count of holders. Owns the
// switch: the last release deletes the handle and with it the switch. Add and release may
// come from any thread; the count is changed under the handle's mutex.
#ifndef MERVANE_CORE_VADFILTERHANDLE_H_
#define MERVANE_CORE_VADFILTERHANDLE_H_

#include <cstdint>

#include "Mervane/Core/CVadFilter.h"
#include "runtime/OSMutex.h"

class VadFilterHandle {
 public:
  // Takes ownership of `filter` (may be null); the count starts at 0.
  explicit VadFilterHandle(CVadFilter* filter) : fFilter(filter) {}
  ~VadFilterHandle() { delete fFilter; }
  VadFilterHandle(const VadFilterHandle&) = delete;
  VadFilterHandle& operator=(const VadFilterHandle&) = delete;

  // Count + 1 when a switch is held; the new count, or 0 without a switch.
  uint16_t addReference();
  // Count - 1 when a switch is held and the count is above 0; at 0 the handle is deleted.
  void release();

  CVadFilter* filter() const { return fFilter; }

 private:
  CVadFilter* const fFilter;
  uint16_t fCount = 0;
  OSMutex fMutex;
};

#endif  // MERVANE_CORE_VADFILTERHANDLE_H_
