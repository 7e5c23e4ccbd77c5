// A media session that plays stored audio to the terminals that joined it: a playlist of
// MP3 or WAV files, or a sound-card capture stream. It paces its sends by each packet's
// play duration, follows its play mode at the end of each entry, obeys playlist commands,
// stops after its play-time limit when one is set, and reports its end (kind 2, over) and
// position changes on the bus. Owns its playlist and its sources.
//
// In the talk build there is no pause: nextSong only steps (with wrap-around) and Run opens
// the entry, stopping the session when it cannot.
//
// Run is called on a task thread; control, play and the accessors on the host's thread.
// The source mutex guards the active source, the playlist, the index, the playing flag,
// the play mode and the pacing; sends happen under it (source mutex, then session mutex).
#ifndef MERVANE_CORE_TLXFILESESSION_H_
#define MERVANE_CORE_TLXFILESESSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/Capture/CaptureBackend.h"
#include "Mervane/Core/QXWaveInSource.h"
#include "Mervane/Core/TLXFileSource.h"
#include "Mervane/Core/TLXPacer.h"
#include "Mervane/Core/TLXPathBuffer.h"
#include "Mervane/Core/TLXPlaylistEntry.h"
#include "Mervane/Core/TLXSession.h"
#include "Mervane/Core/TLXSessionCommand.h"
#include "Mervane/Core/TLXWavSource.h"
#include "runtime/OSMutex.h"

// What a file session may be tuned with; the defaults are the production values.
struct TLXFileSessionSettings {
  TLXSessionSettings session;
  // Microseconds of a steady clock that is never 0 while running; null: CLOCK_MONOTONIC.
  int64_t (*elapsedMicros)() = nullptr;
  // Whole wall-clock seconds for the play-time limit; null: the system's wall clock.
  int64_t (*wallSeconds)() = nullptr;
  // Makes the capture backend of a capture session; null: ALSA on the configured device.
  std::function<std::unique_ptr<CaptureBackend>()> captureBackend;
};

class TLXFileSession : public TLXSession {
 public:
  // States.
  static constexpr uint32_t kStopped = 0;
  static constexpr uint32_t kPaused = 1;
  static constexpr uint32_t kPlaying = 2;
  // Source kinds of create; any other kind plays MP3.
  static constexpr uint16_t kMp3Source = 0;
  static constexpr uint16_t kWavSource = 2;
  static constexpr uint16_t kCaptureSource = 3;
#if MERVANE_TALK_BUILD
  static constexpr uint16_t kDspSource = 4;  // a sound device read by path (the entry)
#endif
  // Audio formats.
  static constexpr uint16_t kFormatMp3 = 0;
  static constexpr uint16_t kFormatIma = 2;
  static constexpr uint32_t kNoLimit = 0;  // 0xFFFFFFFF means none as well
  static constexpr const char* kMulticastGroup = "224.0.0.1";
  static constexpr uint16_t kMaxEntries = 65535;
  static constexpr int kHeaderReserve = 12;
  static constexpr uint32_t kStopPackets = 9;
  static constexpr uint32_t kStopPacketBytes = 256;
  static constexpr int64_t kStopWaitMs = 2000;
  static constexpr int64_t kJoinPollMs = 30;
  static constexpr int64_t kEmptyPacketMs = 30;
  static constexpr int64_t kShortWaitMs = 10;
  // Garbage skipped in one run before the session lets the thread go for kShortWaitMs.
  static constexpr uint32_t kResyncBytesPerRun = 64 * 1024;
  static constexpr uint32_t kSendBufferBytes = 8192;
  static constexpr uint32_t kReceiveBufferBytes = 65536;
  static constexpr uint32_t kReceiveBytes = 8192;

  // Builds a session over `count` entries of `playlist` (paths cut to 255 characters),
  // opens entry 0, binds `port` (0: the pool or the system chooses) and starts it. A
  // multicast session binds the first local address, is named kMulticastGroup (which makes
  // the group its sink) and takes no joins. Null on failure (no entries, no socket).
  static TLXFileSession* create(const TLXPlaylistEntry* playlist, uint16_t count, uint16_t port,
                                bool startAtOnce, void* context, uint16_t playMode,
                                uint16_t sourceKind, uint32_t playTimeLimit, bool multicast,
                                const TLXFileSessionSettings& settings = {});
  ~TLXFileSession() override;

  int64_t Run() override;
  // The local address text of the session's socket (at most `size` bytes with its zero);
  // 0, or -1 for a null buffer.
  int getAddressText(char* dst, uint32_t size) override;
#if !MERVANE_TALK_BUILD
  bool isStopped() override;
#endif
  bool hasName() override;

  // Steps to the next entry by the play mode and opens it; false when the playlist ended
  // or the entry cannot be opened.
  virtual bool nextSong();
  // True (and paused, with pacing restarted) when a pause was asked for.
  virtual bool checkPause();
  // Reports a change of position; the base reports nothing.
  virtual void notify(uint16_t event, uint16_t kind);

  // Obeys `command` (see TLXSessionCommand); false when a next or previous entry cannot
  // be opened, true otherwise. The talk build has no pause and no play command.
  bool control(const TLXSessionCommand& command);
#if !MERVANE_TALK_BUILD
  // Resumes sending with pacing restarted.
  void play();
#endif

  void* context() const { return fContext; }
  uint32_t state() const { return fState.load(); }
  uint16_t currentIndex();
  uint16_t entryCount();
  // The path of entry `index`, empty past the end.
  std::string entryPath(uint16_t index);
  uint16_t playMode();

 protected:
  // The paths' buffers come from `pathPool` in the talk build.
  TLXFileSession(const TLXPlaylistEntry* playlist, uint16_t count, bool startAtOnce,
                 void* context, uint16_t playMode, uint16_t sourceKind, uint32_t playTimeLimit,
                 bool multicast, const TLXFileSessionSettings& settings,
                 TLXPathBuffer::Pool pathPool = TLXPathBuffer::Pool::kFileSession);

  // -1 without entries or socket; else opens entry 0, binds and starts: 0.
  int init(uint16_t port);
  // Opens and binds the session socket (the first local address when multicast, else any)
  // and sizes its buffers. 0 or -1.
  int openSocket(uint16_t port);
  // State playing, the sweep timeout bound to the session, the first run signalled.
  void start();

  // The end handling, the join poll, the play-time limit and the pause wait. True with
  // *delayMs (0: wait for a signal) when nothing is to be sent now.
  bool need_wait_send(int64_t* delayMs);
  // The first steps of a run: takes the events, ends on kill, drops the timeout sink on
  // timeout, then need_wait_send. True with *delayMs when they decide the run.
  bool waitStep(int64_t* delayMs);
  // Opens entry fIndex on the active source; call with the source mutex held.
  bool openEntry();
  // Moves to the next (forward) or previous entry with wrap-around and opens it; on
  // failure the session stops and reports its end. Takes the source mutex.
  bool stepEntry(bool forward, bool setPlaying);
  // The delay after a packet of `durationMicros`; call with the source mutex held.
  int64_t pacedDelay(int64_t durationMicros);
  // Sends the packet to every sink; call with the source mutex held.
  void sendPacket(uint8_t* packet, uint32_t length);
  // Posts the kind-2 over record.
  void postOver();
  // Whole wall-clock seconds.
  int64_t wallSeconds() const;

  const TLXFileSessionSettings fSettings;
  void* const fContext;
  bool fStartAtOnce;
  std::vector<TLXPathBuffer> fPlaylist;
  uint16_t fIndex = 0;
  TLXFileSource fMp3Source;
  TLXWavSource fWavSource;
  std::unique_ptr<QXWaveInSource> fCaptureSource;
  std::unique_ptr<TLXFileSourceIf> fDeviceSource;
  TLXFileSourceIf* fSource;
  uint8_t* const* fPacket = nullptr;
  const int* fPacketLength = nullptr;
  bool fEntryOpen = false;  // the last open of an entry succeeded
  TLXPacer fPacer;
  bool fPlaying = true;
  uint16_t fPlayMode;
  std::atomic<uint32_t> fState{kStopped};
  int fLastRead = 0;
  const uint32_t fPlayTimeLimit;
  OSMutex fSourceMutex;
  int64_t fEndTime = -1;
  bool fOverReported = false;
  const bool fMulticast;

 private:
  // The talk build's end of an entry: steps on and opens the next one; false (the session
  // stopped and its end reported) when that cannot be opened.
  bool openNextEntry();
  // Reads packets until one is produced; kEnd handling and resynchronising included.
  // Returns the delay for this run when there is nothing to send, else -1 with the
  // packet's duration in *duration.
  int64_t readPacket(int* duration);
};

#endif  // MERVANE_CORE_TLXFILESESSION_H_
