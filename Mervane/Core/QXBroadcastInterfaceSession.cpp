/*
 * Turns a broadcast client's requests into host messages and carries the host's replies back.
 * postProcessingRequest dispatches on the method. ONLINE and unknown methods are answered here.
 * LOGIN and BROADCAST build records posted with tlx_postMessage. SET, GET and END go through the
 * QXMsgNotify instance when there is one. The senders check their header arguments before handing
 * text to the base-class senders, and clientDisconneted leaves the table before notifying.
 */
#include "Mervane/Core/QXBroadcastInterfaceSession.h"

#if !MERVANE_TALK_BUILD

#include "Mervane/Core/BroadcastInterfaceEvents.h"
#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXProtocol.h"

namespace {

constexpr const char* kRequestFunction = "QXBroadcastInterfaceSession::postProcessingRequest";

// Event numbers carried in the posted records.
constexpr uint16_t kLoginEvent = 1;
constexpr uint16_t kGetEvent = 10;
constexpr uint16_t kSetEvent = 12;
constexpr uint16_t kBroadcastEvent = 24;

QXMsgNotify* notify() { return QXMsgNotify::instance(); }

}  // namespace

QXBroadcastInterfaceSession::QXBroadcastInterfaceSession(QXCtrlFamily* family)
    : QXHandleSession(family, 0) {
  // A failed registration is only logged; the session is still named and kept.
  if (!registerSession()) {
    TLX_LOG(TLXLogger::kDebug, "QXBroadcastInterfaceSession::registerSession",
            "QXBroadcastInterfaceSession client register error\r\n");
  }
  SetName("BroadcastClient");
}

void QXBroadcastInterfaceSession::postProcessingRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  switch (req.getMethod()) {
    case kTLXMethodLogin:
      login();
      return;
    case kTLXMethodOnline:
      req.sendOk();
      return;
    case kTLXMethodSet:
      // With no notify instance, SET, GET and END get no reply and post nothing.
      if (notify() != nullptr) notify()->notifyDataBody(kKind, kSetEvent, handle(), req, body);
      return;
    case kTLXMethodGet:
      if (notify() != nullptr) notify()->notifyDataBody(kKind, kGetEvent, handle(), req, body);
      return;
    case kTLXMethodEnd:
      if (notify() != nullptr) notify()->notifyMission(kKind, handle(), req, 0);
      return;
    case kTLXMethodBroadcast:
      postBroadcast(body);
      return;
    default:
      req.sendError();
      return;
  }
}

void QXBroadcastInterfaceSession::login() {
  // The record passes to tlx_postMessage with a deleter of its own type.
  auto* record = new BroadcastClientLoginEvent();
  record->fill(kKind, kLoginEvent, handle(), request());
  TLX_LOG(TLXLogger::kDebug, kRequestFunction,
          "QXBroadcastInterfaceSession client:%s connect\r\n", record->user);
  // No reply: the host checks the login and answers it.
  tlx_postMessage(record, &tlxDeleteRecord<BroadcastClientLoginEvent>);
}

void QXBroadcastInterfaceSession::postBroadcast(const StrPtrLen* body) {
  const TLXRequest& req = request();
  const StrPtrLen& data = req.getData();
  // A null body counts as length 0 and is not copied.
  const uint32_t bodyLength = body != nullptr ? body->Len : 0;
  // The record is sized for both the data and the body lengths.
  BroadcastClientBroadcastEvent* record = QXMsgNotify::allocDataRecord(data.Len, bodyLength);
  record->kind = kKind;
  record->event = kBroadcastEvent;
  record->source = handle();
  // The CSeq goes into a fixed field of kBroadcastCSeqSize.
  copySlice(req.getCSeq(), record->cseq, kBroadcastCSeqSize);
  record->bodyLength = bodyLength;
  copySlice(data, record->data, data.Len + 1);
  if (body != nullptr) copySlice(*body, record->body, bodyLength + 1);
  // The record is freed through QXMsgNotify::freeRecord, matching allocDataRecord.
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
}

void QXBroadcastInterfaceSession::clientDisconneted() {
  // Out of the table before the record is seen, so that the host's entries then find nothing.
  leaveTable();
  if (notify() != nullptr) notify()->notifyDisconnect(kKind, handle());
}

// ---- Senders ----

int QXBroadcastInterfaceSession::replyOk(const char* cseq) {
  // A null CSeq or one holding CR or LF is refused, and nothing is queued.
  if (!isHeaderValue(cseq)) return kRefused;
  return sendOk(StrPtrLen(cseq));
}

int QXBroadcastInterfaceSession::replyError(const char* cseq) {
  if (!isHeaderValue(cseq)) return kRefused;
  return sendError(StrPtrLen(cseq));
}

int QXBroadcastInterfaceSession::setData(const char* data, const char* body) {
  // The body is only checked for null; it may hold any text, line breaks included.
  if (!isHeaderValue(data) || body == nullptr) return kRefused;
  return sendData(StrPtrLen(data), StrPtrLen(body));
}

int QXBroadcastInterfaceSession::broadcastData(const char* data, const char* body) {
  if (!isHeaderValue(data) || body == nullptr) return kRefused;
  return sendBroadcastData(data, body);
}

int QXBroadcastInterfaceSession::deleteRaw(const char* text) {
  // The text is not checked for CR or LF, since it carries the caller's own header lines.
  if (text == nullptr) return kRefused;
  return sendRaw("DELETE", text);
}

#endif  // !MERVANE_TALK_BUILD
