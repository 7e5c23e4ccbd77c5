#include "Mervane/Core/QXBroadcastTermCtrlSession.h"

#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TermCtrlEvents.h"
#include "runtime/OSAssert.h"

namespace {

constexpr const char* kRequestFunction = "QXBroadcastTermCtrlSession::postProcessingRequest";
// Unregister's holder count that never waits.
constexpr uint32_t kWithAnyHolders = UINT32_MAX;

// Event codes of the console's records; the talk build numbers them differently.
struct ConsoleEvents {
  uint16_t login, volume, get, set, run, end;
};
#if MERVANE_TALK_BUILD
constexpr ConsoleEvents kEvents{1, 12, 8, 10, 18, 19};
#else
constexpr ConsoleEvents kEvents{1, 14, 10, 12, 20, 21};
#endif

// The forwarding event of a console request, or 0 when the console may not send it.
uint16_t forwardEvent(uint32_t method) {
  switch (method) {
    case kTLXMethodGet: return kEvents.get;
    case kTLXMethodSet: return kEvents.set;
    case kTLXMethodRun: return kEvents.run;
    case kTLXMethodEnd: return kEvents.end;
    default: return 0;
  }
}

void copyText(const StrPtrLen& text, char* dest) {
  if (text.Len != 0) std::memcpy(dest, text.Ptr, text.Len);
  dest[text.Len] = '\0';
}

}  // namespace

QXBroadcastTermCtrlSession::QXBroadcastTermCtrlSession(QXCtrlFamily* family)
    : QXTermCtrlSession(family, kRequestBufferSize),
      consoleKey_(reinterpret_cast<char*>(&consoleKeyId_), sizeof consoleKeyId_) {
  SetName("QXBroadcastTermCtrlSession");
}

QXBroadcastTermCtrlSession::~QXBroadcastTermCtrlSession() {
  ctrlFamily()->table()->Unregister(&consoleRef_);
}

bool QXBroadcastTermCtrlSession::isValidType(uint32_t typeCode) {
  return isTypeNamed(typeCode, "BROADCAST");
}

void QXBroadcastTermCtrlSession::login() {
  TLXRequest& req = request();
  if (loginAccepted()) {
    TLX_LOG(TLXLogger::kDebug, kRequestFunction, "TermCtrlSession client:%d already login\r\n",
            static_cast<int>(terminalId()));
    req.sendError();
    return;
  }
  const uint32_t id = req.getId();
  if (id == 0) {
    TLX_LOG(TLXLogger::kDebug, kRequestFunction, "TermCtrlSession client id error:%d\r\n", 0);
    return;
  }
  // The type is checked before registering, so that a refused console never holds the id.
  if (!isValidType(req.getTypeCode()) || !registerConsole(id)) {
    req.sendError();
    TLX_LOG(TLXLogger::kDebug, kRequestFunction, "TermCtrlSession client:%d duplicate\r\n",
            static_cast<int>(id));
    Signal(TaskEvent::Kill);
    return;
  }
  req.sendOk();
}

bool QXBroadcastTermCtrlSession::registerConsole(uint32_t id) {
  const TLXRequest& req = request();
  OSRefRegistry* table = ctrlFamily()->table();
  // Under the table's lock, like the logout in clientDisconneted: a console that leaves
  // posts its logout before a newcomer with its id can post a login.
  OSMutexLocker locked(table->GetMutex());
  consoleKeyId_ = id;
  consoleRef_.Set(consoleKey_, static_cast<QXTermCtrlSession*>(this));
  if (table->Register(&consoleRef_) != 0) return false;
  markLoggedIn(id, req.getTypeCode());
  TLX_LOG(TLXLogger::kDebug, kRequestFunction, "TermCtrlSession client:%d connected\r\n",
          static_cast<int>(id));
  auto* event = new BroadcastConsoleLoginEvent();
  event->kind = kKind;
  event->event = kEvents.login;
  event->typeCode = req.getTypeCode();
  event->terminalId = id;
  copySlice(req.getUser(), event->user, BroadcastConsoleLoginEvent::kTextSize);
  copySlice(req.getPasswd(), event->password, BroadcastConsoleLoginEvent::kTextSize);
  tlx_postMessage(event, &deleteConsoleLoginEvent);
  return true;
}

void QXBroadcastTermCtrlSession::clientDisconneted() {
  OSRefRegistry* table = ctrlFamily()->table();
  OSMutexLocker locked(table->GetMutex());
  // Out of the table before the logout is seen; calls that hold the entry still finish and
  // the destructor waits for them.
  table->Unregister(&consoleRef_, kWithAnyHolders);
  QXTermCtrlSession::clientDisconneted();
}

void QXBroadcastTermCtrlSession::handleRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  const uint32_t method = req.getMethod();
  if (method == kTLXMethodSet && !req.carried(kTLXHeaderData)) {
    onStatusReport();
    return;
  }
  if (forwardEvent(method) != 0) {
    forward(body);
    return;
  }
  req.sendError();
}

void QXBroadcastTermCtrlSession::forward(const StrPtrLen* body) {
  TLXRequest& req = request();
  const StrPtrLen bodyText = body != nullptr ? *body : StrPtrLen();
  // The base session hands over exactly ContextLength body bytes.
  OS_ASSERT(req.getContentLength() == bodyText.Len);
  const StrPtrLen& data = req.getData();
  // The option goes to the host only when there is no body.
  const StrPtrLen option = bodyText.Len == 0 ? req.getOption() : StrPtrLen();
  QXTripleTextRecord* record =
      QXMsgNotify::allocTripleTextRecord(data.Len, bodyText.Len, option.Len);
  const uint32_t method = req.getMethod();
  record->kind = kKind;
  record->event = forwardEvent(method);
  record->typeCode = typeCode();
  record->terminalId = terminalId();
  copySlice(req.getCSeq(), record->cseq, kQXCSeqSize);
  record->value = method == kTLXMethodGet ? req.getId() : req.getMission();
  record->bodyLength = bodyText.Len;
  copyText(data, record->first);
  copyText(bodyText, record->second);
  copyText(option, record->third);
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
  req.reset();
}

void QXBroadcastTermCtrlSession::onStatusReport() {
  const TLXRequest& req = request();
  if (req.getVolume() == TLXRequest::kNoVolume) return;
  auto* event = new BroadcastConsoleVolumeEvent();
  event->kind = kKind;
  event->event = kEvents.volume;
  event->typeCode = typeCode();
  event->terminalId = terminalId();
  copySlice(req.getCSeq(), event->cseq, kQXCSeqSize);
  event->target = req.getId();
  event->volume = req.getVolume();
  tlx_postMessage(event, &tlxDeleteRecord<BroadcastConsoleVolumeEvent>);
}

int QXBroadcastTermCtrlSession::setDataMission(const char* data, const char* mission,
                                               const char* option) {
  if (!isHeaderValue(data) || !isHeaderValue(mission) || !isHeaderValue(option)) return kRefused;
  return queueCommand([&](TLXRequestWriter& w) {
    w.buildSetDataMissionOption(StrPtrLen(data), StrPtrLen(mission), StrPtrLen(option));
  });
}
