/*
 * Implements the NAT source as a UDP socket task. setServer, on any thread, packs the server into
 * one atomic word, raises a flag and signals the task. Run, on the task's own thread, reads that
 * word, sends a join when the flag is set or the announce period has run out, and drains the
 * socket. Only datagrams from the server's address are passed to the session for relay.
 */
#include "Mervane/Core/TLXNatClientSource.h"

#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXNatClientSession.h"
#include "runtime/EventContext.h"
#include "runtime/OS.h"

TLXNatClientSource* TLXNatClientSource::create(TLXNatClientSession* session,
                                               const TLXLiveSettings& settings) {
  // The constructor has already attached to the session, so deleting on failure detaches it again
  // through the destructor.
  auto* source = new TLXNatClientSource(session, settings);
  if (source->init() != 0) {
    delete source;
    return nullptr;
  }
  return source;
}

TLXNatClientSource::TLXNatClientSource(TLXNatClientSession* session,
                                       const TLXLiveSettings& settings)
    : fSession(session), fAnnounceMs(settings.announceMs), fAnnounceTimeout(nullptr, 0) {
  SetName("NatClientSource");
  if (fSession != nullptr) fSession->attachSource();
}

TLXNatClientSource::~TLXNatClientSource() {
  fSocket.Close();
  if (fSession != nullptr) fSession->detachSource();
}

int TLXNatClientSource::init() {
  // No receive buffer or read event is set up unless both the socket open and the port bind
  // succeed.
  if (fSocket.Open() != kOSNoErr || open(0) != 0) return -1;
  fReceiveBufferSize = kReceiveBytes;
  fReceiveBuffer.reset(new char[kReceiveBytes]);
  fSocket.SetTask(this);
  return fSocket.ArmEvent(kEventRead) == kOSNoErr ? 0 : -1;
}

void TLXNatClientSource::setServer(uint32_t address, uint16_t port) {
  fServer.store(static_cast<uint64_t>(address) << 16 | port);
  fAnnounceNow.store(true);
  Signal(TaskEvent::Idle);
}

void TLXNatClientSource::sendNatOpen() {
  const uint64_t target = server();
  if (target == 0) return;
  char join[kNatOpenSize];
  uint32_t id = 0;
  buildNatOpen(join, sizeof(join), &id);
  fSocket.SendTo(static_cast<uint32_t>(target >> 16), static_cast<uint16_t>(target & 0xFFFF),
                 join, sizeof(join));
}

int64_t TLXNatClientSource::Run() {
  ForceSameThread();
  const uint32_t events = TakeEvents();
  // A kill ends the task before any announce or read is done.
  if ((events & TaskEvent::Kill) != 0) return -1;
  if (fSession == nullptr) return 0;

  const uint64_t target = server();
  const int64_t now = OS::NowMilliseconds();
  const bool named = fAnnounceNow.exchange(false);
  // The timeout is re-armed on every announce, so Run wakes each period even while no datagram
  // arrives.
  if (target != 0 && (named || now >= fNextAnnounceMs)) {
    sendNatOpen();
    fNextAnnounceMs = now + fAnnounceMs;
    fAnnounceTimeout.SetTask(this);
    fAnnounceTimeout.SetTimeout(fAnnounceMs);
  }

  if ((events & TaskEvent::Read) != 0) {
    const auto serverAddress = static_cast<uint32_t>(target >> 16);
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t length = 0;
    char* buffer = fReceiveBuffer.get();
    while (receive(&address, &port, buffer, fReceiveBufferSize, &length) == kOSNoErr) {
      // Only the named server may put audio on the terminals.
      if (target != 0 && address == serverAddress) fSession->sendToAllSinks(buffer, length);
    }
    // The read event is armed again only after the loop has drained the socket, which stops at the
    // first failed receive.
    fSocket.ArmEvent(kEventRead);
    return kBusyDelayMs;
  }
  return 0;
}

int TLXNatClientSource::receive(uint32_t* address, uint16_t* port, char* buffer,
                                uint32_t size, uint32_t* length) {
  return fSocket.ReceiveFrom(address, port, buffer, size, length);
}
