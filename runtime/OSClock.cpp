#include "runtime/OSClock.h"

#include <ctime>

uint32_t OSClock::SystemTick() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
  return static_cast<uint32_t>(ms);
}

int64_t OSClock::SystemWallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

OSClock::OSClock(TickSource tick, WallSource wall) : tick_(tick), wall_(wall) {}

bool OSClock::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (started_) return false;
  // Readings before the start may have come from another source; count wraps afresh.
  lastTick_ = 0;
  tickAtStart_ = ExtendedTickLocked();
  wallAtStartMs_ = wall_() * 1000;
  started_ = true;
  return true;
}

int64_t OSClock::NowMilliseconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return ExtendedTickLocked() - tickAtStart_ + wallAtStartMs_;
}

int64_t OSClock::ElapsedMicroseconds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return (ExtendedTickLocked() - tickAtStart_) * 1000;
}

// The tick wraps every 2^32 ms; a reading below the last one means it wrapped. Readings
// come at least every few seconds while the runtime runs, far more often than a wrap.
int64_t OSClock::ExtendedTickLocked() {
  int64_t tick = static_cast<int64_t>(tick_()) + (lastTick_ & ~int64_t{0xFFFFFFFF});
  if (tick < lastTick_) tick += int64_t{1} << 32;
  lastTick_ = tick;
  return tick;
}
