// Helpers for thread tests: wait for an event that another thread causes, with a generous
// bound so that a broken build fails instead of hanging.
#ifndef MERVANE_TESTS_RUNTIME_THREADTESTUTIL_H_
#define MERVANE_TESTS_RUNTIME_THREADTESTUTIL_H_

#include <chrono>
#include <functional>
#include <thread>

// Returns true once `done` holds, false when it has not held within `limit`.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

inline int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

#endif  // MERVANE_TESTS_RUNTIME_THREADTESTUTIL_H_
