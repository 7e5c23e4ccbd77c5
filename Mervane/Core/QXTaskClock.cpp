/*
 * Keeps the wall source in an atomic function pointer, so now may run on any thread while
 * setSource swaps it; null restores the system source.
 */
#include "Mervane/Core/QXTaskClock.h"

#include <atomic>

namespace {
std::atomic<OSClock::WallSource> gSource{&OSClock::SystemWallSeconds};
}  // namespace

int64_t QXTaskClock::now() { return gSource.load()(); }

void QXTaskClock::setSource(OSClock::WallSource source) {
  gSource.store(source != nullptr ? source : &OSClock::SystemWallSeconds);
}
