// The base of every terminal-control session: one field terminal's TCP control connection.
// It waits for the terminal's LOGIN, checks its type, registers it under its terminal id in
// the family's table (a newer login for the same id evicts the older session), announces
// login and logout on the message bus, answers ONLINE, turns the terminal's reports and
// requests into bus records, and carries the host's commands to the terminal.
//
// Request handling runs inside the session's Run on task threads. The command senders may be
// called on any thread while the caller holds a reference on the session's table entry;
// each queues one message under the session mutex and wakes the session.
#ifndef MERVANE_CORE_QXTERMCTRLSESSION_H_
#define MERVANE_CORE_QXTERMCTRLSESSION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Mervane/Core/QXClientSession.h"
#include "Mervane/Core/TLXProtocol.h"
#include "Mervane/Core/TermBroadcastInfo.h"
#include "Mervane/Core/TermCaptureInfo.h"
#include "runtime/OSRef.h"
#include "runtime/StrPtrLen.h"

class QXCtrlFamily;

class QXTermCtrlSession : public QXClientSession {
 public:
  static constexpr uint16_t kKind = 0;
  // Result of a sender given a null argument or a header value holding CR or LF.
  static constexpr int kRefused = -1;

  // A session of `family`, registered in its table on LOGIN; `bufferSize` 0 means 512.
  explicit QXTermCtrlSession(QXCtrlFamily* family, uint32_t bufferSize = 0);
  // Unregisters the entry, waiting until no holder keeps a reference.
  ~QXTermCtrlSession() override;

  // The id of the accepted LOGIN; 0 before it and once the session was evicted or closed.
  uint32_t terminalId() const { return terminalId_.load(); }

  // Command senders: each queues one request (or reply, echoing `cseq`) and wakes the
  // session. Each returns 0, or -1 when an argument is null or a header value holds CR or
  // LF (nothing is queued). Raw texts are the caller's header lines and go out unchanged.
  int setVolume(uint8_t volume);
  int setVolumeLock(uint8_t volume, uint8_t lock);
  int setPower(uint16_t power);
  int setBCast(uint16_t value);
  int setForce(uint8_t value);
#if !MERVANE_TALK_BUILD
  // The talk build's header table has no MainPower and Relay.
  int setMainPower(uint8_t value);
  int setRelay(uint8_t value);
#endif
  int startBroadcast(const TermBroadcastInfo* info);
  int stopBroadcast();
  int startCapture(const TermCaptureInfo* info);
  int stopCapture(const TermCaptureInfo* info);
  int startPlay(const TermBroadcastInfo* info);
  int stopPlay();
  // GET with `Option` when the option is neither null nor empty.
  int sendGet(const char* option);
  int setBody(const char* body);
  int setDataOption(const char* data, const char* option);
  int setDataRaw(const char* data, const char* rawText);
  int replyOk(const char* cseq);
  int replyError(const char* cseq);
  int replyMission(const char* cseq, const char* mission);
  int replyMissionOption(const char* cseq, const char* mission, const char* option);
  int replyBody(const char* cseq, const char* body);
  int replyDataOption(const char* cseq, const char* data, const char* option);
  int replyDataRaw(const char* cseq, const char* data, const char* rawText);
  // `method` TLX/1.0, a CSeq line, then `rawText` unchanged.
  int sendRequest(const char* method, const char* rawText);

 protected:
  void postProcessingRequest(const StrPtrLen* body) override;
  void clientDisconneted() override;
  // The terminal's requests other than LOGIN and ONLINE, once it is logged in.
  virtual void handleRequest(const StrPtrLen* body);
  // A SET without `Data`: volume, power and unknown-header reports.
  virtual void onStatusReport();
  // The family's type check: "01", "PR", "IP" and "H01" here.
  virtual bool isValidType(uint32_t typeCode);
  // True when `typeCode` is the code of the type `name` in this build's type table.
  static bool isTypeNamed(uint32_t typeCode, const char* name);
  // Posts the request as a record for the host to answer.
  void forwardRequest(const StrPtrLen* body);
  // A LOGIN: checks, registers and answers it.
  virtual void login();

  uint32_t typeCode() const { return typeCode_; }
  QXCtrlFamily* ctrlFamily() const { return family_; }
  bool loginAccepted() const { return loginAccepted_; }
  // Records an accepted LOGIN for a family that registers the session itself.
  void markLoggedIn(uint32_t id, uint32_t typeCode);
  void postStatus(uint16_t event, uint16_t value);
  // Queues with the read event, as every command of the host does.
  template <class Write>
  int queueCommand(Write&& write) {
    return queueMessage(TaskEvent::Read, std::forward<Write>(write));
  }

 private:
  // Registers this session under `id`, evicting whoever holds it; posts the login record.
  void registerEvicting(uint32_t id, uint32_t typeCode);
#if MERVANE_TALK_BUILD
  // Registers this session under `id` and posts the login record; when the id is taken,
  // kills the session holding it instead and returns false.
  bool registerOrKillHolder(uint32_t id, uint32_t typeCode);
#endif
  void postLogin(uint32_t id, uint32_t typeCode);
  // Takes the id of the session in `other` and kills it; called with the table locked.
  void evict(QXTermCtrlSession* other);

  QXCtrlFamily* const family_;
  uint32_t typeCode_ = kTLXTermTypeEmpty;  // of the accepted LOGIN
  bool loginAccepted_ = false;             // a session never logs in twice
  // Cleared by an evicting session's run while this one may be logging or closing.
  std::atomic<uint32_t> terminalId_{0};
  // The registered key: a copy of the id that never changes while the entry is in the table.
  uint32_t keyId_ = 0;
  StrPtrLen key_;
  OSRef ref_;
};

#endif  // MERVANE_CORE_QXTERMCTRLSESSION_H_
