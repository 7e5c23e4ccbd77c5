#include "Mervane/Core/QXRecordServerSession.h"

#include <cstdio>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/OSMutex.h"

using namespace QXServerLink;

static_assert(sizeof(QXRecordServerLoginEvent) == 16);

namespace {

constexpr Events kEvents = kRecordServerEvents;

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
  if (!isDottedIPv4(host) || !isHeaderValue(name)) return -1;
  OSMutexLocker lock(&currentMutex());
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
  std::snprintf(id_, sizeof id_, "%u", static_cast<unsigned>(id));
  std::snprintf(name_, sizeof name_, "%s", name);
}

QXRecordServerSession::~QXRecordServerSession() {
  // A newer link may be current by now: only this link's own pointer is cleared.
  OSMutexLocker lock(&currentMutex());
  if (current == this) current = nullptr;
}

int QXRecordServerSession::sendSet(const char* body, const char* data) {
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

void QXRecordServerSession::clientDisconneted() {
  if (takeLossToReport()) onLinkLost();
}

void QXRecordServerSession::buildLogin(TLXRequestWriter& writer) {
  writer.buildLogin(StrPtrLen(id_), StrPtrLen(name_));
}

void QXRecordServerSession::onLinkLost() {
  QXMsgNotify::instance()->notifyDisconnect(kRecordServerKind, handle());
}

void QXRecordServerSession::onReplyOk(const StrPtrLen*) {
  uint16_t kind = 0;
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
  takeReplyPending(&kind);
}

void QXRecordServerSession::onSetData(const StrPtrLen* body) {
  QXMsgNotify::instance()->notifyDataBody(kRecordServerKind, kEvents.setData, handle(),
                                          request(), body);
}

void QXRecordServerSession::onRun(const StrPtrLen*) {
  QXMsgNotify::instance()->notifyDataOption(kRecordServerKind, kEvents.run, 0,
                                            kRecordRunTypeCode, request());
}

void QXRecordServerSession::onEnd() {
  static_assert(kEvents.end == 21, "notifyMission posts END as event 21");
  QXMsgNotify::instance()->notifyMission(kRecordServerKind, handle(), request(), 0);
}

void QXRecordServerSession::onDelete() {
  static_assert(kEvents.remove == 13, "notifyOption posts event 13");
  QXMsgNotify::instance()->notifyOption(kRecordServerKind, request());
}
