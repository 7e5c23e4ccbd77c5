// Helpers of the live-session tests: short timers, ending a session and waiting until the
// runtime deleted it, reading a terminal's packets, and a small WAV file on disk.
#ifndef MERVANE_TESTS_CORE_LIVESESSIONTESTSUPPORT_H_
#define MERVANE_TESTS_CORE_LIVESESSIONTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLiveSettings.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"
#include "support/SimStreamPeer.h"

// Sweeps off, sessions stop polling for their sources every 20 ms.
inline TLXLiveSettings ShortLiveSettings(int64_t silenceMs = 20000, int64_t announceMs = 5000) {
  TLXLiveSettings settings;
  settings.session = TestSessionSettings();
  settings.silenceMs = silenceMs;
  settings.announceMs = announceMs;
  settings.stopPollMs = 20;
  return settings;
}

inline bool SessionExists(uint32_t handle) {
  return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) != nullptr;
}

// Signals kill to `session` and waits until it has been deleted; false on time-out.
inline bool KillSession(TLXSession* session) {
  const uint32_t handle = session->handle();
  session->Signal(TaskEvent::Kill);
  return PollUntil([handle] { return !SessionExists(handle); }, std::chrono::seconds(30));
}

// Joins `terminal` as `id` to the session listening on `port` and waits until the session
// holds `sinks` sinks.
inline bool JoinAndWait(SimMediaTerminal& terminal, uint32_t id, uint16_t port,
                        TLXSession* session, uint32_t sinks) {
  return terminal.sendJoin(id, kLoopbackHost, port) &&
         PollUntil([&] { return session->sinkCount() >= sinks; });
}

inline std::vector<std::vector<uint8_t>> Payloads(SimMediaTerminal& terminal) {
  std::vector<std::vector<uint8_t>> all;
  for (const SimMediaDatagram& d : terminal.datagrams()) all.push_back(d.bytes);
  return all;
}

inline std::vector<std::vector<uint8_t>> StreamPackets(uint32_t count, size_t size) {
  std::vector<std::vector<uint8_t>> all;
  for (uint32_t n = 0; n < count; n++) all.push_back(SimStreamPeer::Packet(n, size));
  return all;
}

// Writes a 16-bit mono PCM WAV of `samples` samples at `rate` to `path`.
void WriteToneWav(const std::string& path, uint32_t rate, size_t samples);

// A source of type `Source` that, once told to end, stays until `release` is set.
template <class Source>
class HeldUntilReleased : public Source {
 public:
  template <class... Args>
  explicit HeldUntilReleased(std::atomic<bool>* release, Args&&... args)
      : Source(std::forward<Args>(args)...), release_(release) {}
  int64_t Run() override {
    if ((this->TakeEvents() & TaskEvent::Kill) != 0) killed_ = true;
    if (!killed_) return 0;
    return release_->load() ? -1 : 20;
  }

 private:
  std::atomic<bool>* release_;
  bool killed_ = false;
};

#endif  // MERVANE_TESTS_CORE_LIVESESSIONTESTSUPPORT_H_
