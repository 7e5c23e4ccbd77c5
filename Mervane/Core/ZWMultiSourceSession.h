// A live session that plays a WAV file in a loop to its terminals, paced by the file's
// rate, and on request relays its live input instead (and back, resuming the file where it
// stopped). A file that cannot be reopened, or yields no block after reopening, ends it.
//
// Runs on a task thread; relayPacket on the live source's thread; the switches on any
// thread (they take effect at the session's next run).
#ifndef MERVANE_CORE_ZWMULTISOURCESESSION_H_
#define MERVANE_CORE_ZWMULTISOURCESESSION_H_

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>

#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXPacer.h"
#include "Mervane/Core/TLXWavSource.h"

class ZWMultiSourceSession : public TLXLiveSession {
 public:
  static constexpr uint16_t kAnnouncedRate = 16000;
  static constexpr int kHeaderReserve = 12;
  static constexpr uint32_t kPathSize = 256;  // 255 characters and the terminator
  static constexpr int64_t kStopPollMs = 1000;
  static constexpr int64_t kNoPacketMs = 10;

  // Opens `path` and creates the live input on a port of its own; null on failure.
  static ZWMultiSourceSession* create(const char* path, const TLXLiveSettings& settings = {});

  explicit ZWMultiSourceSession(const TLXLiveSettings& settings = {});

  // Request a mode; both true. The session applies them at its next run.
  bool switchToLive();
  bool switchToFile();

  int64_t Run() override;
  // Relays the live input in live mode; drops it in file mode.
  void relayPacket(char* packet, uint32_t length) override;

  bool isLiveMode() const { return fLiveMode.load(); }

 protected:
  // The live input may pause for as long as it likes.
  bool watchesSilence() const override { return false; }

 private:
  // Opens the file on the WAV source; false on failure.
  bool openFile();
  // Sends the next file packet when it is due; returns the run's delay.
  int64_t playFile();

  std::atomic<bool> fLiveMode{false};
  std::atomic<bool> fRequestedLive{false};
  std::string fPath;
  TLXWavSource fWav;
  uint8_t* const* fPacket = nullptr;
  const int* fPacketLength = nullptr;
  TLXPacer fPacer;
};

#endif  // MERVANE_CORE_ZWMULTISOURCESESSION_H_
