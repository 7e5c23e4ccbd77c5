#include "Mervane/Core/QXUpdateTermSession.h"

#include <malloc.h>

#include <cstdio>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "Mervane/Core/TerminalLogoutEvent.h"

namespace {

constexpr const char* kLogFunction = "QXUpdateTermSession::postProcessingRequest";

// "a.b.c.d:port" of a host-order address and port.
struct PeerText {
  PeerText(uint32_t address, uint16_t port) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", address >> 24, (address >> 16) & 0xFF,
                  (address >> 8) & 0xFF, address & 0xFF, static_cast<unsigned>(port));
  }
  char text[24];
};

}  // namespace

std::atomic<uint32_t> QXUpdateTermSession::liveCount_{0};

QXUpdateTermSession::QXUpdateTermSession(int64_t timeoutMs)
    : QXClientSession(0, timeoutMs),
      key_(reinterpret_cast<char*>(&terminalId_), sizeof terminalId_) {
  SetName("QXUpdateTermSession");
  liveCount_.fetch_add(1);
}

QXUpdateTermSession::~QXUpdateTermSession() {
  registry()->Unregister(&ref_);
  // Sessions are made on the event thread and freed on task threads, so their memory is
  // spread over several arenas in pieces that free() alone does not give back. Once a
  // storm of terminals has gone, return it in one sweep.
  if (liveCount_.fetch_sub(1) == 1) {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }
}

OSRefRegistry* QXUpdateTermSession::registry() {
  // Used by sessions on any thread until the process ends, so it is never destroyed.
  static OSRefRegistry* const table = new OSRefRegistry(kRegistryBuckets);
  return table;
}

OSRef* QXUpdateTermSession::resolve(uint32_t terminalId) {
  StrPtrLen key(reinterpret_cast<char*>(&terminalId), sizeof terminalId);
  return registry()->Resolve(&key);
}

void QXUpdateTermSession::release(OSRef* ref) { registry()->Release(ref); }

std::optional<uint32_t> QXUpdateTermSession::peerAddressOf(uint32_t terminalId) {
  OSRef* ref = resolve(terminalId);
  if (ref == nullptr) return std::nullopt;
  uint32_t address = static_cast<QXUpdateTermSession*>(ref->GetObject())->getRemoteAddr();
  release(ref);
  return address;
}

int QXUpdateTermSession::sendUpdate(const StrPtrLen& type, const StrPtrLen& version) {
  return queueMessage(TaskEvent::Read,
                      [&](TLXRequestWriter& writer) { writer.buildUpdate(type, version); });
}

int QXUpdateTermSession::sendFinish() {
  return queueMessage(TaskEvent::Read, [](TLXRequestWriter& writer) { writer.buildFinish(); });
}

void QXUpdateTermSession::postProcessingRequest(const StrPtrLen* /*body*/) {
  switch (request().getMethod()) {
    case kTLXMethodLogin:
      login();
      break;
    case kTLXMethodOnline:
      request().sendOk();
      break;
    default:
      // The terminal's replies to UPDATE and FINISH (method 17) included: no answer.
      break;
  }
}

void QXUpdateTermSession::login() {
  TLXRequest& req = request();
  // The protocol carries no credential: these lines are the record of who logged in from
  // where, and of every refusal.
  const PeerText peer(getRemoteAddr(), getRemotePort());
  if (terminalId_ != 0) {
    TLX_LOG(TLXLogger::kWarn, kLogFunction,
            "UpdateTermSession login refused: already logged in as %u, peer %s\r\n",
            terminalId_, peer.text);
    req.sendError();
    return;
  }

  terminalId_ = req.getId();
  if (terminalId_ == 0) {
    TLX_LOG(TLXLogger::kWarn, kLogFunction,
            "UpdateTermSession login ignored: no terminal id, peer %s\r\n", peer.text);
    return;
  }

  ref_.Set(key_, this);
  if (registry()->Register(&ref_) != 0) {
    TLX_LOG(TLXLogger::kWarn, kLogFunction,
            "UpdateTermSession login refused: id %u already logged in, peer %s\r\n",
            terminalId_, peer.text);
    req.sendError();
    terminalId_ = 0;
    return;
  }

  typeCode_ = req.getTypeCode();
  // The request keeps `Ver` and `Type` from earlier messages; only this LOGIN's count.
  const bool carriedVersion = req.carried(kTLXHeaderVer);
#if MERVANE_TALK_BUILD
  // The version goes whole; the request stream's limit bounds it.
  auto* event = TerminalLoginEvent::create(typeCode_, terminalId_,
                                           carriedVersion ? req.getVersion() : StrPtrLen());
  const StrPtrLen typeText = req.carried(kTLXHeaderType) ? req.getTypeText() : StrPtrLen("");
  // The line shows the start of a long version only.
  TLX_LOG(TLXLogger::kInfo, kLogFunction,
          "UpdateTermSession login: id %u type %u [%.*s] ver [%.64s], peer %s\r\n", terminalId_,
          typeCode_, static_cast<int>(typeText.Len), typeText.Ptr, event->version(), peer.text);
  tlx_postMessage(event, &TerminalLoginEvent::destroy);
#else
  auto* event = new TerminalLoginEvent;
  event->typeCode = typeCode_;
  event->terminalId = terminalId_;
  if (carriedVersion) {
    copySlice(req.getVersion(), event->version, TerminalLoginEvent::kTextSize);
  }
  if (req.carried(kTLXHeaderType)) {
    copySlice(req.getTypeText(), event->typeText, TerminalLoginEvent::kTextSize);
  }
  TLX_LOG(TLXLogger::kInfo, kLogFunction,
          "UpdateTermSession login: id %u type [%s] ver [%s], peer %s\r\n", terminalId_,
          event->typeText, event->version, peer.text);
  tlx_postMessage(event, &tlxDeleteRecord<TerminalLoginEvent>);
#endif
  req.sendOk();
}

void QXUpdateTermSession::clientDisconneted() {
  auto* event = new TerminalLogoutEvent;
  event->typeCode = typeCode_;
  event->terminalId = terminalId_;
  tlx_postMessage(event, &tlxDeleteRecord<TerminalLogoutEvent>);
}
