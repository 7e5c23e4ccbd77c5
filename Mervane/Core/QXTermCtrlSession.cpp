/*
 * Carries one terminal's control connection. postProcessingRequest lets LOGIN, ONLINE and
 * responses through at once and passes everything else to handleRequest only while terminalId_ is
 * nonzero. A LOGIN must pass the type check before ref_, keyed by keyId_, is registered in the
 * family's table; the default build evicts a holder of the same id, while the talk build kills the
 * holder and refuses the newcomer. Reports become kind-0 bus records, and each host command sender
 * checks its text, then queues one writer lambda.
 */
#include "Mervane/Core/QXTermCtrlSession.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXCtrlById.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TermCtrlEvents.h"
#include "Mervane/Core/TerminalLogoutEvent.h"
#include "runtime/OSAssert.h"

namespace {

constexpr const char* kRequestFunction = "QXTermCtrlSession::postProcessingRequest";
constexpr const char* kCloseFunction = "QXTermCtrlSession::clientDisconneted";
// Unregister's holder count that never waits.
constexpr uint32_t kWithAnyHolders = UINT32_MAX;
// The level of the session's own lines; the talk build writes them at INFO.
constexpr TLXLogger::Level kLineLevel = MERVANE_TALK_BUILD ? TLXLogger::kInfo : TLXLogger::kDebug;

// Event codes of the kind-0 records; the talk build numbers them differently.
struct EventCodes {
  uint16_t login, volume, power, extraHeaders;
  uint16_t get, add, set, remove, run, end, move, talkback;
};
#if MERVANE_TALK_BUILD
// Talk-build codes: a forwarded SET is event 10 here and 12 in the other build, while login (1)
// and extraHeaders (29) are the same in both.
constexpr EventCodes kEvents{1, 12, 13, 29, 8, 9, 10, 11, 18, 19, 21, 26};
#else
constexpr EventCodes kEvents{1, 14, 15, 29, 10, 11, 12, 13, 20, 21, 23, 25};
#endif

// The forwarding event of a method the terminal may send to its host, or 0.
uint16_t forwardEvent(uint32_t method) {
  // A nonzero result both selects forwarding in handleRequest and becomes the event number of the
  // forwarded record; any other method gives 0, which handleRequest answers with an error.
  switch (method) {
    case kTLXMethodGet: return kEvents.get;
    case kTLXMethodAdd: return kEvents.add;
    case kTLXMethodSet: return kEvents.set;
    case kTLXMethodDelete: return kEvents.remove;
    case kTLXMethodRun: return kEvents.run;
    case kTLXMethodEnd: return kEvents.end;
    case kTLXMethodMove: return kEvents.move;
    case kTLXMethodTalkback: return kEvents.talkback;
    default: return 0;
  }
}

// "a.b.c.d:port" of a session's peer.
struct PeerText {
  explicit PeerText(const QXClientSession& session) {
    const uint32_t a = session.getRemoteAddr();
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", a >> 24, (a >> 16) & 0xFF,
                  (a >> 8) & 0xFF, a & 0xFF, static_cast<unsigned>(session.getRemotePort()));
  }
  char text[24];
};

bool isBroadcastInfoSafe(const TermBroadcastInfo* info) {
  // A null info is refused; otherwise server and multicast must each pass isHeaderValue over their
  // whole arrays.
  return info != nullptr && QXTermCtrlSession::isHeaderValue(info->server, sizeof info->server) &&
         QXTermCtrlSession::isHeaderValue(info->multicast, sizeof info->multicast);
}

}  // namespace

QXTermCtrlSession::QXTermCtrlSession(QXCtrlFamily* family, uint32_t bufferSize)
    : QXClientSession(bufferSize, family->sessionTimeoutMs()),
      family_(family),
      key_(reinterpret_cast<char*>(&keyId_), sizeof keyId_) {
  SetName("QXTermCtrlSession");
}

QXTermCtrlSession::~QXTermCtrlSession() { family_->table()->Unregister(&ref_); }

void QXTermCtrlSession::postProcessingRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  switch (req.getMethod()) {
    // These are handled before the login check, so a terminal is answered ONLINE even before it
    // has an id.
    case kTLXMethodLogin:
      login();
      return;
    case kTLXMethodOnline:
      req.sendOk();
      return;
    case kTLXMethodResponse:
      return;
    default:
      break;
  }
  // terminalId_ is 0 before an accepted LOGIN, after evict zeroed it, and after clientDisconneted.
  if (terminalId_.load() == 0) {
    // Not logged in (or evicted): nobody could answer what it would post.
    const PeerText peer(*this);
    TLX_LOG(TLXLogger::kWarn, kRequestFunction,
            "TermCtrlSession request refused: not logged in, peer %s\r\n", peer.text);
    req.sendError();
    return;
  }
  handleRequest(body);
}

void QXTermCtrlSession::login() {
  TLXRequest& req = request();
  const PeerText peer(*this);
  // loginAccepted_ is never cleared, so any second LOGIN on this connection gets an error.
  if (loginAccepted_) {
    TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client:%d already login\r\n",
            static_cast<int>(terminalId_.load()));
    TLX_LOG(TLXLogger::kWarn, kRequestFunction,
            "TermCtrlSession login refused: already logged in, peer %s\r\n", peer.text);
    req.sendError();
    return;
  }
  const uint32_t id = req.getId();
  // Id 0 is the not-logged-in value of terminalId_, so it cannot be registered; this LOGIN gets no
  // reply at all.
  if (id == 0) {
    TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client id error:%d\r\n", 0);
    TLX_LOG(TLXLogger::kWarn, kRequestFunction,
            "TermCtrlSession login ignored: no terminal id, peer %s\r\n", peer.text);
    return;
  }
  // The type is checked before the id is looked at, so that a refused LOGIN never touches
  // the terminal registered under that id.
  if (!isValidType(req.getTypeCode())) {
    TLX_LOG(TLXLogger::kWarn, kRequestFunction,
            "TermCtrlSession login refused: id %u, type code %u not accepted, peer %s\r\n", id,
            req.getTypeCode(), peer.text);
#if MERVANE_TALK_BUILD
    TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client:%d duplicate\r\n",
            static_cast<int>(id));
    req.sendError();
#endif
    // Only the talk build answers a refused type before the kill; the other build closes without
    // any reply.
    Signal(TaskEvent::Kill);
    return;
  }
#if MERVANE_TALK_BUILD
  // The talk build refuses a LOGIN whose id is taken and kills the holder; the default build
  // evicts the holder and accepts the newcomer.
  if (!registerOrKillHolder(id, req.getTypeCode())) {
    req.sendError();
    return;
  }
#else
  registerEvicting(id, req.getTypeCode());
#endif
  req.sendOk();
}

#if MERVANE_TALK_BUILD
bool QXTermCtrlSession::registerOrKillHolder(uint32_t id, uint32_t typeCode) {
  // Register returning 0 means ref_ went in. On failure keyId_ and ref_ are set but not
  // registered, and terminalId_ stays 0 with loginAccepted_ false, so requests are refused until a
  // later LOGIN succeeds.
  OSRefRegistry* table = family_->table();
  {
    // Under the table's lock, like the logout in clientDisconneted.
    OSMutexLocker locked(table->GetMutex());
    keyId_ = id;
    ref_.Set(key_, this);
    if (table->Register(&ref_) == 0) {
      markLoggedIn(id, typeCode);
      TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client:%d connected\r\n",
              static_cast<int>(id));
      postLogin(id, typeCode);
      return true;
    }
  }
  // The id is taken: the registered session is ended and this one stays unregistered with
  // id 0, free to log in again.
  TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client:%d duplicate\r\n",
          static_cast<int>(id));
  const PeerText newer(*this);
  TLX_LOG(TLXLogger::kWarn, kRequestFunction,
          "TermCtrlSession client:%u ended by a duplicate login from peer %s\r\n", id,
          newer.text);
  ctrlKillById(table, id);
  return false;
}
#endif

void QXTermCtrlSession::postLogin(uint32_t id, uint32_t typeCode) {
  // Kind 0 with the build's login code, carrying the accepted type and id; tlx_postMessage
  // receives the deleter matching the record's type.
  auto* event = new TermCtrlLoginEvent();
  event->kind = kKind;
  event->event = kEvents.login;
  event->typeCode = typeCode;
  event->terminalId = id;
  tlx_postMessage(event, &tlxDeleteRecord<TermCtrlLoginEvent>);
}

void QXTermCtrlSession::registerEvicting(uint32_t id, uint32_t typeCode) {
  OSRefRegistry* table = family_->table();
  // loginMutex serializes the family's logins, so two LOGINs for one id cannot run the eviction
  // loop together; it is taken before the table mutex on every pass.
  std::lock_guard<std::mutex> serial(family_->loginMutex());
  keyId_ = id;
  ref_.Set(key_, this);
  // Each pass either registers ref_ and returns, or evicts the holder RegisterOrResolve found and
  // waits for its entry to leave the table before trying again.
  for (;;) {
    OSRef* other;
    {
      // Under the table's lock, like the logout in clientDisconneted: an evicted session's
      // logout comes either before this login, naming the id, or after it, naming 0.
      OSMutexLocker locked(table->GetMutex());
      // nullptr means ref_ is now in the table; otherwise other is the current holder, returned
      // with a reference that this loop releases.
      other = table->RegisterOrResolve(&ref_);
      if (other == nullptr) {
        // Set under the table lock, so this session's own clientDisconneted, which takes that
        // lock, reads either 0 from before registration or the stored id.
        typeCode_ = typeCode;
        terminalId_.store(id);
        loginAccepted_ = true;
        TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client:%d connected\r\n",
                static_cast<int>(id));
        postLogin(id, typeCode);
        return;
      }
      evict(static_cast<QXTermCtrlSession*>(other->GetObject()));
    }
    // Removed while this reference is held, so the evicted session cannot be deleted in
    // between; the wait is only for host calls still holding it.
    table->Unregister(other, 1);
    table->Release(other);
  }
}

void QXTermCtrlSession::evict(QXTermCtrlSession* other) {
  // exchange(0) clears the older session's id in one step: its later requests are refused, and its
  // logout names 0 rather than the id this session now holds.
  other->terminalId_.exchange(0);
  TLX_LOG(kLineLevel, kRequestFunction, "TermCtrlSession client:%d duplicate\r\n",
          static_cast<int>(keyId_));
  // The protocol carries no credential: this line is the record of who took an id over.
  const PeerText newer(*this);
  const PeerText older(*other);
  TLX_LOG(TLXLogger::kWarn, kRequestFunction,
          "TermCtrlSession client:%u taken over: peer %s evicts peer %s\r\n", keyId_,
          newer.text, older.text);
  other->Signal(TaskEvent::Kill);
}

void QXTermCtrlSession::markLoggedIn(uint32_t id, uint32_t typeCode) {
  // The same three assignments as a successful pass of registerEvicting, for families that
  // register the session themselves.
  typeCode_ = typeCode;
  terminalId_.store(id);
  loginAccepted_ = true;
}

bool QXTermCtrlSession::isValidType(uint32_t typeCode) {
  // "H01" is in the Flashdeck build's type table only.
  return isTypeNamed(typeCode, "01") || isTypeNamed(typeCode, "PR") ||
         isTypeNamed(typeCode, "IP") || isTypeNamed(typeCode, "H01");
}

bool QXTermCtrlSession::isTypeNamed(uint32_t typeCode, const char* name) {
  // An unknown code yields null and counts as no match.
  const char* tableName = TLXProtocol::termTypeName(typeCode);
  return tableName != nullptr && std::strcmp(tableName, name) == 0;
}

void QXTermCtrlSession::handleRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  const uint32_t method = req.getMethod();
  if (method == kTLXMethodResponse) return;
  // A SET carrying Data is forwarded to the host below; without Data it is a status report.
  if (method == kTLXMethodSet && !req.carried(kTLXHeaderData)) {
    onStatusReport();
    return;
  }
  if (forwardEvent(method) != 0) {
    forwardRequest(body);
    return;
  }
  req.sendError();
}

void QXTermCtrlSession::forwardRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  // The base session hands over exactly ContextLength body bytes.
  OS_ASSERT(req.getContentLength() == (body != nullptr ? body->Len : 0));
  QXMsgNotify* notify = QXMsgNotify::instance();
  // Without a QXMsgNotify instance the request is dropped and no reply is sent.
  if (notify == nullptr) return;
  // The host gets kind 0, the method's forward event, this terminal's id and type, and the parsed
  // request.
  notify->notifyDataOption(kKind, forwardEvent(req.getMethod()), terminalId_.load(), typeCode_,
                           req);
}

void QXTermCtrlSession::onStatusReport() {
  TLXRequest& req = request();
  // One SET may carry both values; volume is posted before power. No OK is sent here in either
  // build.
  const bool volume = req.getVolume() != TLXRequest::kNoVolume;
  const bool power = req.getPower() != TLXRequest::kNoPower;
  if (volume) postStatus(kEvents.volume, req.getVolume());
  if (power) postStatus(kEvents.power, req.getPower());
#if MERVANE_TALK_BUILD
  if (!volume && !power) req.sendError();
#else
  // Unknown headers are posted as one more record, whether or not volume or power came with them.
  if (!req.getExtraHeaders().headers.empty()) {
    auto* event = new TermCtrlExtraHeadersEvent();
    event->kind = kKind;
    event->event = kEvents.extraHeaders;
    event->typeCode = typeCode_;
    event->terminalId = terminalId_.load();
    // The CSeq is copied into a fixed kQXCSeqSize field, so the record does not point into the
    // request.
    copySlice(req.getCSeq(), event->cseq, kQXCSeqSize);
    event->extra = req.getExtraHeaders();
    tlx_postMessage(event, &tlxDeleteRecord<TermCtrlExtraHeadersEvent>);
  }
#endif
}

// Posts one kind-0 status record with the current request's CSeq and this terminal's type and id;
// value is the reported volume or power.
void QXTermCtrlSession::postStatus(uint16_t event, uint16_t value) {
  auto* record = new TermCtrlStatusEvent();
  record->kind = kKind;
  record->event = event;
  record->typeCode = typeCode_;
  record->terminalId = terminalId_.load();
  copySlice(request().getCSeq(), record->cseq, kQXCSeqSize);
  record->value = value;
  tlx_postMessage(record, &tlxDeleteRecord<TermCtrlStatusEvent>);
}

void QXTermCtrlSession::clientDisconneted() {
  // Taking the id and posting the logout under the table's lock orders them against a
  // newer session's eviction and login (registerEvicting).
  OSRefRegistry* table = family_->table();
  OSMutexLocker locked(table->GetMutex());
  // Out of the table before the logout is seen, so that a host acting on it gets -5. Calls
  // that hold the entry still finish; the destructor waits for them.
  table->Unregister(&ref_, kWithAnyHolders);
  // exchange(0) reads and clears in one step: if evict cleared the id first, the logout names 0
  // and leaves the id's new session alone.
  const uint32_t id = terminalId_.exchange(0);
  TLX_LOG(kLineLevel, kCloseFunction, "TermCtrlSession client:%d disconnect\r\n",
          static_cast<int>(id));
  auto* event = new TerminalLogoutEvent;
  event->typeCode = typeCode_;
  event->terminalId = id;
  tlx_postMessage(event, &tlxDeleteRecord<TerminalLogoutEvent>);
}

// ---- Command senders ----

int QXTermCtrlSession::setVolume(uint8_t volume) {
  // Each sender hands queueCommand a lambda that fills a TLXRequestWriter; arguments and locals
  // are captured by reference.
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetVolume(volume); });
}

int QXTermCtrlSession::setVolumeLock(uint8_t volume, uint8_t lock) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetVolumeLock(volume, lock); });
}

int QXTermCtrlSession::setPower(uint16_t power) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetPower(power); });
}

int QXTermCtrlSession::setBCast(uint16_t value) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetBCast(value); });
}

int QXTermCtrlSession::setForce(uint8_t value) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetForce(value); });
}

#if !MERVANE_TALK_BUILD
int QXTermCtrlSession::setMainPower(uint8_t value) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetMainPower(value); });
}

int QXTermCtrlSession::setRelay(uint8_t value) {
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetRelay(value); });
}
#endif

int QXTermCtrlSession::startBroadcast(const TermBroadcastInfo* info) {
  // Refused, with nothing queued, when info is null or server or multicast fails isHeaderValue.
  if (!isBroadcastInfoSafe(info)) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) { w.buildBroadcast(*info); });
}

int QXTermCtrlSession::stopBroadcast() {
  TermBroadcastInfo stop{};
  stop.format = kTLXFormatCount;  // no Format header
  return queueCommand([&](TLXRequestWriter& w) { w.buildBroadcast(stop); });
}

int QXTermCtrlSession::startCapture(const TermCaptureInfo* info) {
  if (info == nullptr || !isHeaderValue(info->server, sizeof info->server)) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) { w.buildCapture(*info); });
}

int QXTermCtrlSession::stopCapture(const TermCaptureInfo* info) {
  if (info == nullptr) return kRefused;
  // Only the channel of info is kept; every other field of the stop message is zeroed.
  TermCaptureInfo stop{};
  stop.channel = info->channel;
  return queueCommand([&](TLXRequestWriter& w) { w.buildCapture(stop); });
}

int QXTermCtrlSession::startPlay(const TermBroadcastInfo* info) {
  if (info == nullptr || !isHeaderValue(info->server, sizeof info->server)) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) { w.buildPlay(*info); });
}

int QXTermCtrlSession::stopPlay() {
  const TermBroadcastInfo stop{};
  return queueCommand([&](TLXRequestWriter& w) { w.buildPlay(stop); });
}

int QXTermCtrlSession::sendGet(const char* option) {
  // A null option is passed on unchecked and builds a GET without Option; a non-null one must pass
  // isHeaderValue.
  if (option == nullptr) {
    return queueCommand([](TLXRequestWriter& w) { w.buildGetOption(nullptr); });
  }
  if (!isHeaderValue(option)) return kRefused;
  const StrPtrLen text(option);
  return queueCommand([&](TLXRequestWriter& w) { w.buildGetOption(&text); });
}

int QXTermCtrlSession::setBody(const char* body) {
  // Only null is refused: the body is not checked for CR or LF.
  if (body == nullptr) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) { w.buildSetBody(StrPtrLen(body)); });
}

int QXTermCtrlSession::setDataOption(const char* data, const char* option) {
  if (!isHeaderValue(data) || !isHeaderValue(option)) return kRefused;
  return queueCommand(
      [&](TLXRequestWriter& w) { w.buildSetDataOption(StrPtrLen(data), StrPtrLen(option)); });
}

int QXTermCtrlSession::setDataRaw(const char* data, const char* rawText) {
  // data must pass isHeaderValue; rawText is only checked for null and goes out unchanged.
  if (!isHeaderValue(data) || rawText == nullptr) return kRefused;
  return queueCommand(
      [&](TLXRequestWriter& w) { w.buildSetDataRaw(StrPtrLen(data), StrPtrLen(rawText)); });
}

int QXTermCtrlSession::replyOk(const char* cseq) {
  // Uses sendOk rather than queueCommand; cseq must pass isHeaderValue because it is echoed in a
  // header.
  if (!isHeaderValue(cseq)) return kRefused;
  return sendOk(StrPtrLen(cseq));
}

int QXTermCtrlSession::replyError(const char* cseq) {
  if (!isHeaderValue(cseq)) return kRefused;
  return sendError(StrPtrLen(cseq));
}

int QXTermCtrlSession::replyMission(const char* cseq, const char* mission) {
  if (!isHeaderValue(cseq) || !isHeaderValue(mission)) return kRefused;
  return queueCommand(
      [&](TLXRequestWriter& w) { w.replyOkMission(StrPtrLen(cseq), StrPtrLen(mission)); });
}

int QXTermCtrlSession::replyMissionOption(const char* cseq, const char* mission,
                                          const char* option) {
  if (!isHeaderValue(cseq) || !isHeaderValue(mission) || !isHeaderValue(option)) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) {
    w.replyOkMissionOption(StrPtrLen(cseq), StrPtrLen(mission), StrPtrLen(option));
  });
}

int QXTermCtrlSession::replyBody(const char* cseq, const char* body) {
  if (!isHeaderValue(cseq) || body == nullptr) return kRefused;
  return queueCommand(
      [&](TLXRequestWriter& w) { w.replyOkBody(StrPtrLen(cseq), StrPtrLen(body)); });
}

int QXTermCtrlSession::replyDataOption(const char* cseq, const char* data, const char* option) {
  if (!isHeaderValue(cseq) || !isHeaderValue(data) || !isHeaderValue(option)) return kRefused;
  // optionText is passed by address, so it is kept as a named local that the lambda captures by
  // reference.
  const StrPtrLen optionText(option);
  return queueCommand([&](TLXRequestWriter& w) {
    w.replyOkDataOption(StrPtrLen(cseq), StrPtrLen(data), &optionText);
  });
}

int QXTermCtrlSession::replyDataRaw(const char* cseq, const char* data, const char* rawText) {
  if (!isHeaderValue(cseq) || !isHeaderValue(data) || rawText == nullptr) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) {
    w.replyOkDataRaw(StrPtrLen(cseq), StrPtrLen(data), StrPtrLen(rawText));
  });
}

int QXTermCtrlSession::sendRequest(const char* method, const char* rawText) {
  // Both go straight to sendRaw rather than queueCommand; only method is checked for CR and LF.
  if (!isHeaderValue(method) || rawText == nullptr) return kRefused;
  return sendRaw(method, rawText);
}
