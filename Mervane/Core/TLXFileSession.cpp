/*
 * Plays a playlist of file, capture or device entries to the session's sinks, one packet per task
 * run. create builds the session and init opens the first entry and the socket, then starts the
 * task. Each Run first lets need_wait_send decide whether to wait; otherwise it reads a packet
 * under fSourceMutex, sends it and returns the delay the pacer gives for its duration. When an
 * entry ends, readPacket moves on according to the play mode. Control commands from other threads
 * change index, mode and play state under the same mutex.
 */
#include "Mervane/Core/TLXFileSession.h"

#include <arpa/inet.h>
#include <time.h>

#include <cstring>
#include <utility>

#include "Mervane/Core/TLXLogger.h"
#if MERVANE_TALK_BUILD
#include "Mervane/Core/TLXDspWavSource.h"
#endif
#include "Mervane/Core/TLXSessionEvents.h"
#include "runtime/OSClock.h"
#include "runtime/SocketUtils.h"

// A path of an entry or a command fits a path buffer whole.
static_assert(TLXPlaylistEntry::kPathSize == TLXPathBuffer::kSize &&
              TLXSessionCommand::kPathSize == TLXPathBuffer::kSize);

namespace {

// Fallback clock for the pacer when the settings give no elapsedMicros; its origin is arbitrary,
// so only differences between readings matter.
int64_t MonotonicMicros() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

}  // namespace

TLXFileSession* TLXFileSession::create(const TLXPlaylistEntry* playlist, uint16_t count,
                                       uint16_t port, bool startAtOnce, void* context,
                                       uint16_t playMode, uint16_t sourceKind,
                                       uint32_t playTimeLimit, bool multicast,
                                       const TLXFileSessionSettings& settings) {
  // The constructor does nothing that can fail; init does the fallible work, and a failed init
  // deletes the session here so the caller only sees null.
  auto* session = new TLXFileSession(playlist, count, startAtOnce, context, playMode,
                                     sourceKind, playTimeLimit, multicast, settings);
  if (session->init(port) != 0) {
    delete session;
    return nullptr;
  }
  return session;
}

// A play time limit of 0xFFFFFFFF means no limit; any other value is a number of seconds counted
// from the first run that may play.
TLXFileSession::TLXFileSession(const TLXPlaylistEntry* playlist, uint16_t count,
                               bool startAtOnce, void* context, uint16_t playMode,
                               uint16_t sourceKind, uint32_t playTimeLimit, bool multicast,
                               const TLXFileSessionSettings& settings,
                               TLXPathBuffer::Pool pathPool)
    : TLXSession(settings.session),
      fSettings(settings),
      fContext(context),
      fStartAtOnce(startAtOnce),
      fSource(&fMp3Source),
      fPlayMode(playMode),
      fPlayTimeLimit(playTimeLimit == 0xFFFFFFFF ? kNoLimit : playTimeLimit),
      fMulticast(multicast) {
  SetName("FileSession");
  // A null playlist leaves fPlaylist empty, which makes init return -1.
  if (playlist != nullptr) {
    fPlaylist.reserve(count);
    for (uint16_t i = 0; i < count; i++) fPlaylist.emplace_back(pathPool, playlist[i].path);
  }
  // Every kind but the default sends IMA; any unrecognised kind falls through to the MP3 file
  // source.
  if (sourceKind == kWavSource) {
    fSource = &fWavSource;
    setAudioFormat(kFormatIma);
  } else if (sourceKind == kCaptureSource) {
    setAudioFormat(kFormatIma);
    fCaptureSource = std::make_unique<QXWaveInSource>(
        settings.captureBackend ? settings.captureBackend() : nullptr);
    fSource = fCaptureSource.get();
#if MERVANE_TALK_BUILD
  } else if (sourceKind == kDspSource) {
    setAudioFormat(kFormatIma);
    fDeviceSource = std::make_unique<TLXDspWavSource>();
    fSource = fDeviceSource.get();
#endif
  } else {
    setAudioFormat(kFormatMp3);
  }
}

TLXFileSession::~TLXFileSession() {
  // Sinks go before the sources and the socket they send through.
  deleteAllSinks();
}

int TLXFileSession::init(uint16_t port) {
  if (fPlaylist.empty()) return -1;
  {
    OSMutexLocker lock(&fSourceMutex);
    fIndex = 0;
    openEntry();  // a failed open ends the entry at the first read
    // The rate is read after the open, so it is the first entry's rate when that open succeeded.
    setSampleRate(static_cast<uint16_t>(fSource->getSampleRate()));
  }
  // A failed socket open returns before start, so the task is never signalled and create deletes
  // the session.
  if (openSocket(port) != 0) return -1;
  // Named before the first run, so that no packet goes out before the group is a sink.
  if (fMulticast) setName(kMulticastGroup);
  start();
  return 0;
}

int TLXFileSession::openSocket(uint16_t port) {
  uint32_t address = 0;
  // A named session (always the case when multicast) binds to the host's first address; any other
  // binds to address 0.
  if (hasName() && SocketUtils::GetIPAddressCount() > 0) address = SocketUtils::GetIPAddress(0);
  if (fSocket.Open() != kOSNoErr) return -1;
  if (open(address, port) != 0) return -1;
  setBufferSizes();
  // The receive buffer is made once and kept if the socket is opened again.
  if (!fReceiveBuffer) fReceiveBuffer.reset(new char[kReceiveBytes]);
  fSocket.SetTask(this);
  return 0;
}

void TLXFileSession::start() {
  // The state is set before the Start event, so the first Run already sees kPlaying.
  fState = kPlaying;
  startTimeout();
  Signal(TaskEvent::Start);
}

bool TLXFileSession::hasName() { return fMulticast || TLXSession::hasName(); }

int TLXFileSession::getAddressText(char* dst, uint32_t size) {
  if (dst == nullptr) return -1;
  // With size 0 dst is left untouched; otherwise the text is cut to size - 1 characters and
  // terminated, e.g. a 12-character address into size 8 keeps its first 7.
  if (size == 0) return 0;
  in_addr address{htonl(getLocalAddress())};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  std::strncpy(dst, text, size - 1);
  dst[size - 1] = '\0';
  return 0;
}

#if !MERVANE_TALK_BUILD
bool TLXFileSession::isStopped() { return fState.load() == kStopped; }
#endif

int64_t TLXFileSession::wallSeconds() const {
  return fSettings.wallSeconds != nullptr ? fSettings.wallSeconds()
                                          : OSClock::SystemWallSeconds();
}

// On Kill this reports -1 as the delay and returns true, so Run returns it without reading; a
// timeout drops the timed-out sink before the usual wait checks.
bool TLXFileSession::waitStep(int64_t* delayMs) {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) {
    *delayMs = -1;
    return true;
  }
  if ((events & TaskEvent::Timeout) != 0) killTimeoutSink();
  return need_wait_send(delayMs);
}

int64_t TLXFileSession::Run() {
  int64_t delay = 0;
  if (waitStep(&delay)) return delay;

  OSMutexLocker lock(&fSourceMutex);
  int duration = 0;
  // readPacket returns -1 with `duration` set when a packet is ready, and otherwise a wait in
  // milliseconds.
  const int64_t wait = readPacket(&duration);
  if (wait >= 0) return wait;
  // A ready packet of length 0 is not sent; the task tries again after kEmptyPacketMs.
  if (*fPacketLength == 0) return kEmptyPacketMs;
  sendPacket(*fPacket, static_cast<uint32_t>(*fPacketLength));
  fState = kPlaying;
  // A pause requested while playing takes hold only after the current packet has gone out.
  if (checkPause()) {
    fState = kPaused;
    return kShortWaitMs;
  }
  return pacedDelay(duration);
}

int64_t TLXFileSession::readPacket(int* duration) {
  uint32_t skipped = 0;
  // Entries that ended without a packet in this run; a whole playlist of them has
  // nothing to play, and looping over it would hold the thread for ever.
  uint32_t emptyEntries = 0;
  for (;;) {
    fLastRead = fSource->read();
    if (fLastRead > 0) {
      *duration = fLastRead;
      return -1;
    }
    if (fLastRead == TLXFileSourceIf::kNoPacket) {
      // Each such read skipped one byte of garbage; go on at the next run after a while.
      if (++skipped >= kResyncBytesPerRun) return kShortWaitMs;
      continue;
    }
    // In talk builds the playlist always loops; with three entries that open but yield nothing,
    // the fourth end in one run exceeds the count and stops the session.
    if constexpr (MERVANE_TALK_BUILD != 0) {
      // Entries that open but hold no packet would otherwise hold the thread for ever.
      if (++emptyEntries > fPlaylist.size() || !openNextEntry()) {
        fState = kStopped;
        return kShortWaitMs;
      }
      notify(TLXSessionEvent::kPosition, 0);
      fPacer.reset();
      continue;
    }
    // Opening the only entry again after it failed would fail (and log) again.
    const bool hopeless = !fEntryOpen && fPlaylist.size() == 1;
    // The hopeless check and the counter come before nextSong, so once either one stops playback
    // no further open is tried.
    if (hopeless || ++emptyEntries > fPlaylist.size() || !nextSong()) {
      fState = kStopped;
      return kShortWaitMs;
    }
    // The pacer is reset so that the new entry's timing does not carry on from the previous entry.
    notify(TLXSessionEvent::kPosition, 0);
    fPacer.reset();
  }
}

bool TLXFileSession::need_wait_send(int64_t* delayMs) {
  // Once the stop packets have gone out, every later run posts the over event and returns with no
  // delay.
  if (fOverReported) {
    postOver();
    *delayMs = 0;
    return true;
  }
  if (fState.load() == kStopped) {
    // The first run after stopping sends kStopPackets zeroed packets to the sinks and waits
    // kStopWaitMs before reporting over.
    fOverReported = true;
    TLX_LOG(TLXLogger::kDebug, "TLXFileSession::need_wait_send", "TLXFileSession source over\r\n");
    char stop[kStopPacketBytes] = {};
    for (uint32_t i = 0; i < kStopPackets; i++) sendToAll(stop, kStopPacketBytes);
    *delayMs = kStopWaitMs;
    return true;
  }
  // An unnamed session waits for a first datagram from a listener; any data received starts
  // playback, and fStartAtOnce stays set from then on.
  if (!hasName() && recvData(&fSocket, fReceiveBuffer.get(), kReceiveBytes)) fStartAtOnce = true;
  if (!fStartAtOnce) {
    *delayMs = kJoinPollMs;
    return true;
  }
  const int64_t now = wallSeconds();
  // The end is fixed at the first run that may play: a limit of 60 at wall second 1000 stops the
  // session at the first run after second 1060.
  if (fEndTime < 0 && fPlayTimeLimit != kNoLimit) fEndTime = now + fPlayTimeLimit;
  if (fEndTime >= 0 && now > fEndTime) {
    fState = kStopped;
    *delayMs = kShortWaitMs;
    return true;
  }
  if constexpr (MERVANE_TALK_BUILD == 0) {
    if (fState.load() == kPaused) {
      TLX_LOG(TLXLogger::kDebug, "TLXFileSession::need_wait_send", "Session in PauseState\n");
      *delayMs = 0;
      return true;
    }
  }
  return false;
}

int64_t TLXFileSession::pacedDelay(int64_t durationMicros) {
  const int64_t now =
      fSettings.elapsedMicros != nullptr ? fSettings.elapsedMicros() : MonotonicMicros();
  return fPacer.delayFor(durationMicros, now);
}

void TLXFileSession::sendPacket(uint8_t* packet, uint32_t length) {
  sendToAll(reinterpret_cast<char*>(packet), length);
}

void TLXFileSession::postOver() { tlxPostSessionOver(handle(), fContext); }

bool TLXFileSession::openEntry() {
  // fIndex is checked against the playlist size before the lookup; a failed or out-of-range open
  // leaves fEntryOpen false, which readPacket checks later.
  fEntryOpen = fIndex < fPlaylist.size() &&
               fSource->open(fPlaylist[fIndex].c_str(), kHeaderReserve, &fPacket,
                             &fPacketLength) == TLXFileSourceIf::kOK;
  return fEntryOpen;
}

bool TLXFileSession::openNextEntry() {
  if (!nextSong()) return false;  // a one-pass playlist ended: stopped and reported already
  if (openEntry()) return true;
  TLX_LOG(TLXLogger::kInfo, "TLXFileSession::Run", "TLXFileSession source over:%d\r\n",
          static_cast<int>(fIndex));
  fState = kStopped;
  postOver();
  return false;
}

bool TLXFileSession::nextSong() {
  OSMutexLocker lock(&fSourceMutex);
  const auto count = static_cast<uint16_t>(fPlaylist.size());
  if constexpr (MERVANE_TALK_BUILD != 0) {
    fIndex = static_cast<uint16_t>((fIndex + 1) % count);
    return true;
  }
  // Mode 0 loops (count 3, index 2 goes to 0); modes 1 and 4 end after the last entry, clearing
  // fPlaying and returning false; any other mode keeps the index and reopens the same entry.
  switch (fPlayMode) {
    case 0:
      fIndex = static_cast<uint16_t>((fIndex + 1) % count);
      break;
    case 1:
    case 4:
      if (fIndex + 1 >= count) {
        fIndex = 0;
        fPlaying = false;
        return false;
      }
      fIndex++;
      break;
    default:
      break;
  }
  return openEntry();
}

bool TLXFileSession::checkPause() {
  if constexpr (MERVANE_TALK_BUILD != 0) return false;
  OSMutexLocker lock(&fSourceMutex);
  // Only a cleared fPlaying pauses; the pacer is restarted so that timing begins anew on resume.
  if (fPlaying) return false;
  fState = kPaused;
  fPacer.restart();
  return true;
}

// Position events are accepted here and dropped.
void TLXFileSession::notify(uint16_t /*event*/, uint16_t /*kind*/) {}

#if !MERVANE_TALK_BUILD
void TLXFileSession::play() {
  {
    OSMutexLocker lock(&fSourceMutex);
    fPlaying = true;
    fState = kPlaying;
    fPacer.restart();
  }
  // The signal makes the task run again soon, so a paused session resumes without waiting out its
  // pause delay.
  Signal(TaskEvent::Read);
  TLX_LOG(TLXLogger::kDebug, "TLXFileSession::play", "Session Play Now\n");
}
#endif

bool TLXFileSession::stepEntry(bool forward, bool setPlaying) {
  bool opened;
  {
    OSMutexLocker lock(&fSourceMutex);
    const auto count = static_cast<uint16_t>(fPlaylist.size());
    if (count == 0) return false;
    if (forward) {
      // Stepping wraps whatever the play mode is: with count 4, forward from 3 gives 0 and back
      // from 0 gives 3.
      fIndex = static_cast<uint16_t>(fIndex + 1 >= count ? 0 : fIndex + 1);
    } else {
      fIndex = static_cast<uint16_t>(fIndex == 0 ? count - 1 : fIndex - 1);
    }
    if (setPlaying) fPlaying = true;
    opened = openEntry();
    // A failed open stops the session; the over event is posted only after the mutex is released.
    if (!opened) fState = kStopped;
  }
  if (!opened) {
    postOver();
    return false;
  }
  notify(TLXSessionEvent::kPosition, 0);
  return true;
}

bool TLXFileSession::control(const TLXSessionCommand& command) {
  switch (command.code) {
    case TLXSessionCommand::kLoop:
    case TLXSessionCommand::kOnePass:
    case TLXSessionCommand::kModeFour: {
      OSMutexLocker lock(&fSourceMutex);
      // The command's code is stored unchanged as fPlayMode, which nextSong reads as 0, 1 or 4.
      fPlayMode = command.code;
      return true;
    }
    case TLXSessionCommand::kNext:
      return stepEntry(true, true);
    case TLXSessionCommand::kPrevious:
      return stepEntry(false, true);
#if MERVANE_TALK_BUILD
    case TLXSessionCommand::kSeek:
    case TLXSessionCommand::kSeekAlt:
    case TLXSessionCommand::kSeekAlt2: {
      OSMutexLocker lock(&fSourceMutex);
      // Seeking only moves the source; talk builds have no pause to leave.
      fSource->seek(command.value);
      return true;
    }
#else
    case TLXSessionCommand::kPause: {
      OSMutexLocker lock(&fSourceMutex);
      // Pause only clears fPlaying; it takes hold in checkPause after the next packet is sent.
      fPlaying = false;
      return true;
    }
    case TLXSessionCommand::kPlay:
      play();
      notify(TLXSessionEvent::kPosition, 0);
      return true;
    case TLXSessionCommand::kSeek:
    case TLXSessionCommand::kSeekAlt:
    case TLXSessionCommand::kSeekAlt2: {
      {
        OSMutexLocker lock(&fSourceMutex);
        fSource->seek(command.value);
      }
      // A seek while paused also resumes playing.
      if (fState.load() == kPaused) play();
      return true;
    }
#endif
    case TLXSessionCommand::kReport:
      notify(TLXSessionEvent::kPosition, 0);
      return true;
    default:
      // Unknown commands are reported as handled.
      return true;
  }
}

uint16_t TLXFileSession::currentIndex() {
  OSMutexLocker lock(&fSourceMutex);
  return fIndex;
}

uint16_t TLXFileSession::entryCount() {
  OSMutexLocker lock(&fSourceMutex);
  return static_cast<uint16_t>(fPlaylist.size());
}

std::string TLXFileSession::entryPath(uint16_t index) {
  OSMutexLocker lock(&fSourceMutex);
  // An out-of-range index gives an empty string and does not fail.
  return index < fPlaylist.size() ? std::string(fPlaylist[index].c_str()) : std::string();
}

uint16_t TLXFileSession::playMode() {
  OSMutexLocker lock(&fSourceMutex);
  return fPlayMode;
}
