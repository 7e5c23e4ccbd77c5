/*
 * Counts holders under the mutex; the release that drops the count to 0 deletes the handle.
 */
#include "Mervane/Core/VadFilterHandle.h"

uint16_t VadFilterHandle::addReference() {
  OSMutexLocker lock(&fMutex);
  if (fFilter == nullptr) return 0;
  return ++fCount;
}

void VadFilterHandle::release() {
  bool last = false;
  {
    OSMutexLocker lock(&fMutex);
    if (fFilter != nullptr && fCount > 0) last = --fCount == 0;
  }
  if (last) delete this;
}
