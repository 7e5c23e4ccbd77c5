/*
 * A task with its own datagram socket that forwards every accepted datagram to its session's
 * relayPacket. Its constructor and destructor keep the session's source count, so the session can
 * wait for it to go.
 */
#include "Mervane/Core/TLXLiveSource.h"

#include "Mervane/Core/TLXLiveSession.h"
#include "runtime/EventContext.h"

TLXLiveSource* TLXLiveSource::create(TLXLiveSession* session, uint16_t port) {
  auto* source = new TLXLiveSource(session);
  if (source->init(port) != 0) {
    // Nothing has been armed yet, so a failed source can be deleted at once; its destructor still
    // detaches it from the session.
    delete source;
    return nullptr;
  }
  return source;
}

TLXLiveSource::TLXLiveSource(TLXLiveSession* session) : fSession(session) {
  SetName("LiveSource");
  if (fSession != nullptr) fSession->attachSource();
}

TLXLiveSource::~TLXLiveSource() {
  // The socket must be closed before the session may go: it is the last thing done here.
  fSocket.Close();
  // Detaching may let the session's stop poll see no source left, so it comes after the socket is
  // closed.
  if (fSession != nullptr) fSession->detachSource();
}

int TLXLiveSource::init(uint16_t port) {
  if (fSocket.Open() != kOSNoErr || open(port) != 0) return -1;
  if (fSocket.SetReceiveBufferSize(kSocketReceiveBytes) != kOSNoErr) return -1;
  fSocket.SetSendBufferSize(kSocketSendBytes);
  fReceiveBufferSize = kReceiveBytes;
  fReceiveBuffer.reset(new char[kReceiveBytes]);
  fSocket.SetTask(this);
  return fSocket.ArmEvent(kEventRead) == kOSNoErr ? 0 : -1;
}

int64_t TLXLiveSource::Run() {
  ForceSameThread();
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) return -1;
  if (fSession == nullptr) return 0;
  // A timeout and a read may arrive together; the read must not be lost with it.
  const int64_t delay = (events & TaskEvent::Timeout) != 0 ? timeOut() : 0;
  if ((events & TaskEvent::Read) != 0) {
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t length = 0;
    char* buffer = fReceiveBuffer.get();
    // Drains the socket until receive reports no more data, then re-arms, so one read event covers
    // every queued datagram.
    while (receive(&address, &port, buffer, fReceiveBufferSize, &length) == kOSNoErr) {
      if (acceptsSender(address)) fSession->relayPacket(buffer, length);
    }
    fSocket.ArmEvent(kEventRead);
  }
  return delay;
}

int TLXLiveSource::receive(uint32_t* address, uint16_t* port, char* buffer, uint32_t size,
                           uint32_t* length) {
  return fSocket.ReceiveFrom(address, port, buffer, size, length);
}

int64_t TLXLiveSource::timeOut() { return 0; }

bool TLXLiveSource::acceptsSender(uint32_t /*address*/) { return true; }
