/*
 * Keeps at most one current link to the record server, in a file-level pointer guarded by its own
 * mutex. create replaces that link, and a destructor clears the pointer only while it still points
 * at its own link. Each link logs in with its decimal id and name and queues outgoing requests
 * with TaskEvent::Read. It turns the server's requests into record-server bus records through
 * QXMsgNotify. A reply OK matched to a pending login marks the link online and posts the logged-in
 * record.
 */
#include "Mervane/Core/QXRecordServerSession.h"

#include <cstdio>
#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/OSMutex.h"

using namespace QXServerLink;

// The login record's layout is fixed at 16 bytes.
static_assert(sizeof(QXRecordServerLoginEvent) == 16);

namespace {

#if MERVANE_TALK_BUILD
// The talk build's older numbers: SET with Data 10, RUN 18, END 19, DELETE 11; its RUN record
// carries the "--" entry of that build's type table.
constexpr Events kEvents{0, 1, 10, 18, 19, 11, 0, 0};
constexpr uint32_t kRunTypeCode = 10;
#else
constexpr Events kEvents = kRecordServerEvents;
constexpr uint32_t kRunTypeCode = kRecordRunTypeCode;
#endif

// Allocated once and never destroyed, so links destroyed late can still lock it.
OSMutex& currentMutex() {
  static OSMutex* mutex = new OSMutex;
  return *mutex;
}

QXRecordServerSession* current = nullptr;  // guarded by currentMutex()

}  // namespace

OSRefRegistry* QXRecordServerSession::table() {
  static OSRefRegistry* registry = new OSRefRegistry(kTableBuckets);
  return registry;
}

int QXRecordServerSession::create(const char* host, uint16_t port, uint16_t id,
                                  const char* name) {
  // Refused before anything is torn down, so the old link stays current when the host or name is
  // bad.
  if (!isDottedIPv4(host) || !isHeaderValue(name)) return -1;
  OSMutexLocker lock(&currentMutex());
  // The old link is killed through the table by its handle, under the mutex, so two concurrent
  // create calls cannot both leave a link current. The old link's destructor then finds that
  // current no longer points at it.
  if (current != nullptr) killByHandle(table(), current->handle());
  current = new QXRecordServerSession(id, name);
  current->connect(host, port);
  return 0;
}

uint32_t QXRecordServerSession::currentHandle() {
  OSMutexLocker lock(&currentMutex());
  return current != nullptr ? current->handle() : 0;
}

QXRecordServerSession::QXRecordServerSession(uint16_t id, const char* name)
    : QXServerSession(table()) {
  SetName("QXRecordServerSession");
  // The id is stored as decimal text for the login, and snprintf cuts a name too long for name_.
  std::snprintf(id_, sizeof id_, "%u", static_cast<unsigned>(id));
  std::snprintf(name_, sizeof name_, "%s", name);
}

QXRecordServerSession::~QXRecordServerSession() {
  // A newer link may be current by now: only this link's own pointer is cleared.
  OSMutexLocker lock(&currentMutex());
  if (current == this) current = nullptr;
}

int QXRecordServerSession::sendSet(const char* body, const char* data) {
  // Each sender builds its request inside the queueMessage callback and wakes the link with
  // TaskEvent::Read.
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildSetData(StrPtrLen(data), StrPtrLen(body));
  });
}

int QXRecordServerSession::sendEnd(const char* data, int32_t mission) {
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& w) { w.buildEndMission(StrPtrLen(data), mission); });
}

int QXRecordServerSession::sendBroadcast(const TermBroadcastInfo& info) {
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) { w.buildBroadcast(info); });
}

int QXRecordServerSession::sendReplyMission(const char* cseq, const char* mission) {
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.replyOkMission(StrPtrLen(cseq), StrPtrLen(mission));
  });
}

int QXRecordServerSession::sendSetMission(const char* data, const char* text) {
  return queueMessage(TaskEvent::Read, [&](TLXRequestWriter& w) {
    w.buildSetDataMissionOption(StrPtrLen(data), StrPtrLen(text), StrPtrLen(text));
  });
}

int QXRecordServerSession::replyOk(const char* cseq) { return sendOk(StrPtrLen(cseq)); }

int QXRecordServerSession::replyError(const char* cseq) { return sendError(StrPtrLen(cseq)); }

#if !MERVANE_TALK_BUILD
void QXRecordServerSession::clientDisconneted() {
  // The loss is reported only when takeLossToReport returns true.
  if (takeLossToReport()) onLinkLost();
}
#endif

void QXRecordServerSession::buildLogin(TLXRequestWriter& writer) {
  writer.buildLogin(StrPtrLen(id_), StrPtrLen(name_));
}

void QXRecordServerSession::onLinkLost() {
  // Tells QXMsgNotify that the link with this handle is gone.
  QXMsgNotify::instance()->notifyDisconnect(kRecordServerKind, handle());
}

void QXRecordServerSession::onReplyOk(const StrPtrLen*) {
  uint16_t kind = 0;
  // Only a reply whose pending entry is a login changes state; a reply to any other request, or
  // one with no pending entry, is consumed without effect.
  if (takeReplyPending(&kind) != 0 || kind != kLoginPending) return;
  setOnline();
  auto* record = new QXRecordServerLoginEvent();
  record->kind = kRecordServerKind;
  record->event = kEvents.loggedIn;
  record->link = handle();
  tlx_postMessage(record, &tlxDeleteRecord<QXRecordServerLoginEvent>);
}

void QXRecordServerSession::onReplyError() {
  uint16_t kind = 0;
  // The pending entry is removed and its kind is ignored.
  takeReplyPending(&kind);
}

void QXRecordServerSession::onSetData(const StrPtrLen* body) {
  QXMsgNotify::instance()->notifyDataBody(kRecordServerKind, kEvents.setData, handle(),
                                          request(), body);
}

void QXRecordServerSession::onRun(const StrPtrLen*) {
  // Unlike the other records, RUN is posted with 0 in place of the handle and carries the build's
  // run type code.
  QXMsgNotify::instance()->notifyDataOption(kRecordServerKind, kEvents.run, 0, kRunTypeCode,
                                            request());
}

void QXRecordServerSession::onEnd() {
  QXMsgNotify::instance()->notifyMissionAs(kRecordServerKind, kEvents.end, handle(), request());
}

void QXRecordServerSession::onDelete() {
#if !MERVANE_TALK_BUILD
  // Checked at compile time in the non-talk build, because notifyOption takes no event code.
  static_assert(kEvents.remove == 13, "notifyOption posts event 13");
#endif
  QXMsgNotify::instance()->notifyOption(kRecordServerKind, request());
}
