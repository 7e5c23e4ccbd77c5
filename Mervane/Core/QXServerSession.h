// The client side of a TCP link from this core to a server above it: connects without
// blocking, logs in with LOGIN, keeps the link alive with ONLINE, and hands the requests the
// upper server sends down (SET, DELETE, RUN, END) and its replies to the subclass. A lost
// link reports the loss once and stays closed; its owner stops it and creates a new one.
// In the talk build the link has three states: it retries a failed connect on its next run,
// repeats an unanswered LOGIN, goes online only when the login is answered, and a link lost
// after connecting reports the loss and ends itself.
//
// The link owns its socket, its pending requests and its entry in the subclass's registry
// (keyed by the 4 bytes of its handle from TLXHandleTable). Run and the hooks run on task
// threads, one run at a time; connect, the send operations and the static lookups may be
// called on any thread.
#ifndef MERVANE_CORE_QXSERVERSESSION_H_
#define MERVANE_CORE_QXSERVERSESSION_H_

#include <atomic>
#include <cstdint>

#include "Mervane/Core/QXClientSession.h"
#include "Mervane/Core/QXPendingRequests.h"
#include "Mervane/Core/QXServerLinkTable.h"
#include "runtime/OSRef.h"

class QXServerSession : public QXClientSession {
 public:
  static constexpr uint32_t kRequestBufferSize = 8192;
  static constexpr size_t kHostSize = 33;
  static constexpr int kNoSuchLink = -5;

  // True when `host` is dotted IPv4 text.
  static bool isDottedIPv4(const char* host);

  // The timings of links created from now on (the defaults until set).
  static void setTimings(const QXLinkTimings& timings);
  static QXLinkTimings timings();

  // Registers the link in `registry` (not owned) under a new handle; state 1.
  explicit QXServerSession(OSRefRegistry* registry);
  QXServerSession(OSRefRegistry* registry, const QXLinkTimings& timings);
  ~QXServerSession() override;

  int64_t Run() override;

  // Keeps the upper server's address and starts the link: the first attempt follows after
  // the first-attempt delay. Returns 0; -1 when `host` is not dotted IPv4 text (nothing
  // starts). Called once, by the creator.
  int connect(const char* host, uint16_t port);
  // Sets the state back to connecting unless it is there already. Returns 0.
  int logout();

  uint32_t handle() const { return handle_; }
  uint16_t linkState() const { return state_.load(); }

  // Signals the link of `handle` in `registry` to end. Returns 0, or -5 when none has it.
  static int killByHandle(OSRefRegistry* registry, uint32_t handle);
  // Returns the state of the link of `handle`, or -5 when none has it.
  static int stateByHandle(OSRefRegistry* registry, uint32_t handle);

  // Test seams: queue LOGIN and ONLINE as the logging-in and online states do.
  void loginForTest() { login(); }
  void onlineForTest() { queueOnline(); }

 protected:
  // Registers the link's entry; only the first call acts. False when refused.
  bool registerSelf();

  void postProcessingRequest(const StrPtrLen* body) override;
  // Reports the loss once, and only once the link is closed: the request processing's own
  // close is reported by the run that follows the closing delay.
  void clientDisconneted() override;

  // The event that wakes the link to send what a sender queued.
  static constexpr uint32_t kWakeEvent = MERVANE_TALK_BUILD ? TaskEvent::Read : TaskEvent::Idle;

  // Writes the subclass's LOGIN with `writer` (under the session mutex).
  virtual void buildLogin(TLXRequestWriter& writer) = 0;
  virtual void onLinkLost() = 0;
  virtual void onReplyOk(const StrPtrLen* body) = 0;
  virtual void onReplyError() = 0;
  virtual void onSetData(const StrPtrLen* body) = 0;
  virtual void onRun(const StrPtrLen* body) = 0;
  virtual void onEnd() = 0;
  virtual void onDelete() = 0;
  virtual void onSet() = 0;

  // Takes the pending entry of the current reply's CSeq: 0 with its kind, else -1.
  int takeReplyPending(uint16_t* kind);
  // Marks the link online (the login was accepted).
  void setOnline() { state_.store(QXServerLink::kOnline); }
  // Closes the link now and reports the loss.
  void disconnectNow();
  // True when a loss is to be reported now: once per loss after the link closed; in the
  // talk build on every call, after closing the socket.
  bool takeLossToReport();

  const char* host() const { return host_; }
  uint16_t port() const { return port_; }

 private:
  // initSocket results besides an open error.
  static constexpr int kAttemptPending = -2;
  static constexpr int kAttemptFailed = -1;

#if MERVANE_TALK_BUILD
  // Starts a connect attempt on a fresh socket. True when it is under way or done.
  bool startAttempt();
  // True once the attempt has connected (the socket is then read-armed); false while it is
  // under way, or with *failed when it failed (the socket is then closed).
  bool attemptDone(bool* failed);
#else
  int initSocket();
#endif
  int openSocket();
#if !MERVANE_TALK_BUILD
  // True when the completed attempt connected (SO_ERROR 0).
  bool attemptConnected();
  // State 0: the socket is closed and the timeout is off, so the lost link stays quiet.
  void enterClosed();
#endif
  void login();
  void online();
  void queueOnline();
  int64_t now() const { return timings_.clock(); }

  const QXLinkTimings timings_;
  OSRefRegistry* const registry_;
  char host_[kHostSize] = {};
  uint32_t address_ = 0;  // host order
  uint16_t port_ = 0;
  std::atomic<uint16_t> state_{QXServerLink::kConnecting};
  bool attempted_ = false;  // an attempt was made: lastTime_ spaces the next
  bool loginSent_ = false;    // talk build: a LOGIN was sent: lastTime_ spaces the next
  bool established_ = false;  // talk build: the current attempt has connected
  int64_t lastTime_ = 0;
  QXPendingRequests pending_;
  bool registered_ = false;
  uint32_t handle_ = 0;
  OSRef ref_;
  StrPtrLen key_;
  bool disconnected_ = false;
};

#endif  // MERVANE_CORE_QXSERVERSESSION_H_
