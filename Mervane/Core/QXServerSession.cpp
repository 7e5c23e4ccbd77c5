/*
 * Runs an upper-server link's state machine, in two builds compiled from one source. Run takes the
 * task's events, ends on Kill and delays the first attempt after Start. Otherwise it steps the
 * current state, and once connected or online it processes the upper server's requests. login and
 * online queue messages and record their CSeqs in pending_, so takeReplyPending can match replies.
 * postProcessingRequest routes each incoming request to the subclass's hooks. Each link copies its
 * timings from a process-wide set guarded by its own mutex.
 */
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

// The talk build logs every line of the link at INFO under the cascade client's name.
#if MERVANE_TALK_BUILD
#define LINK_LOG(level, function, ...)                                                  \
  TLXLogger::instance()->log(TLXLogger::kInfo, "QXCascadeClientSession", (function), __LINE__, \
                             __VA_ARGS__)
#else
#define LINK_LOG(level, function, ...) TLX_LOG(level, function, __VA_ARGS__)
#endif

namespace {

// Both statics are heap objects that are never freed, so they stay usable for links created at any
// time.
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
  // Checking the length first keeps the loop far from overflow. "65536" yields 65536 and returns
  // 0, "007" returns 7, and "0" returns 0, the same as a non-number.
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
  // Links already built keep their copy in timings_; only later constructions see the new values.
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
  // The 4 bytes of handle_, in memory order, are the registry key; key_ points at handle_ itself,
  // so the key lives exactly as long as the link.
  handle_ = TLXHandleTable::instance()->add(TLXHandleTable::kSession, this);
  key_ = StrPtrLen(reinterpret_cast<char*>(&handle_), sizeof handle_);
  // The talk link keeps its inactivity timeout off until a connection stands.
  if (MERVANE_TALK_BUILD) timeout().SetTimeout(0);
  registerSelf();
}

QXServerSession::~QXServerSession() {
  if (MERVANE_TALK_BUILD) {
    LINK_LOG(TLXLogger::kInfo, "QXServerSession::~QXServerSession",
             "delete server session [%p]\r\n", static_cast<void*>(this));
  }
  if (registered_) registry_->Unregister(&ref_);
  TLXHandleTable::instance()->remove(handle_, this);
}

bool QXServerSession::registerSelf() {
  if (registered_) return false;
  registered_ = true;
  ref_.Set(key_, this);
  // On refusal registered_ goes back to false, so the destructor skips Unregister and a later call
  // may try again.
  if (registry_->Register(&ref_) != 0) {
    registered_ = false;
    LINK_LOG(TLXLogger::kDebug, "QXServerSession::registerSelf", "client register error");
    return false;
  }
  return true;
}

int QXServerSession::connect(const char* host, uint16_t port) {
  in_addr parsed{};
  // Checked again here so the link never starts with an unparsable host; snprintf truncates host_
  // to 32 characters.
  if (host == nullptr || inet_pton(AF_INET, host, &parsed) != 1) return -1;
  std::snprintf(host_, sizeof host_, "%s", host);
  address_ = ntohl(parsed.s_addr);
  port_ = port;
  // Start does not step a state: the run it triggers only returns the first-attempt delay.
  Signal(TaskEvent::Start);
  return 0;
}

int QXServerSession::logout() {
  // The atomic store makes the new state visible to Run on the task thread.
  if (state_.load() != kConnecting) state_.store(kConnecting);
#if MERVANE_TALK_BUILD
  LINK_LOG(TLXLogger::kInfo, "QXServerSession::logout", "cascade client logout\r\n");
#else
  TLX_LOG(TLXLogger::kDebug, "QXServerSession::logout", "QXServerSession client logout\r\n");
#endif
  return 0;
}

int QXServerSession::killByHandle(OSRefRegistry* registry, uint32_t handle) {
  StrPtrLen key(reinterpret_cast<char*>(&handle), sizeof handle);
  OSRef* ref = registry->Resolve(&key);
  if (ref == nullptr) return kNoSuchLink;
  // Only signals: the link ends on its own thread when Run sees Kill and returns -1; Release then
  // drops the reference Resolve took.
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

#if MERVANE_TALK_BUILD
// The whole state machine: each state's step, then the request processing once connected.
// A link lost after connecting logs out and ends; its owner learns it from onLinkLost.
int64_t QXServerSession::Run() {
  const uint32_t events = TakeEvents();
  // Kill is tested before Start, so a link that receives both in one batch of events ends.
  if ((events & TaskEvent::Kill) != 0) return -1;
  if ((events & TaskEvent::Start) != 0) return timings_.firstAttemptMs;

  switch (state_.load()) {
    case kConnecting:
      // A failed attempt stays in connecting, so the next run, runMs later, retries on a fresh
      // socket.
      if (startAttempt()) state_.store(kLoggingIn);
      return timings_.runMs;
    case kLoggingIn: {
      bool failed = false;
      if (!attemptDone(&failed)) {
        // A still-pending attempt just waits another run; a failed one has closed its socket and
        // goes back to connecting.
        if (failed) state_.store(kConnecting);
        return timings_.runMs;
      }
      // LOGIN goes out once the attempt has connected, then again whenever loginRepeatMs passes,
      // until the subclass's setOnline moves the state on. With the default 20000, a LOGIN at t=0
      // is repeated only after t=20000.
      if (!loginSent_ || now() > lastTime_ + timings_.loginRepeatMs) login();
      break;
    }
    case kOnline:
      online();
      break;
    default:
      break;
  }
  // Only an ended session counts: a positive result is a send waiting for the socket.
  if (processingRequest(events) < 0) {
    // The state is reset to connecting before the task ends.
    logout();
    return -1;
  }
  return timings_.runMs;
}

bool QXServerSession::startAttempt() {
  // Each attempt starts unconfirmed; attemptDone sets established_ once the peer is known.
  established_ = false;
  if (openSocket() != 0) return false;
  TCPSocket* socket = getSocket();
  const int result = socket->Connect(address_, port_);
  // A socket that cannot be armed would never report the connection: a failed attempt.
  if ((result == 0 || result == kOSWouldBlock) && socket->ArmEvent(kEventWrite) == kOSNoErr) {
    return true;
  }
  socket->Close();  // the next attempt takes a fresh socket
  return false;
}

bool QXServerSession::attemptDone(bool* failed) {
  if (established_) return true;
  TCPSocket* socket = getSocket();
  const int fd = socket->GetSocketFD();
  int error = 0;
  socklen_t length = sizeof error;
  // A connect still under way also reports SO_ERROR 0; getpeername below tells a finished attempt
  // from a pending one.
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    socket->Close();
    *failed = true;
    return false;
  }
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  // Not connected yet, but not failed: *failed stays false and the caller waits another run.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) return false;
  established_ = true;
  socket->ArmEvent(kEventRead);
  // The inactivity timeout, off since the constructor, starts only now that a connection stands.
  timeout().SetTimeout(timings_.sessionTimeoutMs);
  return true;
}
#else
// The whole state machine: each state's step, then the request processing while online.
int64_t QXServerSession::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) return -1;
  if ((events & TaskEvent::Start) != 0) return timings_.firstAttemptMs;

  switch (state_.load()) {
    case kClosed:
      // clientDisconneted reports only on its first call for this link, so the following runs in
      // this state are silent.
      clientDisconneted();
      return 0;
    case kConnecting: {
      const int result = initSocket();
      if (result == kAttemptPending) {
        state_.store(kWaiting);
      } else if (result == kAttemptFailed) {
        // A failed attempt closes the link; the run after closeDelayMs enters the closed case and
        // reports the loss.
        enterClosed();
        return timings_.closeDelayMs;
      }
      break;  // the socket could not be opened: the next run tries again
    }
    case kWaiting:
      if ((events & TaskEvent::Read) != 0) {
        // A Read event marks the attempt as completed; SO_ERROR then tells success from refusal.
        if (!attemptConnected()) {
          TLX_LOG(TLXLogger::kWarn, "QXServerSession::Run",
                  "connecting to [%s:%d] failed. host maybe shutdown\n", host_, port_);
          enterClosed();
          return timings_.closeDelayMs;
        }
        TLX_LOG(TLXLogger::kDebug, "QXServerSession::Run", "Connected return : [%s:%d] \n",
                host_, port_);
        state_.store(kLoggingIn);
        // Arming for reads lets the upper server's requests wake the link.
        getSocket()->ArmEvent(kEventRead);
        return timings_.runMs;
      }
      // With no event, an attempt older than connectWaitMs counts as failed: started at t=1000
      // with the default 5000, it fails on the first run after t=6000.
      if (now() > lastTime_ + timings_.connectWaitMs) {
        enterClosed();
        return timings_.closeDelayMs;
      }
      break;
    case kLoggingIn:
      // In this build login moves straight to online without waiting for the reply.
      login();
      break;
    case kOnline:
      online();
      break;
  }
  // Requests are processed only online; a negative result closes the link, and the run after
  // closeDelayMs reports the loss.
  if (state_.load() == kOnline && processingRequest(events) < 0) {
    enterClosed();
    return timings_.closeDelayMs;
  }
  return timings_.runMs;
}

int QXServerSession::initSocket() {
  const int64_t time = now();
  // No new attempt starts within connectWaitMs of the last: with the defaults, an attempt at t=0
  // holds off retries until t=5000.
  if (attempted_ && time < lastTime_ + timings_.connectWaitMs) {
    TLX_LOG(TLXLogger::kDebug, "QXServerSession::initSocket", "busy connect to [%s:%d]\n", host_,
            port_);
    return kAttemptPending;
  }
  TCPSocket* socket = getSocket();
  int result = kAttemptFailed;
  // A socket that is already connected gets no attempt; the call falls through and reports a
  // failed one.
  if (!socket->IsConnected()) {
    result = openSocket();
    if (result != 0) {
      OS_ASSERTV(false, result);
      return result;
    }
    attempted_ = true;
    // The attempt time, stamped before Connect, is what the waiting state measures its timeout
    // against.
    lastTime_ = time;
    result = socket->Connect(address_, port_);
    // An attempt that completed at once is confirmed by the readiness it brings, like the
    // ones still under way; a refusal at once is a completed, failed attempt, and so is one
    // whose socket cannot be armed (no readiness would ever come).
    if ((result == kOSWouldBlock || result == 0) && socket->ArmEvent(kEventWrite) == kOSNoErr) {
      TLX_LOG(TLXLogger::kDebug, "QXServerSession::initSocket", "waiting connection : [%s:%d]\n",
              host_, port_);
      return kAttemptPending;
    }
    result = kAttemptFailed;
  }
  TLX_LOG(TLXLogger::kWarn, "QXServerSession::initSocket",
          "connecting to [%s:%d] failed. host maybe shutdown\n", host_, port_);
  return result;
}

#endif

int QXServerSession::openSocket() {
  TCPSocket* socket = getSocket();
  // The talk link opens a fresh socket for each attempt after a failed one.
  if (MERVANE_TALK_BUILD ? socket->GetSocketFD() >= 0 : socket->IsBound()) return 0;
  OS_Error result = socket->Open();
  if (result != 0) return result;
  result = socket->Bind(0, 0);
  if (result != 0) {
    // A socket left open would fail every later open: the next attempt starts afresh.
    socket->Close();
    return result;
  }
  // The socket delivers its events to this task; no-delay and keep-alive are set on every link's
  // socket.
  socket->SetTask(this);
  socket->SetNoDelay();
  socket->SetKeepAlive();
  return 0;
}

#if !MERVANE_TALK_BUILD
bool QXServerSession::attemptConnected() {
  int error = 0;
  socklen_t length = sizeof error;
  const int fd = getSocket()->GetSocketFD();
  return fd >= 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

#endif

// The talk link stays logging in until the login is answered (the subclass's setOnline).
void QXServerSession::login() {
  // buildLogin and addPending share one callback, so the CSeq the writer just used is the one
  // recorded as a pending LOGIN.
  queueMessage(kWakeEvent, [&](TLXRequestWriter& writer) {
    buildLogin(writer);
    pending_.addPending(writer.lastCSeq(), kLoginPending);
  });
  loginSent_ = true;
  // lastTime_ also spaces the first ONLINE, which comes no earlier than onlineMs after the login.
  lastTime_ = now();
  if (!MERVANE_TALK_BUILD) state_.store(kOnline);
}

void QXServerSession::online() {
  const int64_t time = now();
  // At most one ONLINE per onlineMs: with 2000 and lastTime_ 10000, nothing is sent until now
  // passes 12000.
  if (time <= lastTime_ + timings_.onlineMs) return;
  LINK_LOG(TLXLogger::kDebug, "QXServerSession::online", "online to [%s:%d]\n", host_, port_);
  lastTime_ = time;
  queueOnline();
}

void QXServerSession::queueOnline() {
  queueMessage(kWakeEvent, [&](TLXRequestWriter& writer) {
    writer.buildOnline();
    pending_.addPending(writer.lastCSeq(), kOnlinePending);
  });
}

#if MERVANE_TALK_BUILD
void QXServerSession::disconnectNow() { clientDisconneted(); }

// Talk build: each call closes the socket and stops the timeout, so every lost connection reaches
// onLinkLost.
bool QXServerSession::takeLossToReport() {
  getSocket()->Close();
  timeout().SetTimeout(0);
  return true;
}

void QXServerSession::clientDisconneted() {
  takeLossToReport();
  onLinkLost();
}
#else
// With the socket closed and the timeout off, nothing wakes the lost link until its owner kills
// it.
void QXServerSession::enterClosed() {
  state_.store(kClosed);
  getSocket()->Close();
  timeout().SetTimeout(0);
}

void QXServerSession::disconnectNow() {
  // Reports at once rather than on the next run; disconnected_ then keeps the closed state from
  // reporting again.
  enterClosed();
  clientDisconneted();
}

bool QXServerSession::takeLossToReport() {
  // disconnected_ is set here and never cleared, so one link reports at most one loss.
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
#endif

int QXServerSession::takeReplyPending(uint16_t* kind) {
  // A reply whose CSeq is not a number 1..65535 matches no pending request.
  const uint16_t cseq = cseqNumber(request().getCSeq());
  if (cseq == 0) return -1;
  return pending_.takePending(cseq, kind);
}

void QXServerSession::postProcessingRequest(const StrPtrLen* body) {
  TLXRequest& req = request();
  switch (req.getMethod()) {
    case kTLXMethodSet:
      // A SET that carries Data goes to onSetData; one without Data goes to onSet.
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
      // Replies with any status other than 200 or 400 call no hook.
      if (req.getStatus() == 200) onReplyOk(body);
      if (req.getStatus() == 400) onReplyError();
      break;
    default:
      break;
  }
}
