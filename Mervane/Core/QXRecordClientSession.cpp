/*
 * Serves one recording client. The CSeq of each parsed request is kept, LOGIN registers the
 * client's Id in the record-client table, and ONLINE, SET and the disconnect become kind-7 bus
 * records freed by QXMsgNotify::freeRecord. inTable_ tracks the table entry, so leaveTable, called
 * on disconnect and in the destructor, removes it only once. The senders build outgoing SET, END
 * and RUN requests through queueMessage with TaskEvent::Idle.
 */
#include "Mervane/Core/QXRecordClientSession.h"

#include <cstring>
#include <new>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXRecordClientTable.h"
#include "Mervane/Core/RecordClientEvents.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/OSMemory.h"

namespace {

constexpr const char* kRequestFunction = "QXRecordClientSession::postProcessingRequest";
constexpr const char* kLoginFunction = "QXRecordClientSession::processLoginMethod";

// Event codes of the kind-7 records; the talk build numbers them differently.
struct EventCodes {
  uint16_t disconnect, login, online, set;
};
#if MERVANE_TALK_BUILD
constexpr EventCodes kEvents{0, 1, 27, 10};
#else
constexpr EventCodes kEvents{0, 1, 26, 12};
#endif

// A zero-length slice copies nothing, so an empty slice's Ptr is never handed to memcpy.
void copyBytes(const StrPtrLen& text, char* dest) {
  if (text.Len > 0) std::memcpy(dest, text.Ptr, text.Len);
}

}  // namespace

Task* QXRecordClientSession::createSession(TCPSocket** outSocket) {
  *outSocket = nullptr;
  auto* session = new (std::nothrow) QXRecordClientSession();
  if (session == nullptr) return nullptr;
  if (!session->init()) {
    delete session;
    return nullptr;
  }
  *outSocket = session->getSocket();
  return session;
}

QXRecordClientSession::QXRecordClientSession(int64_t timeoutMs)
    : QXClientSession(0, timeoutMs) {
  SetName("QXRecordClientSession");
}

QXRecordClientSession::~QXRecordClientSession() { leaveTable(); }

void QXRecordClientSession::postProcessingRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  // Stored before dispatch so that every record posted for this request carries its CSeq.
  copySlice(req.getCSeq(), lastCSeq_, kQXCSeqSize);
  switch (req.getMethod()) {
    case kTLXMethodLogin:
      processLoginMethod();
      return;
    case kTLXMethodOnline:
      // ONLINE before a login is refused.
      if (loginId_ != 0) {
        postEvent(kEvents.online);
      } else {
        req.sendError();
      }
      return;
    case kTLXMethodSet:
      postSet(body);  // also before a login, with login id 0
      return;
    case kTLXMethodBroadcast:
      TLX_LOG(TLXLogger::kDebug, kRequestFunction, "rvce boradcast method\r\n");
      return;
    default:
      return;
  }
}

void QXRecordClientSession::processLoginMethod() {
  TLXRequest& req = request();
  const uint32_t id = req.getId();
  // An id of 0 is taken to mean the Id header is missing.
  if (id == 0) {
    TLX_LOG(TLXLogger::kDebug, kLoginFunction, "Login failed: header miss \"Id\" field\r\n");
    req.sendError();
    return;
  }
  if (loginId_ != 0) {
    TLX_LOG(TLXLogger::kDebug, kLoginFunction, "client already login. logined_id is [%d]\r\n",
            static_cast<int>(loginId_));
    req.sendError();
    return;
  }
  // The key points into keyId_, not the local id, so it stays valid as long as the entry. keyId_
  // is only rewritten while loginId_ is 0, which is never the case while the entry is in the
  // table.
  keyId_ = id;
  const StrPtrLen key(reinterpret_cast<char*>(&keyId_), sizeof keyId_);
  if (addRecordClient(key, this) != 0) {
    // Another session holds the id: this one stays logged out.
    req.sendError();
    return;
  }
  // These are set only after the registration succeeds, so a refused login leaves no entry to
  // remove and loginId_ stays 0.
  inTable_ = true;
  loginId_ = id;
  // No reply: the host answers the client.
  postEvent(kEvents.login);
}

void QXRecordClientSession::postEvent(uint16_t event) {
  auto* record =
      static_cast<RecordClientEvent*>(OSMemory::AllocateZeroed(sizeof(RecordClientEvent)));
  record->kind = kRecordClientKind;
  record->event = event;
  record->loginId = loginId_;
  std::memcpy(record->cseq, lastCSeq_, kQXCSeqSize);
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
}

void QXRecordClientSession::postSet(const StrPtrLen* body) {
  const StrPtrLen& data = request().getData();
  const uint32_t bodyLength = body != nullptr ? body->Len : 0;
  // One block holds the record, the Data and a NUL, then the body and a NUL, and zeroing supplies
  // both NULs. Example: Data "abc" and a 5-byte body need sizeof(RecordClientSetEvent) + 4 + 6
  // bytes, and the body starts 4 bytes after the data.
  const size_t size = sizeof(RecordClientSetEvent) + data.Len + 1 + bodyLength + 1;
  auto* record = static_cast<RecordClientSetEvent*>(OSMemory::AllocateZeroed(size));
  record->kind = kRecordClientKind;
  record->event = kEvents.set;
  record->loginId = loginId_;
  record->data = reinterpret_cast<char*>(record + 1);
  copyBytes(data, record->data);
  record->bodyLength = bodyLength;
  record->body = record->data + data.Len + 1;
  if (body != nullptr) copyBytes(*body, record->body);
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
}

void QXRecordClientSession::leaveTable() {
  // The flag is cleared before the removal, so the destructor's later call after clientDisconneted
  // does nothing.
  if (!inTable_) return;
  inTable_ = false;
  removeRecordClient(StrPtrLen(reinterpret_cast<char*>(&keyId_), sizeof keyId_), this);
}

void QXRecordClientSession::clientDisconneted() {
  // Out of the table first, so that the id can log in again once this record is seen.
  leaveTable();
  postEvent(kEvents.disconnect);
}

// ---- Senders ----

int QXRecordClientSession::sendSet(const char* data, const char* body) {
  // The body may contain CR or LF; only a null body is refused.
  if (!isHeaderValue(data) || body == nullptr) return kRefused;
  return queueMessage(TaskEvent::Idle,
                      [&](TLXRequestWriter& w) { w.buildSetData(StrPtrLen(data), StrPtrLen(body)); });
}

int QXRecordClientSession::sendEnd(const char* data, int mission) {
  if (!isHeaderValue(data)) return kRefused;
  return queueMessage(TaskEvent::Idle,
                      [&](TLXRequestWriter& w) { w.buildEndMission(StrPtrLen(data), mission); });
}

// Both Data and Option must be non-null and free of CR and LF.
int QXRecordClientSession::sendRun(const char* data, const char* option) {
  if (!isHeaderValue(data) || !isHeaderValue(option)) return kRefused;
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) {
    w.buildRunDataOption(StrPtrLen(data), StrPtrLen(option));
  });
}
