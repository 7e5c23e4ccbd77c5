// Process-wide operating-system helpers: the process clock, error numbers, directories
// and byte order. Call InitializeClock once at start-up, before any runtime thread starts;
// everything else may be called on any thread.
#ifndef MERVANE_RUNTIME_OS_H_
#define MERVANE_RUNTIME_OS_H_

#include <cstdint>

#include "runtime/OSClock.h"
#include "runtime/OSError.h"

class OS {
 public:
  OS() = delete;

  // Starts the process clock. Tests may inject the tick and wall sources. A second call
  // is an assertion and changes nothing.
  static void InitializeClock(OSClock::TickSource tick = &OSClock::SystemTick,
                              OSClock::WallSource wall = &OSClock::SystemWallSeconds);

  // Returns milliseconds since 1970 that never go backwards (see OSClock).
  static int64_t NowMilliseconds();

  // Returns microseconds elapsed since InitializeClock, in 64 bits.
  static int64_t ElapsedMicroseconds();

  // Returns the number of processors the system reports (at least 1).
  static uint32_t ProcessorCount();

  // Returns the runtime code of the calling thread's last system error (errno).
  static OS_Error LastError();

  // Returns the local standard-time offset from UTC in whole hours (0 when unknown).
  static int32_t GMTOffsetHours();

  // Return `value` with its 8 bytes reversed.
  static uint64_t HostToNetwork64(uint64_t value);
  static uint64_t NetworkToHost64(uint64_t value);

  // Returns 0 when `path` is a directory or was created, kOSExists when it exists and is
  // not a directory, else the runtime code of the failure.
  static OS_Error MakeDir(const char* path);

  // Creates every directory along `path` ('/' or '\\' separated); returns MakeDir's
  // result for the whole path.
  static OS_Error RecursiveMakeDir(const char* path);

  // Returns `ms` as 32.32 fixed-point seconds.
  static uint64_t MillisecondsToFixed64(uint64_t ms);

#if MERVANE_TALK_BUILD
  // The exit code with which the program's allocation operators end the process when
  // memory runs out; 12 until set.
  static void SetAllocationExitCode(int code);
  static int AllocationExitCode();
#endif
};

#endif  // MERVANE_RUNTIME_OS_H_
