// Helpers of the file-session tests: playlists, settings with test clocks, a handle that
// kills a session and waits for its deletion, and the timing checks of a received stream.
#ifndef MERVANE_TESTS_CORE_FILESESSIONTESTSUPPORT_H_
#define MERVANE_TESTS_CORE_FILESESSIONTESTSUPPORT_H_

#include <time.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TLXFileSession.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"

namespace filesession {

// The bus event a session posts when it has ended (the talk build numbers it the older way).
constexpr uint16_t kOverEvent = MERVANE_TALK_BUILD ? 7 : 9;

inline std::vector<TLXPlaylistEntry> Playlist(const std::vector<std::string>& paths) {
  std::vector<TLXPlaylistEntry> entries(paths.size());
  for (size_t i = 0; i < paths.size(); i++) {
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::strncpy(entries[i].path, paths[i].c_str(), TLXPlaylistEntry::kPathSize - 1);
  }
  return entries;
}

// A wall clock the test moves (seconds).
struct TestWall {
  static inline std::atomic<int64_t> now{1700000000};
  static int64_t read() { return now.load(); }
};

inline TLXFileSessionSettings TestSettings() {
  TLXFileSessionSettings settings;
  settings.session = TestSessionSettings();
  settings.wallSeconds = &TestWall::read;
  return settings;
}

inline TLXSessionCommand Command(uint16_t code, uint16_t value = 0, uint16_t index = 0,
                                 const char* path = "") {
  TLXSessionCommand command;
  command.code = code;
  command.value = value;
  command.index = index;
  std::strncpy(command.path, path, TLXSessionCommand::kPathSize - 1);
  return command;
}

// Owns a running session: kills it and waits until the runtime has deleted it.
template <class Session>
class Running {
 public:
  explicit Running(Session* session) : session_(session) {}
  ~Running() { stop(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  Session* operator->() const { return session_; }
  Session* get() const { return session_; }
  explicit operator bool() const { return session_ != nullptr; }
  uint16_t port() const { return session_->getLocalPort(); }

  // Kills the session; true once it is deleted.
  bool stop() {
    if (session_ == nullptr) return true;
    const uint32_t handle = session_->handle();
    session_->Signal(TaskEvent::Kill);
    session_ = nullptr;
    return PollUntil(
        [handle] { return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) == nullptr; });
  }

 private:
  Session* session_;
};

inline double Millis(const timespec& t) { return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }

// Payloads (datagrams without their 12-byte header) of the datagrams of `size` bytes.
inline std::vector<std::vector<uint8_t>> Payloads(const std::vector<SimMediaDatagram>& got,
                                                  size_t size) {
  std::vector<std::vector<uint8_t>> payloads;
  for (const SimMediaDatagram& d : got) {
    if (d.bytes.size() == size) payloads.emplace_back(d.bytes.begin() + 12, d.bytes.end());
  }
  return payloads;
}

// Checks the timing of `got[first..first+count)`: the mean interval of every window of
// `window` packets is within `toleranceMs` of `periodMs`, and no packet arrives more than
// `aheadMs` before its due time (the first packet's arrival + k x period).
inline void ExpectPaced(const std::vector<SimMediaDatagram>& got, size_t first, size_t count,
                        double periodMs, size_t window, double toleranceMs, double aheadMs) {
  ASSERT_GE(got.size(), first + count);
  const double t0 = Millis(got[first].arrival);
  for (size_t k = 0; k < count; k++) {
    const double due = t0 + double(k) * periodMs;
    EXPECT_LE(due - Millis(got[first + k].arrival), aheadMs) << "packet " << k << " early";
  }
  for (size_t start = 0; start + window <= count; start += window) {
    const double span = Millis(got[first + start + window - 1].arrival) -
                        Millis(got[first + start].arrival);
    EXPECT_NEAR(span / double(window - 1), periodMs, toleranceMs) << "window at " << start;
  }
}

}  // namespace filesession

#endif  // MERVANE_TESTS_CORE_FILESESSIONTESTSUPPORT_H_
