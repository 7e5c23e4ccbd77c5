// A media session that streams the PC's microphone to the terminals that join it: a capture
// task sends IMA ADPCM packets (16000 Hz) through the session to every joined terminal, while
// the session's own task admits joins and drops silent terminals. Owns its socket and sinks;
// the capture task owns itself and reports its end, and the session ends only after that and
// after the linger time. The session's task thread runs it; the capture task's thread sends
// through it.
#ifndef MERVANE_CORE_TLXLOCALMICSESSION_H_
#define MERVANE_CORE_TLXLOCALMICSESSION_H_

#include <cstdint>
#include <functional>
#include <mutex>

#include "Mervane/Core/TLXCaptureTask.h"
#include "Mervane/Core/TLXSession.h"

struct TLXLocalMicSettings {
  TLXSessionSettings session;
  int64_t lingerMs = 3000;  // from kill to the session's end
  // Makes the capture task; null: a TLXDspWavSource on the configured backend.
  std::function<TLXCaptureTask*(TLXCaptureSink* sink)> makeCapture;
};

class TLXLocalMicSession : public TLXSession, public TLXCaptureSink {
 public:
  static constexpr uint16_t kAudioFormat = 2;  // IMA ADPCM
  static constexpr uint16_t kSampleRate = 16000;
  static constexpr uint32_t kReceiveBytes = 8192;

  using Settings = TLXLocalMicSettings;

  // Builds and starts a session on `port` (0: from the pool); null when the socket or the
  // capture cannot be opened.
  static TLXLocalMicSession* createLocalMicSession(uint16_t port,
                                                   const Settings& settings = Settings());

  ~TLXLocalMicSession() override;

  // Kill: stops the capture and lingers; after the linger, ends once the capture task has
  // gone. Otherwise sweeps silent terminals on the timeout and admits joins on read.
  int64_t Run() override;

  void sendCapturedPacket(char* packet, uint32_t length) override;
  void captureGone() override;

  // Whether the capture task still exists (for tests).
  bool captureAttached();

 private:
  explicit TLXLocalMicSession(const Settings& settings);
  // Opens the socket on `port` and the capture task; -1 on failure.
  int init(uint16_t port);

  const Settings fSettings;
  TLXCaptureTask* fCapture = nullptr;  // forgotten on kill
  bool fDead = false;
  std::mutex fCaptureMutex;  // guards fCaptureAttached; held while the capture task signals
  bool fCaptureAttached = false;
};

#endif  // MERVANE_CORE_TLXLOCALMICSESSION_H_
