/*
 * Runs the outgoing link that logs in with server, id and name texts and then passes the peer's
 * requests to the host as bus records under kCascadeClientKind. create checks the host and name,
 * and keeps at most one current link under currentMutex; sessions live in table() and are stopped
 * by handle. An OK reply to the pending LOGIN marks the link online and posts the reply body; SET
 * data, RUN, END, DELETE and status SETs become notifications, and a lost link is reported as a
 * disconnect.
 */
#include "Mervane/Core/QXCascadeClientSession.h"

#include <cstdio>
#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/OSMutex.h"

using namespace QXServerLink;

namespace {

// The talk build numbers the kind-6 events the older way.
#if MERVANE_TALK_BUILD
constexpr Events kEvents{0, 1, 10, 18, 19, 17, 12, 13};
#else
constexpr Events kEvents = kCascadeClientEvents;
#endif

OSMutex& currentMutex() {
  // Never deleted, so the mutex stays usable however late a link's destructor runs.
  static OSMutex* mutex = new OSMutex;
  return *mutex;
}

QXCascadeClientSession* current = nullptr;  // guarded by currentMutex()

}  // namespace

OSRefRegistry* QXCascadeClientSession::table() {
  // Also never deleted, for the same reason as the mutex above.
  static OSRefRegistry* registry = new OSRefRegistry(kTableBuckets);
  return registry;
}

uint32_t QXCascadeClientSession::create(const char* host, uint16_t port, uint16_t server,
                                        uint16_t id, const char* name) {
  // 0 reports a refused host or name; currentHandle gives the same 0 when no link is current.
  if (!isDottedIPv4(host) || !isHeaderValue(name)) return 0;
  OSMutexLocker lock(&currentMutex());
  if (current != nullptr) {
    // Outside the talk build the live link stays and its handle is returned; the new arguments are
    // ignored and nothing connects.
    if (!MERVANE_TALK_BUILD) return current->handle();
    // The talk build replaces the live link.
    killByHandle(table(), current->handle());
    current = nullptr;
  }
  // Created, connected and published as current all under the mutex, so two concurrent calls
  // cannot both leave a link current.
  auto* link = new QXCascadeClientSession(server, id, name);
  link->connect(host, port);
  current = link;
  return link->handle();
}

int QXCascadeClientSession::stop(uint32_t handle) {
  // The kill comes first; current is cleared only when it is this handle, so stopping an older
  // link leaves a newer one current.
  const int result = killByHandle(table(), handle);
  OSMutexLocker lock(&currentMutex());
  if (current != nullptr && current->handle() == handle) current = nullptr;
  return result;
}

uint32_t QXCascadeClientSession::currentHandle() {
  OSMutexLocker lock(&currentMutex());
  return current != nullptr ? current->handle() : 0;
}

QXCascadeClientSession::QXCascadeClientSession(uint16_t server, uint16_t id, const char* name)
    : QXServerSession(table()) {
  SetName("QXCascadeClientSession");
  // Server and id are kept as decimal text, e.g. 7 becomes "7"; a longer name is cut to fit name_.
  std::snprintf(server_, sizeof server_, "%u", static_cast<unsigned>(server));
  std::snprintf(id_, sizeof id_, "%u", static_cast<unsigned>(id));
  std::snprintf(name_, sizeof name_, "%s", name);
}

QXCascadeClientSession::~QXCascadeClientSession() {
  TLX_LOG(TLXLogger::kDebug, "QXCascadeClientSession::~QXCascadeClientSession", "killing %p\n",
          static_cast<void*>(this));
  // A newer link may be current by now: only this link's own pointer is cleared.
  OSMutexLocker lock(&currentMutex());
  if (current == this) current = nullptr;
}

int QXCascadeClientSession::sendSet(const char* data, const char* body) {
  // Each sender queues its message with the wake event and returns queueMessage's result.
  return queueMessage(kWakeEvent, [&](TLXRequestWriter& w) {
    w.buildSetData(StrPtrLen(data), StrPtrLen(body));
  });
}

int QXCascadeClientSession::sendDelete(uint32_t typeIndex, const char* id) {
  return queueMessage(kWakeEvent, [&](TLXRequestWriter& w) {
    w.buildDeleteTerminal(StrPtrLen(TLXProtocol::termTypeName(typeIndex)), StrPtrLen(id));
  });
}

int QXCascadeClientSession::replyOk(const char* cseq) { return sendOk(StrPtrLen(cseq)); }

int QXCascadeClientSession::replyError(const char* cseq) { return sendError(StrPtrLen(cseq)); }

void QXCascadeClientSession::buildLogin(TLXRequestWriter& writer) {
  writer.buildLoginWithServer(StrPtrLen(server_), StrPtrLen(id_), StrPtrLen(name_));
}

void QXCascadeClientSession::onLinkLost() {
  QXMsgNotify::instance()->notifyDisconnect(kCascadeClientKind, handle());
}

void QXCascadeClientSession::onReplyOk(const StrPtrLen* body) {
  uint16_t kind = 0;
  // Only a reply answering a pending LOGIN counts; a nonzero result or another pending kind is
  // ignored.
  if (takeReplyPending(&kind) != 0 || kind != kLoginPending) return;
  setOnline();
  const uint32_t length = body != nullptr ? body->Len : 0;
  QXTextRecord* record = QXMsgNotify::allocTextRecord(length);
  record->kind = kCascadeClientKind;
  record->event = kEvents.loggedIn;
  record->source = handle();
  if (length != 0) {
    std::memcpy(record->text, body->Ptr, length);
  } else {
    // An empty or missing body posts a null text with length 0.
    record->text = nullptr;
  }
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
}

void QXCascadeClientSession::onReplyError() {
  uint16_t kind = 0;
  // The talk link keeps repeating its LOGIN instead.
  if (takeReplyPending(&kind) == 0 && kind == kLoginPending && !MERVANE_TALK_BUILD) {
    // A refused LOGIN drops the connection at once.
    disconnectNow();
  }
}

void QXCascadeClientSession::onSetData(const StrPtrLen* body) {
  QXMsgNotify::instance()->notifyDataBody(kCascadeClientKind, kEvents.setData, handle(),
                                          request(), body);
}

void QXCascadeClientSession::onRun(const StrPtrLen* body) {
  QXMsgNotify::instance()->notifyDataBody(kCascadeClientKind, kEvents.run, handle(), request(),
                                          body);
}

void QXCascadeClientSession::onEnd() {
  QXMsgNotify::instance()->notifyMissionAs(kCascadeClientKind, kEvents.end, handle(), request());
}

void QXCascadeClientSession::onDelete() {
  QXMsgNotify::instance()->notifyTerminalAs(kCascadeClientKind, kEvents.remove, handle(), request());
}

void QXCascadeClientSession::onSet() {
  TLXRequest& req = request();
  // A SET without an Id is answered with an error and posts nothing.
  if (req.getId() == 0) {
    req.sendError();
    return;
  }
  // Volume and power are posted independently, so one SET yields two, one or no records.
  if (req.getVolume() != TLXRequest::kNoVolume) {
    QXMsgNotify::instance()->notifyVolume(kCascadeClientKind, kEvents.volume, handle(), req);
  }
  if (req.getPower() != TLXRequest::kNoPower) {
    QXMsgNotify::instance()->notifyPower(kCascadeClientKind, kEvents.power, handle(), req);
  }
}
