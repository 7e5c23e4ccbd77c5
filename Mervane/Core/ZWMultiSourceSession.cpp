#include "Mervane/Core/ZWMultiSourceSession.h"

#include <algorithm>
#include <cstring>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "runtime/OS.h"

ZWMultiSourceSession* ZWMultiSourceSession::create(const char* path,
                                                   const TLXLiveSettings& settings) {
  if (path == nullptr) return nullptr;
  auto* session = new ZWMultiSourceSession(settings);
  session->fPath.assign(path, std::min<size_t>(std::strlen(path), kPathSize - 1));
  if (!session->openFile() || session->init(0) != 0) {
    session->discard();
    return nullptr;
  }
  session->setAudioFormat(kAudioFormat);
  session->setSampleRate(kAnnouncedRate);
  session->Signal(TaskEvent::Start);  // the file plays without waiting for a join
  return session;
}

ZWMultiSourceSession::ZWMultiSourceSession(const TLXLiveSettings& settings)
    : TLXLiveSession(settings) {}

bool ZWMultiSourceSession::openFile() {
  return fWav.open(fPath.c_str(), kHeaderReserve, &fPacket, &fPacketLength) ==
         TLXFileSourceIf::kOK;
}

bool ZWMultiSourceSession::switchToLive() {
  fRequestedLive.store(true);
  Signal(TaskEvent::Idle);
  return true;
}

bool ZWMultiSourceSession::switchToFile() {
  fRequestedLive.store(false);
  Signal(TaskEvent::Idle);
  return true;
}

void ZWMultiSourceSession::relayPacket(char* packet, uint32_t length) {
  if (!fLiveMode.load()) return;
  TLXLiveSession::relayPacket(packet, length);
}

int64_t ZWMultiSourceSession::Run() {
  const uint32_t events = TakeEvents();
  int64_t delay;
  if (stopStep(events, kStopPollMs, &delay)) return delay;
  if ((events & TaskEvent::Timeout) != 0) killTimeoutSink();
  if ((events & TaskEvent::Idle) != 0) {
    const bool requested = fRequestedLive.load();
    if (requested != fLiveMode.load()) {
      fLiveMode.store(requested);
      fPacer.reset();
    }
  }
  if ((events & TaskEvent::Read) != 0) takeJoins();
  if (fLiveMode.load()) return 0;
  return playFile();
}

int64_t ZWMultiSourceSession::playFile() {
  const int64_t now = OS::ElapsedMicroseconds();
  // Joins and stray datagrams wake the session too; they must not speed up the file.
  if (const int64_t remaining = fPacer.remainingMs(now); remaining > 0) return remaining;

  int duration = fWav.read();
  if (duration == TLXFileSourceIf::kEnd) {
    // A file that reopens but yields no block would otherwise loop here for ever.
    if (openFile()) duration = fWav.read();
    if (duration <= 0) {
      TLX_LOG(TLXLogger::kWarn, "ZWMultiSourceSession::Run", "cannot play %s again, ending\n",
              fPath.c_str());
      fLiveMode.store(true);
      // Out of the handle table first, as a host's stop does: no entry may reach a session
      // on its way out.
      TLXHandleTable::instance()->remove(handle(), this);
      Signal(TaskEvent::Kill);
      return 0;
    }
  }
  if (duration == TLXFileSourceIf::kNoPacket) return kNoPacketMs;
  if (*fPacketLength > 0) {
    sendToAll(reinterpret_cast<char*>(*fPacket), static_cast<uint32_t>(*fPacketLength));
  }
  return fPacer.delayFor(duration, now);
}
