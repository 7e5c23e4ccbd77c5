/*
 * Relays a UDP stream to the terminals that joined. create runs init, which opens and arms the
 * session socket, starts the timeouts and makes a TLXLiveSource whose thread feeds relayPacket.
 * relayPacket and countPacket update the relay figures under fLiveMutex, and Run reads them to
 * decide when a silent stream is over. On kill, stopStep takes the source pointer away, signals
 * the source and keeps polling until attachSource and detachSource bring the count back to zero.
 */
#include "Mervane/Core/TLXLiveSession.h"

#include <cstdio>

#include "Mervane/Core/TLXLiveSource.h"
#include "Mervane/Core/TLXSessionEvents.h"
#include "runtime/EventContext.h"
#include "runtime/OS.h"

TLXLiveSession* TLXLiveSession::create(uint16_t port, const TLXLiveSettings& settings) {
  auto* session = new TLXLiveSession(settings);
  // A failed init may already have armed the socket, so the session is handed to discard() instead
  // of being deleted.
  if (session->init(port) != 0) {
    session->discard();
    return nullptr;
  }
  return session;
}

TLXLiveSession::TLXLiveSession(const TLXLiveSettings& settings)
    : TLXSession(settings.session),
      fLiveSettings(settings),
      fRelaySink(&fSocket),
      fSilenceTimeout(nullptr, settings.silenceMs),
      fLastPacketMs(OS::NowMilliseconds()) {
  fAudioFormat = kAudioFormat;
  fSampleRate = kSampleRate;
}

TLXLiveSession::~TLXLiveSession() { deleteAllSinks(); }

int TLXLiveSession::init(uint16_t port) {
  if (fSocket.Open() != kOSNoErr || open(port) != 0) return -1;
  setBufferSizes();
  // setBufferSizes may already have provided a buffer; a kReceiveBytes buffer is made here only
  // when it did not.
  if (fReceiveBuffer == nullptr) {
    fReceiveBufferSize = kReceiveBytes;
    fReceiveBuffer.reset(new char[kReceiveBytes]);
  }
  char name[48];
  std::snprintf(name, sizeof(name), "LiveSession_%d", getLocalPort());
  SetName(name);
  fSocket.SetTask(this);
  if (fSocket.ArmEvent(kEventRead) != kOSNoErr) return -1;
  // Armed: from here a failed step leaves the session to discard().
  startTimeout();
  watchSilence();
  // Port 0 lets the source bind wherever the pool or system puts it; the address and port it got
  // are read back through getSourceAddress and getSourcePort.
  return startSource(0);
}

int TLXLiveSession::startSource(uint16_t port) {
  TLXLiveSource* source = createSource(this, port);
  if (source == nullptr) return -1;
  fSourceAddress.store(source->getLocalAddress());
  fSourcePort.store(source->getLocalPort());
  OSMutexLocker lock(&fLiveMutex);
  fSource = source;
  return 0;
}

void TLXLiveSession::watchSilence() {
  if (watchesSilence()) fSilenceTimeout.SetTask(this);
}

TLXLiveSource* TLXLiveSession::createSource(TLXLiveSession* session, uint16_t port) {
  return TLXLiveSource::create(session, port);
}

uint32_t TLXLiveSession::getSourceAddress() { return fSourceAddress.load(); }

uint16_t TLXLiveSession::getSourcePort() { return fSourcePort.load(); }

void TLXLiveSession::attachSource() {
  OSMutexLocker lock(&fLiveMutex);
  // Capped at kMaxSources, the largest uint16_t, so the count never wraps; detachSource likewise
  // never goes below zero.
  if (fSourceCount < kMaxSources) fSourceCount++;
}

void TLXLiveSession::detachSource() {
  OSMutexLocker lock(&fLiveMutex);
  if (fSourceCount > 0) fSourceCount--;
}

uint16_t TLXLiveSession::sourceCount() {
  OSMutexLocker lock(&fLiveMutex);
  return fSourceCount;
}

uint16_t TLXLiveSession::packetCount() {
  OSMutexLocker lock(&fLiveMutex);
  return fPacketCount;
}

void TLXLiveSession::relayPacket(char* packet, uint32_t length) {
  OSMutexLocker lock(&fLiveMutex);
  relayToSinks(packet, length);
}

void TLXLiveSession::relayToSinks(char* packet, uint32_t length) {
#if MERVANE_TALK_BUILD
  sendToAll(packet, length);
#else
  {
    // Taken inside the live mutex that relayPacket holds, which keeps the lock order of live
    // mutex, then session mutex.
    OSMutexLocker sinks(sessionMutex());
    fRelaySink.sendToAll(packet, length);
  }
#endif
  countPacket();
}

void TLXLiveSession::countPacket() {
  // A uint16_t, so the count wraps to 0 after 65535 packets.
  fPacketCount++;
  fSilenceTimeout.Refresh();
  fLastPacketMs = OS::NowMilliseconds();
}

bool TLXLiveSession::stopStep(uint32_t events, int64_t pollMs, int64_t* delay) {
  if ((events & TaskEvent::Kill) != 0) {
    TLXLiveSource* source;
    {
      // Forgotten first: once it has the kill signal it may be deleted at any time.
      OSMutexLocker lock(&fLiveMutex);
      source = fSource;
      fSource = nullptr;
    }
    if (source != nullptr) source->Signal(TaskEvent::Kill);
    fStopping.store(true);
    *delay = pollMs;
    return true;
  }
  // After the kill step, each later run polls again while a source is still attached, and returns
  // -1 once the count is zero.
  if (!fStopping.load()) return false;
  *delay = sourceCount() > 0 ? pollMs : -1;
  return true;
}

void TLXLiveSession::takeJoins() {
  OSMutexLocker lock(&fLiveMutex);
  recvData(&fSocket, fReceiveBuffer.get(), fReceiveBufferSize);
  fSocket.ArmEvent(kEventRead);
}

int64_t TLXLiveSession::Run() {
  const uint32_t events = TakeEvents();
  int64_t delay;
  if (stopStep(events, fLiveSettings.stopPollMs, &delay)) return delay;

  if ((events & TaskEvent::Timeout) != 0) {
    killTimeoutSink();
    if (watchesSilence()) {
      bool silent;
      {
        OSMutexLocker lock(&fLiveMutex);
        // Read under the live mutex because countPacket writes fLastPacketMs from the source's
        // thread; with silenceMs 20000 and a last packet at 100000 ms, a timeout at 120000 ms
        // counts as silent.
        silent = OS::NowMilliseconds() - fLastPacketMs >= fLiveSettings.silenceMs;
      }
      if (!fOver.load() && silent) {
        if (void* context = fContext.load()) tlxPostSessionOver(handle(), context);
        // The timeout stays on: a stream that resumes refreshes it, and the over flag
        // keeps the report to one.
        fOver.store(true);
      }
    }
  }
  // Once over, the session only polls every kOverPollMs and no longer takes joins.
  if (fOver.load()) return kOverPollMs;
  if ((events & TaskEvent::Read) != 0) takeJoins();
  return 0;
}
