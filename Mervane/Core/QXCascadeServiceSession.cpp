/*
 * Turns a sub-server's requests into kind-5 bus records and queues the host's replies and commands
 * back to it. postProcessingRequest takes each parsed request and lets LOGIN set the login id. It
 * refuses the other methods until that id is non-zero, then builds a zero-filled record whose head
 * fillHead takes from the session and the request, with the record's texts placed right after the
 * struct. Posted records belong to the bus, which frees them. The senders only check their texts
 * and queue one message under the session mutex through queueMessage.
 */
#include "Mervane/Core/QXCascadeServiceSession.h"

#include <cstring>

#include "Mervane/Core/CascadeServiceEvents.h"
#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/OSMemory.h"

namespace {

constexpr const char* kRequestFunction = "QXCascadeServiceSession::postProcessingRequest";
constexpr const char* kLoginFunction = "QXCascadeServiceSession::processLoginMethod";

// Event codes of the kind-5 records; the talk build numbers them differently.
struct EventCodes {
  uint16_t disconnect, login, online, set, deleteData, deleteTerminal, run, end;
};
#if MERVANE_TALK_BUILD
constexpr EventCodes kEvents{0, 1, 27, 10, 11, 17, 18, 19};
#else
constexpr EventCodes kEvents{0, 1, 26, 12, 13, 19, 20, 21};
#endif

// A zero-filled record of type Record with `textBytes` behind it, freed by the bus with
// QXMsgNotify::freeRecord.
template <class Record>
Record* allocRecord(size_t textBytes = 0) {
  // Zero fill gives each copied text its terminating zero, since callers reserve one byte past
  // every text. It also leaves unset fields such as server or data at 0 or null.
  return static_cast<Record*>(OSMemory::AllocateZeroed(sizeof(Record) + textBytes));
}

char* textArea(void* record, size_t recordSize) { return static_cast<char*>(record) + recordSize; }

void post(TLXEventRecord* record) { tlx_postMessage(record, &QXMsgNotify::freeRecord); }

void copyBytes(const StrPtrLen& text, char* dest) {
  if (text.Len > 0) std::memcpy(dest, text.Ptr, text.Len);
}

// The decimal number at the start of `text`; digits that overflow 32 bits wrap.
uint32_t leadingDecimal(const StrPtrLen& text) {
  uint32_t value = 0;
  // For example "42;x" gives 42, and text with no leading digit gives 0; the loop stops at the
  // first non-digit or at Len.
  for (uint32_t i = 0; i < text.Len && text.Ptr[i] >= '0' && text.Ptr[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(text.Ptr[i] - '0');
  }
  return value;
}

}  // namespace

QXCascadeServiceSession::QXCascadeServiceSession(QXCtrlFamily* family)
    : QXHandleSession(family, kBufferSize) {
  SetName("QXCascadeServiceSession");
}

bool QXCascadeServiceSession::registerSelf() {
  // registerSession decides registration; a failure is only logged, and the caller deletes the
  // session.
  if (registerSession()) return true;
  TLX_LOG(TLXLogger::kDebug, "QXCascadeServiceSession::registerSelf", "client register error");
  return false;
}

void QXCascadeServiceSession::postProcessingRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  // Methods outside this list, including replies from the sub-server, are dropped with no answer.
  switch (req.getMethod()) {
    case kTLXMethodLogin:
      processLoginMethod();
      return;
    case kTLXMethodOnline:
      // Each non-LOGIN method passes through checkIsLogin, which sends the refusal itself, so a
      // refused request posts nothing.
      if (checkIsLogin()) postHead(kEvents.online);
      return;
    case kTLXMethodSet:
      if (checkIsLogin()) postData(kEvents.set, body);
      return;
    case kTLXMethodDelete:
      if (checkIsLogin()) postDelete();
      return;
    case kTLXMethodRun:
      if (checkIsLogin()) postData(kEvents.run, body);
      return;
    case kTLXMethodEnd:
      if (checkIsLogin()) postEnd();
      return;
    default:
      return;
  }
}

bool QXCascadeServiceSession::checkIsLogin() {
  if (loginId_ != 0) return true;
  request().sendError();
  TLX_LOG(TLXLogger::kDebug, kRequestFunction, "SubServer is not login in yet");
  return false;
}

void QXCascadeServiceSession::processLoginMethod() {
  TLXRequest& req = request();
  // A repeated LOGIN replaces the id, also by 0, which logs the sub-server out.
  loginId_ = req.getId();
  if (loginId_ == 0) {
    TLX_LOG(TLXLogger::kDebug, kLoginFunction,
            "SubServer Login failed: header miss \"Id\" field\r\n");
    req.sendError();
    return;
  }
  // Only a non-zero id gets here, so the record always carries a non-zero login id.
  auto* record = allocRecord<CascadeSubLoginEvent>();
  fillHead(record, kEvents.login);
  // Without a Server header the zero-filled field stays 0.
  if (req.carried(kTLXHeaderServer)) record->server = leadingDecimal(req.getServer());
  copySlice(req.getUser(), record->user, CascadeSubLoginEvent::kUserSize);
  TLX_LOG(TLXLogger::kDebug, kLoginFunction, "SubServer client:%s connect\r\n", record->user);
  // No reply: the host answers with the record's CSeq.
  post(record);
}

void QXCascadeServiceSession::fillHead(CascadeSubEvent* record, uint16_t event) {
  record->kind = kCascadeServiceKind;
  record->event = event;
  // The handle lets the host address this session later through the cascade entries.
  record->handle = handle();
  record->loginId = loginId_;
  copySlice(request().getCSeq(), record->cseq, kQXCSeqSize);
}

void QXCascadeServiceSession::postHead(uint16_t event) {
  auto* record = allocRecord<CascadeSubEvent>();
  fillHead(record, event);
  post(record);
}

void QXCascadeServiceSession::postData(uint16_t event, const StrPtrLen* body) {
  const StrPtrLen& data = request().getData();
  // Room for each text plus its zero: data "ab" with a five-byte body reserves 3 + 6 = 9 bytes,
  // with data at the struct's end and body 3 bytes later.
  const size_t bodyRoom = body != nullptr ? body->Len + 1 : 0;
  auto* record = allocRecord<CascadeSubDataEvent>(data.Len + 1 + bodyRoom);
  fillHead(record, event);
  record->data = textArea(record, sizeof *record);
  copyBytes(data, record->data);
  // Without a body the body pointer stays null from the zero fill.
  if (body != nullptr) {
    record->body = record->data + data.Len + 1;
    copyBytes(*body, record->body);
  }
  post(record);
}

void QXCascadeServiceSession::postDelete() {
  const TLXRequest& req = request();
  const bool withData = req.carried(kTLXHeaderData);
  const StrPtrLen& data = req.getData();
  auto* record = allocRecord<CascadeSubDeleteEvent>(withData ? data.Len + 1 : 0);
  // A DELETE with a Data header reports a data deletion; one without reports a terminal deletion
  // and gets no text area.
  fillHead(record, withData ? kEvents.deleteData : kEvents.deleteTerminal);
  record->id = req.getId();
  record->typeCode = req.getTypeCode();
  if (withData) {
    record->data = textArea(record, sizeof *record);
    copyBytes(data, record->data);
  }
  post(record);
}

void QXCascadeServiceSession::postEnd() {
  const StrPtrLen& data = request().getData();
  auto* record = allocRecord<CascadeSubEndEvent>(data.Len + 1);
  fillHead(record, kEvents.end);
  record->mission = request().getMission();
  record->data = textArea(record, sizeof *record);
  copyBytes(data, record->data);
  post(record);
}

void QXCascadeServiceSession::clientDisconneted() {
  // Out of the table before the record is seen, so that the host's entries then find nothing.
  leaveTable();
  // The disconnect record fills its head by hand because no request is current. Its CSeq stays
  // empty, and its login id is 0 when the sub-server never logged in.
  auto* record = allocRecord<CascadeSubEvent>();
  record->kind = kCascadeServiceKind;
  record->event = kEvents.disconnect;
  record->handle = handle();
  record->loginId = loginId_;
  post(record);
}

// ---- Senders ----

int QXCascadeServiceSession::replyOk(const char* cseq) {
  // kRefused is returned before anything is queued, so the session is not woken.
  if (!isHeaderValue(cseq)) return kRefused;
  return queueMessage(kReplyWakeEvent, [&](TLXRequestWriter& w) { w.replyOk(StrPtrLen(cseq)); });
}

int QXCascadeServiceSession::replyError(const char* cseq) {
  if (!isHeaderValue(cseq)) return kRefused;
  const StrPtrLen text(cseq);
  return queueMessage(kReplyWakeEvent, [&](TLXRequestWriter& w) { w.replyError(&text); });
}

int QXCascadeServiceSession::replyBody(const char* cseq, const char* body) {
  if (!isHeaderValue(cseq) || body == nullptr) return kRefused;
  return queueMessage(kReplyWakeEvent,
                      [&](TLXRequestWriter& w) { w.replyOkBody(StrPtrLen(cseq), StrPtrLen(body)); });
}

int QXCascadeServiceSession::sendSet(const char* data, const char* body) {
  if (!isHeaderValue(data) || body == nullptr) return kRefused;
  return queueMessage(kReplyWakeEvent,
                      [&](TLXRequestWriter& w) { w.buildSetData(StrPtrLen(data), StrPtrLen(body)); });
}

int QXCascadeServiceSession::sendEnd(const char* data, int mission) {
  if (!isHeaderValue(data)) return kRefused;
  // END, RUN and the terminal SETs always wake with TaskEvent::Read, unlike the replies and
  // sendSet, whose wake event differs by build.
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& w) { w.buildEndMission(StrPtrLen(data), mission); });
}

int QXCascadeServiceSession::sendRun(const char* data, const char* body) {
  if (!isHeaderValue(data) || body == nullptr) return kRefused;
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildRunDataBody(StrPtrLen(data), StrPtrLen(body));
  });
}

int QXCascadeServiceSession::sendVolume(int id, uint16_t typeIndex, uint8_t volume) {
  // These take only numbers, so there is no text to check and the result is always 0.
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildSetTerminalVolume(id, typeIndex, volume);
  });
}

int QXCascadeServiceSession::sendPower(int id, uint16_t typeIndex, uint16_t power) {
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& w) { w.buildSetTerminalPower(id, typeIndex, power); });
}

int QXCascadeServiceSession::sendPowerValue(int id, uint16_t typeIndex, int power) {
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildSetTerminalPowerValue(id, typeIndex, power);
  });
}
