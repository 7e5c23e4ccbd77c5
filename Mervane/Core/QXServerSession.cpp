#include "Mervane/Core/QXServerSession.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdio>
#include <mutex>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/EventBackend.h"
#include "runtime/OSAssert.h"

using namespace QXServerLink;

namespace {

std::mutex& timingsMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

QXLinkTimings& currentTimings() {
  static QXLinkTimings* timings = new QXLinkTimings;
  return *timings;
}

// The CSeq text of a reply as a number 1..65535; 0 when it is not one.
uint16_t cseqNumber(const StrPtrLen& text) {
  if (text.Len == 0 || text.Len > 5) return 0;
  uint32_t value = 0;
  for (uint32_t i = 0; i < text.Len; ++i) {
    if (text.Ptr[i] < '0' || text.Ptr[i] > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(text.Ptr[i] - '0');
  }
  return value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

bool QXServerSession::isDottedIPv4(const char* host) {
  in_addr parsed{};
  return host != nullptr && inet_pton(AF_INET, host, &parsed) == 1;
}

void QXServerSession::setTimings(const QXLinkTimings& timings) {
  std::lock_guard<std::mutex> lock(timingsMutex());
  currentTimings() = timings;
}

QXLinkTimings QXServerSession::timings() {
  std::lock_guard<std::mutex> lock(timingsMutex());
  return currentTimings();
}

QXServerSession::QXServerSession(OSRefRegistry* registry)
    : QXServerSession(registry, timings()) {}

QXServerSession::QXServerSession(OSRefRegistry* registry, const QXLinkTimings& timings)
    : QXClientSession(kRequestBufferSize, timings.sessionTimeoutMs),
      timings_(timings),
      registry_(registry) {
  SetName("QXServerSession");
  handle_ = TLXHandleTable::instance()->add(TLXHandleTable::kSession, this);
  key_ = StrPtrLen(reinterpret_cast<char*>(&handle_), sizeof handle_);
  registerSelf();
}

QXServerSession::~QXServerSession() {
  if (registered_) registry_->Unregister(&ref_);
  TLXHandleTable::instance()->remove(handle_, this);
}

bool QXServerSession::registerSelf() {
  if (registered_) return false;
  registered_ = true;
  ref_.Set(key_, this);
  if (registry_->Register(&ref_) != 0) {
    registered_ = false;
    TLX_LOG(TLXLogger::kDebug, "QXServerSession::registerSelf", "client register error");
    return false;
  }
  return true;
}

int QXServerSession::connect(const char* host, uint16_t port) {
  in_addr parsed{};
  if (host == nullptr || inet_pton(AF_INET, host, &parsed) != 1) return -1;
  std::snprintf(host_, sizeof host_, "%s", host);
  address_ = ntohl(parsed.s_addr);
  port_ = port;
  Signal(TaskEvent::Start);
  return 0;
}

int QXServerSession::logout() {
  if (state_.load() != kConnecting) state_.store(kConnecting);
  TLX_LOG(TLXLogger::kDebug, "QXServerSession::logout", "QXServerSession client logout\r\n");
  return 0;
}

int QXServerSession::killByHandle(OSRefRegistry* registry, uint32_t handle) {
  StrPtrLen key(reinterpret_cast<char*>(&handle), sizeof handle);
  OSRef* ref = registry->Resolve(&key);
  if (ref == nullptr) return kNoSuchLink;
  static_cast<QXServerSession*>(ref->GetObject())->Signal(TaskEvent::Kill);
  registry->Release(ref);
  return 0;
}

int QXServerSession::stateByHandle(OSRefRegistry* registry, uint32_t handle) {
  StrPtrLen key(reinterpret_cast<char*>(&handle), sizeof handle);
  OSRef* ref = registry->Resolve(&key);
  if (ref == nullptr) return kNoSuchLink;
  const int state = static_cast<QXServerSession*>(ref->GetObject())->linkState();
  registry->Release(ref);
  return state;
}

// The whole state machine: each state's step, then the request processing while online.
int64_t QXServerSession::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) return -1;
  if ((events & TaskEvent::Start) != 0) return timings_.firstAttemptMs;

  switch (state_.load()) {
    case kClosed:
      clientDisconneted();
      return 0;
    case kConnecting: {
      const int result = initSocket();
      if (result == kAttemptPending) {
        state_.store(kWaiting);
      } else if (result == kAttemptFailed) {
        enterClosed();
        return timings_.closeDelayMs;
      }
      break;  // the socket could not be opened: the next run tries again
    }
    case kWaiting:
      if ((events & TaskEvent::Read) != 0) {
        if (!attemptConnected()) {
          TLX_LOG(TLXLogger::kWarn, "QXServerSession::Run",
                  "connecting to [%s:%d] failed. host maybe shutdown\n", host_, port_);
          enterClosed();
          return timings_.closeDelayMs;
        }
        TLX_LOG(TLXLogger::kDebug, "QXServerSession::Run", "Connected return : [%s:%d] \n",
                host_, port_);
        state_.store(kLoggingIn);
        getSocket()->ArmEvent(kEventRead);
        return timings_.runMs;
      }
      if (now() > lastTime_ + timings_.connectWaitMs) {
        enterClosed();
        return timings_.closeDelayMs;
      }
      break;
    case kLoggingIn:
      login();
      break;
    case kOnline:
      online();
      break;
  }
  if (state_.load() == kOnline && processingRequest(events) < 0) {
    enterClosed();
    return timings_.closeDelayMs;
  }
  return timings_.runMs;
}

int QXServerSession::initSocket() {
  const int64_t time = now();
  if (attempted_ && time < lastTime_ + timings_.connectWaitMs) {
    TLX_LOG(TLXLogger::kDebug, "QXServerSession::initSocket", "busy connect to [%s:%d]\n", host_,
            port_);
    return kAttemptPending;
  }
  TCPSocket* socket = getSocket();
  int result = kAttemptFailed;
  if (!socket->IsConnected()) {
    result = openSocket();
    if (result != 0) {
      OS_ASSERTV(false, result);
      return result;
    }
    attempted_ = true;
    lastTime_ = time;
    result = socket->Connect(address_, port_);
    // An attempt that completed at once is confirmed by the readiness it brings, like the
    // ones still under way; a refusal at once is a completed, failed attempt.
    if (result == kOSWouldBlock || result == 0) {
      TLX_LOG(TLXLogger::kDebug, "QXServerSession::initSocket", "waiting connection : [%s:%d]\n",
              host_, port_);
      socket->ArmEvent(kEventWrite);
      return kAttemptPending;
    }
    result = kAttemptFailed;
  }
  TLX_LOG(TLXLogger::kWarn, "QXServerSession::initSocket",
          "connecting to [%s:%d] failed. host maybe shutdown\n", host_, port_);
  return result;
}

int QXServerSession::openSocket() {
  TCPSocket* socket = getSocket();
  if (socket->IsBound()) return 0;
  OS_Error result = socket->Open();
  if (result == 0) result = socket->Bind(0, 0);
  if (result != 0) return result;
  socket->SetTask(this);
  socket->SetNoDelay();
  socket->SetKeepAlive();
  return 0;
}

bool QXServerSession::attemptConnected() {
  int error = 0;
  socklen_t length = sizeof error;
  const int fd = getSocket()->GetSocketFD();
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

void QXServerSession::login() {
  queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& writer) {
    buildLogin(writer);
    pending_.addPending(writer.lastCSeq(), kLoginPending);
  });
  lastTime_ = now();
  state_.store(kOnline);
}

void QXServerSession::online() {
  const int64_t time = now();
  if (time <= lastTime_ + timings_.onlineMs) return;
  TLX_LOG(TLXLogger::kDebug, "QXServerSession::online", "online to [%s:%d]\n", host_, port_);
  lastTime_ = time;
  queueOnline();
}

void QXServerSession::queueOnline() {
  queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& writer) {
    writer.buildOnline();
    pending_.addPending(writer.lastCSeq(), kOnlinePending);
  });
}

void QXServerSession::enterClosed() {
  state_.store(kClosed);
  getSocket()->Close();
  timeout().SetTimeout(0);
}

void QXServerSession::disconnectNow() {
  enterClosed();
  clientDisconneted();
}

bool QXServerSession::takeLossToReport() {
  if (state_.load() != kClosed || disconnected_) return false;
  disconnected_ = true;
  return true;
}

void QXServerSession::clientDisconneted() {
  if (!takeLossToReport()) return;
  onLinkLost();
  TLX_LOG(TLXLogger::kInfo, "QXServerSession::clientDisconneted",
          "disconnected to server: %s : %d\n", host_, port_);
}

int QXServerSession::takeReplyPending(uint16_t* kind) {
  const uint16_t cseq = cseqNumber(request().getCSeq());
  if (cseq == 0) return -1;
  return pending_.takePending(cseq, kind);
}

void QXServerSession::postProcessingRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  switch (req.getMethod()) {
    case kTLXMethodSet:
      if (req.getData().Len != 0) {
        onSetData(body);
      } else {
        onSet();
      }
      break;
    case kTLXMethodDelete:
      onDelete();
      break;
    case kTLXMethodRun:
      onRun(body);
      break;
    case kTLXMethodEnd:
      onEnd();
      break;
    case kTLXMethodResponse:
      if (req.getStatus() == 200) onReplyOk(body);
      if (req.getStatus() == 400) onReplyError();
      break;
    default:
      break;
  }
}
