// The process clock: milliseconds since 1970 that never go backwards.
//
// A 32-bit millisecond tick is extended to 64 bits by counting its wraps, and the elapsed
// ticks are added to the wall time read once at start, so later changes of the wall clock
// are ignored. Both sources are injectable. Every operation is thread-safe.
#ifndef MERVANE_RUNTIME_OSCLOCK_H_
#define MERVANE_RUNTIME_OSCLOCK_H_

#include <cstdint>
#include <mutex>

class OSClock {
 public:
  using TickSource = uint32_t (*)();  // a 32-bit millisecond tick that wraps
  using WallSource = int64_t (*)();   // whole seconds since 1970

  // The system's sources: the monotonic clock and time().
  static uint32_t SystemTick();
  static int64_t SystemWallSeconds();

  OSClock(TickSource tick = &SystemTick, WallSource wall = &SystemWallSeconds);
  OSClock(const OSClock&) = delete;
  OSClock& operator=(const OSClock&) = delete;

  // Records the tick and the wall time at start. Returns false (and changes nothing)
  // when called a second time.
  bool Start();

  // Returns milliseconds since 1970: wall time at start plus the extended ticks since.
  // Before Start it returns the extended tick itself.
  int64_t NowMilliseconds();

  // Returns microseconds since Start, in 64 bits (no wrap).
  int64_t ElapsedMicroseconds();

 private:
  int64_t ExtendedTickLocked();

  const TickSource tick_;
  const WallSource wall_;
  std::mutex mutex_;
  bool started_ = false;
  int64_t wallAtStartMs_ = 0;
  int64_t tickAtStart_ = 0;
  int64_t lastTick_ = 0;
};

#endif  // MERVANE_RUNTIME_OSCLOCK_H_
