#include "Mervane/Core/TLXTalkbackSession.h"

#include "Mervane/Core/CoreUtils.h"
#include "runtime/EventContext.h"
#include "runtime/OS.h"

TLXTalkbackSession* TLXTalkbackSession::createTalkbackSession(
    uint16_t port, const TLXTalkbackSettings& settings) {
  auto* session = new TLXTalkbackSession(settings);
  if (session->init(port) != 0) {
    delete session;
    return nullptr;
  }
  return session;
}

TLXTalkbackSession::TLXTalkbackSession(const TLXTalkbackSettings& settings)
    : TLXSession(settings.session),
      fTalkbackSettings(settings),
      fSweepTimeout(nullptr, settings.sweepIntervalMs),
      fTalkbackSink(&fSocket) {
  SetName("TalkbackSession");
}

TLXTalkbackSession::~TLXTalkbackSession() {
  // Parties go before the sink and the socket they send through.
  deleteAllSinks();
}

int TLXTalkbackSession::init(uint16_t port) {
  if (fSocket.Open() != kOSNoErr || open(port) != 0) return -1;
  if (setBufferSizes() != 0) return -1;
  if (!fReceiveBuffer) {
    fReceiveBufferSize = kReceiveBytes;
    fReceiveBuffer.reset(new char[kReceiveBytes]);
  }
  fSocket.SetTask(this);
  if (fSocket.ArmEvent(kEventRead) != kOSNoErr) return -1;
  fSweepTimeout.SetTask(this);
  return 0;
}

int64_t TLXTalkbackSession::Run() {
  uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) == 0 && !fDead) {
    if ((events & TaskEvent::Timeout) != 0) killTimeoutSink();
    if ((events & TaskEvent::Read) != 0) {
      if (readAll()) {
        events |= TaskEvent::Kill;
      } else {
        fSweepTimeout.Refresh();
        fSocket.ArmEvent(kEventRead);
      }
    }
  }
  if ((events & TaskEvent::Kill) != 0 && !fDead) {
    fDead = true;
    fEndAtMs = OS::NowMilliseconds() + fTalkbackSettings.endDelayMs;
  }
  if (fDead) {
    // A read that was armed before the kill may wake the session early.
    const int64_t left = fEndAtMs - OS::NowMilliseconds();
    return left > 0 ? left : -1;
  }
  return 0;
}

bool TLXTalkbackSession::killArrived() {
  const uint32_t events = TakeEvents();
  // The others wait for the next run, which follows this one at once.
  const uint32_t others = events & ~TaskEvent::Kill;
  if (others != 0) Signal(others);
  return (events & TaskEvent::Kill) != 0;
}

bool TLXTalkbackSession::readAll() {
  OSMutexLocker lock(&fMutex);
  char* buffer = fReceiveBuffer.get();
  for (;;) {
    uint32_t length = 0;
    if (fSocket.ReceiveFrom(&fLastAddress, &fLastPort, buffer, fReceiveBufferSize, &length) !=
        kOSNoErr) {
      OSMutexLocker sinks(sessionMutex());
      markRefusedSinks();
      return false;
    }
    OSMutexLocker sinks(sessionMutex());
    GenericSink* party = findSink(fLastAddress, fLastPort);
    uint32_t terminalId;
    if (parseNatOpen(buffer, length, &terminalId)) {
      if (party != nullptr) {
        party->recv(buffer, length);
      } else {
        admitJoin(fLastAddress, fLastPort, buffer, length);
      }
      continue;
    }
    if (party == nullptr) continue;  // relaying for strangers would make an open amplifier
    party->recv(buffer, length);
    // A kill given while the loop runs is seen before the next relay, not after the socket
    // has been drained.
    if (killArrived()) return true;
    fTalkbackSink.sendExcept(buffer, length, party);
    fRelayed.fetch_add(1);
  }
}
