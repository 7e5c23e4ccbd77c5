#include "Mervane/Core/TLXLocalMicSession.h"

#include <cstdio>

#include "Mervane/Core/TLXDspWavSource.h"
#include "Mervane/Core/TLXHandleTable.h"

TLXLocalMicSession* TLXLocalMicSession::createLocalMicSession(uint16_t port,
                                                              const Settings& settings) {
  auto* session = new TLXLocalMicSession(settings);
  if (session->init(port) != 0) {
    delete session;
    return nullptr;
  }
  return session;
}

TLXLocalMicSession::TLXLocalMicSession(const Settings& settings)
    : TLXSession(settings.session), fSettings(settings) {
  fAudioFormat = kAudioFormat;
  fSampleRate = kSampleRate;
}

TLXLocalMicSession::~TLXLocalMicSession() {
  // Out of the handle table before anything of this class goes, so an entry never reaches
  // a half-destroyed session.
  TLXHandleTable::instance()->remove(handle(), this);
}

int TLXLocalMicSession::init(uint16_t port) {
  if (fSocket.Open() != kOSNoErr || open(port) != 0) return -1;
  if (setBufferSizes() != 0) return -1;
  fReceiveBuffer.reset(new char[kReceiveBytes]);
  fReceiveBufferSize = kReceiveBytes;
  char name[48];
  std::snprintf(name, sizeof(name), "LocalMicSession_%d", static_cast<int>(getLocalPort()));
  SetName(name);

  // The capture opens before anything can signal this session, and the session socket is
  // armed before the capture has a sink: either failing leaves nothing behind that could
  // still call in.
  TLXCaptureTask* capture = fSettings.makeCapture ? fSettings.makeCapture(this)
                                                  : new TLXDspWavSource();
  if (capture == nullptr) return -1;
  fSocket.SetTask(this);
  if (capture->open(static_cast<int>(kHeaderBytes)) != TLXCaptureTask::kOK ||
      fSocket.ArmEvent(kEventRead) != kOSNoErr) {
    delete capture;  // never ran and has no sink yet
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(fCaptureMutex);
    fCaptureAttached = true;
  }
  capture->setSink(this);
  fCapture = capture;
  startTimeout();
  fCapture->start();
  return 0;
}

int64_t TLXLocalMicSession::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0 && !fDead) {
    if (fCapture != nullptr) fCapture->kill();
    fCapture = nullptr;
    fDead = true;
    return fSettings.lingerMs;
  }
  if (fDead) {
    // Ended only once the capture task can no longer call in; its end signals us again.
    std::lock_guard<std::mutex> lock(fCaptureMutex);
    return fCaptureAttached ? 0 : -1;
  }
  if ((events & TaskEvent::Timeout) != 0) killTimeoutSink();
  if ((events & TaskEvent::Read) != 0) {
    recvData(&fSocket, fReceiveBuffer.get(), kReceiveBytes);
    fSocket.ArmEvent(kEventRead);
  }
  return 0;
}

void TLXLocalMicSession::sendCapturedPacket(char* packet, uint32_t length) {
  sendToAll(packet, length);
}

void TLXLocalMicSession::captureGone() {
  // Signalled under the lock, so the session cannot see the capture gone and end before
  // this call has finished with it.
  std::lock_guard<std::mutex> lock(fCaptureMutex);
  fCaptureAttached = false;
  Signal(TaskEvent::Idle);
}

bool TLXLocalMicSession::captureAttached() {
  std::lock_guard<std::mutex> lock(fCaptureMutex);
  return fCaptureAttached;
}
