/*
 * Implements a live session whose audio comes from a NAT client source instead of its own input.
 * init binds the UDP socket, arms it for reads and creates the source, whose address and port are
 * published for readers. The source delivers packets to every sink through sendToAllSinks and is
 * counted by attach and detach. A kill makes Run drop and signal the source, then poll until the
 * count reaches zero before ending. fSourceMutex guards fSource and the count.
 */
#include "Mervane/Core/TLXNatClientSession.h"

#include <arpa/inet.h>

#include <cstdio>

#include "Mervane/Core/TLXNatClientSource.h"
#include "runtime/EventContext.h"

TLXNatClientSession* TLXNatClientSession::create(uint16_t port,
                                                 const TLXLiveSettings& settings) {
  auto* session = new TLXNatClientSession(settings);
  // A failed init ends in discard, and create returns null.
  if (session->init(port) != 0) {
    session->discard();
    return nullptr;
  }
  return session;
}

TLXNatClientSession::TLXNatClientSession(const TLXLiveSettings& settings)
    : TLXSession(settings.session), fLiveSettings(settings), fRelaySink(&fSocket) {
  fAudioFormat = kAudioFormat;
  fSampleRate = kSampleRate;
}

TLXNatClientSession::~TLXNatClientSession() { deleteAllSinks(); }

int TLXNatClientSession::init(uint16_t port) {
  if (fSocket.Open() != kOSNoErr || open(port) != 0) return -1;
  setBufferSizes();
  // Falls back to a kReceiveBytes buffer when setBufferSizes left none.
  if (fReceiveBuffer == nullptr) {
    fReceiveBufferSize = kReceiveBytes;
    fReceiveBuffer.reset(new char[kReceiveBytes]);
  }
  char name[48];
  std::snprintf(name, sizeof(name), "NatClientSession_%d", getLocalPort());
  SetName(name);
  fSocket.SetTask(this);
  // Failures before this point leave nothing armed, and create discards the session.
  if (fSocket.ArmEvent(kEventRead) != kOSNoErr) return -1;
  // Armed: from here a failed step leaves the session to discard().
  startTimeout();

  TLXNatClientSource* source = createSource(this);
  if (source == nullptr) return -1;
  // Stored atomically so that readers need no lock; fSource itself is published last, under the
  // mutex.
  fSourceAddress.store(source->getLocalAddress());
  fSourcePort.store(source->getLocalPort());
  OSMutexLocker lock(&fSourceMutex);
  fSource = source;
  return 0;
}

TLXNatClientSource* TLXNatClientSession::createSource(TLXNatClientSession* session) {
  return TLXNatClientSource::create(session, fLiveSettings);
}

bool TLXNatClientSession::setServer(const char* address, uint16_t port) {
  in_addr parsed{};
  // Only a dotted IPv4 address parses; the source takes it in host byte order after ntohl.
  if (address == nullptr || inet_pton(AF_INET, address, &parsed) != 1) return false;
  OSMutexLocker lock(&fSourceMutex);
  // No source before init completes or after a kill.
  if (fSource == nullptr) return false;
  fSource->setServer(ntohl(parsed.s_addr), port);
  return true;
}

void TLXNatClientSession::sendToAllSinks(const char* packet, uint32_t length) {
  OSMutexLocker sinks(sessionMutex());
  fRelaySink.sendToAll(packet, length);
}

void TLXNatClientSession::attachSource() {
  OSMutexLocker lock(&fSourceMutex);
  // The count is clamped to the range from 0 to kMaxSources.
  if (fSourceCount < kMaxSources) fSourceCount++;
}

void TLXNatClientSession::detachSource() {
  OSMutexLocker lock(&fSourceMutex);
  if (fSourceCount > 0) fSourceCount--;
}

uint16_t TLXNatClientSession::sourceCount() {
  OSMutexLocker lock(&fSourceMutex);
  return fSourceCount;
}

int64_t TLXNatClientSession::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) {
    TLXNatClientSource* source;
    {
      // Forgotten first: once it has the kill signal it may be deleted at any time.
      OSMutexLocker lock(&fSourceMutex);
      // Forgotten before it is signalled, so setServer cannot reach a source that may already be
      // gone.
      source = fSource;
      fSource = nullptr;
    }
    if (source != nullptr) source->Signal(TaskEvent::Kill);
    fStopping.store(true);
    return fLiveSettings.stopPollMs;
  }
  // The source calls sendToAllSinks until it has gone; only then may the session go.
  if (fStopping.load()) return sourceCount() > 0 ? fLiveSettings.stopPollMs : -1;
  if ((events & TaskEvent::Timeout) != 0) killTimeoutSink();
  if ((events & TaskEvent::Read) != 0) {
    recvData(&fSocket, fReceiveBuffer.get(), fReceiveBufferSize);
    // Rearmed after each read for the next datagram.
    fSocket.ArmEvent(kEventRead);
  }
  return 0;
}
