// The terminal replies a QXNetControl hands to its callback, kept for the test. The callback
// is a plain function, so the record is global; the control's thread writes, the test reads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "TerminalNetInfo.h"

struct Replies {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<TerminalNetInfo> received;

  // The reply callback: keeps a copy of `reply`.
  static void record(const TerminalNetInfo* reply) {
    Replies& self = instance();
    std::lock_guard<std::mutex> hold(self.mutex);
    self.received.push_back(*reply);
    self.arrived.notify_all();
  }
  static Replies& instance() {
    static Replies replies;
    return replies;
  }
  // Waits up to 10 s for `count` replies; false when they did not come.
  bool waitFor(size_t count) {
    std::unique_lock<std::mutex> hold(mutex);
    return arrived.wait_for(hold, std::chrono::seconds(10),
                            [&] { return received.size() >= count; });
  }
  // A copy of reply `i`.
  TerminalNetInfo at(size_t i) {
    std::lock_guard<std::mutex> hold(mutex);
    return received.at(i);
  }
};
