// Tells a manager process on this machine that the core is alive, and turns a trigger
// file's appearance and removal into emergency-broadcast orders on the message bus. Every
// 100 ms it sends the 32-byte heartbeat datagram to 127.0.0.1 at the manager's port and
// checks the trigger file: a new file posts {kind 12, event 20}, a removed one {12, 21}.
//
// The task owns its socket. It runs on the task threads from its first signal until it is
// signalled with Kill; the task thread then deletes it. The trigger state is the task's own.
#ifndef MERVANE_CORE_QXMERVANEMGRSESSION_H_
#define MERVANE_CORE_QXMERVANEMGRSESSION_H_

#include <cstdint>

#include "Mervane/Core/TLXUdpSocket.h"
#include "runtime/Task.h"

class QXMervaneMgrSession : public Task, public TLXUdpSocket {
 public:
  static constexpr uint32_t kHeartbeatSize = 32;
  static constexpr uint32_t kPathSize = 256;  // a path of at most 255 characters
  static constexpr int64_t kPeriodMs = 100;
  static constexpr uint16_t kEmergencyKind = 12;
  static constexpr uint16_t kStartEvent = 20;
  static constexpr uint16_t kStopEvent = 21;

  // Returns whether a file exists at `path`.
  using FileCheck = bool (*)(const char* path);
  static bool fileExists(const char* path);

  // Returns a new session, or null when `triggerPath` is null or longer than 255
  // characters, or the socket cannot be opened. The creator signals it to start.
  static QXMervaneMgrSession* create(uint16_t managerPort, const char* triggerPath,
                                     FileCheck check = &fileExists);

  ~QXMervaneMgrSession() override;

  // Kill: -1. Otherwise sends the heartbeat, checks the trigger and returns 100.
  int64_t Run() override;

  // The handle under which the host knows this session; it leaves the handle table with
  // the session.
  void setHandle(uint32_t handle) { handle_ = handle; }

 private:
  QXMervaneMgrSession(uint16_t managerPort, const char* triggerPath, FileCheck check);

  void checkTrigger();
  void send_start_emergency_msg();
  void send_stop_emergency_msg();

  uint8_t triggerState_ = 0;  // 1 while the trigger file is known to exist
  uint32_t destinationAddress_;  // host order
  uint16_t destinationPort_;
  char triggerPath_[kPathSize] = {};
  char heartbeat_[kHeartbeatSize] = {};
  FileCheck check_;
  uint32_t handle_ = 0;
};

#endif  // MERVANE_CORE_QXMERVANEMGRSESSION_H_
