/*
 * Keeps the process clock as one lazily built OSClock. The clock reads its tick and wall sources
 * through replaceable function pointers, so InitializeClock can swap them before starting it. The
 * other helpers wrap system calls: errno translation, time zone, byte swapping, directory creation
 * and fixed-point conversion.
 */
#include "runtime/OS.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <string>
#include <thread>

#include "runtime/OSAssert.h"

namespace {

// The process clock. Its sources are set once by InitializeClock, before threads start.
OSClock::TickSource gTick = &OSClock::SystemTick;
OSClock::WallSource gWall = &OSClock::SystemWallSeconds;

#if MERVANE_TALK_BUILD
// Constant-initialised: the allocation operators may read it before static start-up ends.
std::atomic<int> gAllocationExitCode{12};
#endif

// The clock keeps these wrappers rather than the pointers, so it reads whichever sources
// InitializeClock set, even if it was built earlier.
uint32_t ProcessTick() { return gTick(); }
int64_t ProcessWall() { return gWall(); }

OSClock& ProcessClock() {
  static OSClock clock(&ProcessTick, &ProcessWall);
  return clock;
}

}  // namespace

void OS::InitializeClock(OSClock::TickSource tick, OSClock::WallSource wall) {
  static bool initialized = false;
  OS_ASSERT(!initialized);
  if (initialized) return;
  initialized = true;
  gTick = tick;
  gWall = wall;
  ProcessClock().Start();
}

int64_t OS::NowMilliseconds() { return ProcessClock().NowMilliseconds(); }

int64_t OS::ElapsedMicroseconds() { return ProcessClock().ElapsedMicroseconds(); }

uint32_t OS::ProcessorCount() {
  unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown.
  return count > 0 ? count : 1;
}

OS_Error OS::LastError() { return OSErrorFromErrno(errno); }

int32_t OS::GMTOffsetHours() {
  tzset();
  // `timezone` is seconds west of UTC for standard time: the bias in minutes is that / 60.
  long biasMinutes = timezone / 60;
  // Example: timezone 18000 (five hours west) gives a bias of 300 minutes and a result of -5.
  return static_cast<int32_t>(-biasMinutes / 60);
}

uint64_t OS::HostToNetwork64(uint64_t value) { return __builtin_bswap64(value); }

uint64_t OS::NetworkToHost64(uint64_t value) { return __builtin_bswap64(value); }

OS_Error OS::MakeDir(const char* path) {
  struct stat info;
  if (stat(path, &info) == 0) return S_ISDIR(info.st_mode) ? kOSNoErr : kOSExists;
  if (mkdir(path, 0777) == 0) return kOSNoErr;
  // Another thread or process may create the path between stat and mkdir; EEXIST then counts as
  // success when a directory now stands there.
  if (errno == EEXIST && stat(path, &info) == 0 && S_ISDIR(info.st_mode)) return kOSNoErr;
  return OS::LastError();
}

OS_Error OS::RecursiveMakeDir(const char* path) {
  OS_ASSERT(path != nullptr);
  if (path == nullptr) return kOSNotFound;
  std::string dir(path);
  for (char& c : dir) {
    if (c == '\\') c = '/';
  }
  // The root needs no creating: start after one leading separator.
  for (size_t i = 1; i < dir.size(); i++) {
    if (dir[i] != '/') continue;
    // Cutting the string at each separator creates every parent in turn, so "a/b/c" makes "a",
    // then "a/b", then "a/b/c". Only the last result is returned.
    dir[i] = '\0';
    OS::MakeDir(dir.c_str());
    dir[i] = '/';
  }
  return OS::MakeDir(dir.c_str());
}

uint64_t OS::MillisecondsToFixed64(uint64_t ms) {
  uint64_t seconds = ms / 1000;
  // Example: 1500 ms gives seconds 1 and fraction (500 << 32) / 1000 = 2147483648, half of 2^32.
  uint64_t fraction = ((ms % 1000) << 32) / 1000;
  return (seconds << 32) | fraction;
}

#if MERVANE_TALK_BUILD
void OS::SetAllocationExitCode(int code) { gAllocationExitCode.store(code); }

int OS::AllocationExitCode() { return gAllocationExitCode.load(); }
#endif
