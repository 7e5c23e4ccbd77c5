/*
 * Tells a manager process on this machine that the core is alive and turns a trigger file's
 * presence into emergency orders on the bus. create checks the path and the armed socket before
 * handing out the task. Each Run, 100 ms apart, sends the heartbeat to loopback, then compares the
 * file's presence with the remembered state and posts only on a change.
 */
#include "Mervane/Core/QXMervaneMgrSession.h"

#include <sys/stat.h>

#include <cstring>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr char kHeartbeatText[] = "MervaneHeartBeat";

void postEmergency(uint16_t event) {
  tlx_postMessage(new TLXEventRecord{QXMervaneMgrSession::kEmergencyKind, event},
                  &tlxDeleteRecord<TLXEventRecord>);
}

}  // namespace

bool QXMervaneMgrSession::fileExists(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0;
}

QXMervaneMgrSession* QXMervaneMgrSession::create(uint16_t managerPort, const char* triggerPath,
                                                 FileCheck check) {
  // A cut path would watch a different file.
  if (triggerPath == nullptr || std::strlen(triggerPath) >= kPathSize) return nullptr;
  auto* session = new QXMervaneMgrSession(managerPort, triggerPath, check);
  // Without an armed socket nothing could have signalled it yet.
  if (session->fSocket.GetEventId() == 0) {
    delete session;
    return nullptr;
  }
  return session;
}

QXMervaneMgrSession::QXMervaneMgrSession(uint16_t managerPort, const char* triggerPath,
                                         FileCheck check)
    : destinationAddress_(kLoopback), destinationPort_(managerPort), check_(check) {
  SetName("QXMervaneMgrSession");
  if (fSocket.Open() == kOSNoErr && open(0) == 0) {
    fSocket.SetTask(this);
    fSocket.ArmEvent(kEventRead);
  }
  std::strcpy(triggerPath_, triggerPath);
  // Copies 17 bytes, the 16 characters and their zero; the other 15 bytes of the 32-byte datagram
  // stay zero.
  std::memcpy(heartbeat_, kHeartbeatText, sizeof(kHeartbeatText));
}

QXMervaneMgrSession::~QXMervaneMgrSession() {
  if (handle_ != 0) TLXHandleTable::instance()->remove(handle_, this);
}

int64_t QXMervaneMgrSession::Run() {
  if ((TakeEvents() & TaskEvent::Kill) != 0) return -1;
  // Whether the manager listens or not is no concern of ours.
  fSocket.SendTo(destinationAddress_, destinationPort_, heartbeat_, kHeartbeatSize);
  checkTrigger();
  return kPeriodMs;
}

void QXMervaneMgrSession::checkTrigger() {
  const bool exists = check_(triggerPath_);
  // The state starts at 0, so a file that already exists at the first Run posts a start; while
  // presence is unchanged, nothing is posted.
  if (triggerState_ == 1 && !exists) {
    triggerState_ = 0;
    send_stop_emergency_msg();
  } else if (triggerState_ == 0 && exists) {
    triggerState_ = 1;
    send_start_emergency_msg();
  }
}

void QXMervaneMgrSession::send_start_emergency_msg() {
  postEmergency(kStartEvent);
  TLX_LOG(TLXLogger::kInfo, "QXMervaneMgrSession::send_start_emergency_msg",
          "start Emergency broadcast\n");
}

void QXMervaneMgrSession::send_stop_emergency_msg() {
  postEmergency(kStopEvent);
  TLX_LOG(TLXLogger::kInfo, "QXMervaneMgrSession::send_stop_emergency_msg",
          "stop Emergency broadcast\n");
}
