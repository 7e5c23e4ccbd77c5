// A minimal media session for tests: it drains its socket and runs the silent-sink sweep as
// the file session does, and sends a given packet to all sinks when signalled. Beside it a
// settable wall clock for the sinks and the sweep, and a handle that kills the session and
// waits until the runtime has deleted it.
#ifndef MERVANE_TESTS_CORE_MEDIASESSIONTESTSUPPORT_H_
#define MERVANE_TESTS_CORE_MEDIASESSIONTESTSUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Mervane/Core/TLXSession.h"

constexpr uint32_t kLoopbackHost = 0x7F000001;  // 127.0.0.1
// 127.0.0.`last`, host order.
constexpr uint32_t LoopbackHost(uint32_t last) { return 0x7F000000 | last; }

// A wall clock that tests set; starts at a fixed day.
class TestWallClock {
 public:
  static constexpr int64_t kStart = 1700000000;
  static int64_t now() { return now_.load(); }
  static void set(int64_t seconds) { now_.store(seconds); }
  static void advance(int64_t seconds) { now_.fetch_add(seconds); }

 private:
  static inline std::atomic<int64_t> now_{kStart};
};

// Settings with the test clock and no automatic sweep unless a period is given.
TLXSessionSettings TestSessionSettings(int64_t timeoutMs = 3600 * 1000);

// Sets a flag once the whole session, its TLXSession part included, has been destroyed: as
// the first base it is destroyed last.
class DestructionFlag {
 public:
  explicit DestructionFlag(std::atomic<bool>* flag) : flag_(flag) {}
  ~DestructionFlag() {
    if (flag_ != nullptr) flag_->store(true);
  }

 private:
  std::atomic<bool>* flag_;
};

class TestMediaSession : private DestructionFlag, public TLXSession {
 public:
  static constexpr uint32_t kSendEvent = 0x20;
  static constexpr uint32_t kReceiveBytes = 8192;

  TestMediaSession(const TLXSessionSettings& settings, std::atomic<bool>* deleted);
  ~TestMediaSession() override;

  // Opens and binds the socket to `address` (host order) on a system port, sets the
  // session's buffers, starts the timeout and the first run. False on failure.
  bool start(uint32_t address = kLoopbackHost);

  // Queues `packet` to be sent to all sinks by the next run, and signals the run.
  void send(const std::vector<char>& packet);
  // Sends `packet` and waits until the run has sent it; false on time-out.
  bool sendAndWait(const std::vector<char>& packet);

  // Number of sweeps run on the timeout, and their results in order.
  std::vector<bool> sweepResults();
  // Waits until `count` sweeps have run; false on time-out.
  bool waitForSweeps(size_t count);

  int64_t Run() override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<char>> pending_;
  uint64_t queued_ = 0;
  uint64_t sent_ = 0;
  std::vector<bool> sweeps_;
};

// Owns a started TestMediaSession; kills it and waits for its deletion on destruction.
class MediaSessionHandle {
 public:
  explicit MediaSessionHandle(const TLXSessionSettings& settings = TestSessionSettings(),
                              uint32_t address = kLoopbackHost);
  ~MediaSessionHandle();
  MediaSessionHandle(const MediaSessionHandle&) = delete;
  MediaSessionHandle& operator=(const MediaSessionHandle&) = delete;

  bool started() const { return started_; }
  TestMediaSession* operator->() const { return session_; }
  TestMediaSession* get() const { return session_; }
  uint16_t port() const { return port_; }

 private:
  std::atomic<bool> deleted_{false};
  TestMediaSession* session_;
  bool started_;
  uint16_t port_ = 0;
};

#endif  // MERVANE_TESTS_CORE_MEDIASESSIONTESTSUPPORT_H_
