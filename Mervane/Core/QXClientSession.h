// The base of the core's TCP sessions: a task that owns a connected socket, an inactivity
// timeout, a request stream, a reply stream and an outgoing stream, a parsed request and a
// request writer. Each run reads complete TLX/1.0 messages, parses them, hands each one to
// the subclass (postProcessingRequest), sends the subclass's reply, sends what other threads
// queued through the send operations, and ends the session when the peer goes away, the
// timeout fires or an error occurs (clientDisconneted runs once, then the task is deleted).
//
// Run and the subclass hooks run on task threads, one run at a time. The send operations may
// be called on any thread: they write under the session mutex, which also guards the writer
// and the outgoing stream. The request, the request stream and the reply stream belong to Run.
//
// The talk build logs its three lines at INFO, refreshes the timeout only when bytes go out
// (a complete message alone does not), and re-arms the read event only after a read that
// found nothing to hand out.
#ifndef MERVANE_CORE_QXCLIENTSESSION_H_
#define MERVANE_CORE_QXCLIENTSESSION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXRequest.h"
#include "Mervane/Core/TLXRequestStream.h"
#include "Mervane/Core/TLXRequestWriter.h"
#include "Mervane/Core/TLXResponseStream.h"
#include "runtime/OSMutex.h"
#include "runtime/StrPtrLen.h"
#include "runtime/TCPSocket.h"
#include "runtime/Task.h"
#include "runtime/TimeoutTask.h"

class QXClientSession : public Task {
 public:
  static constexpr int64_t kDefaultTimeoutMs = MERVANE_TALK_BUILD ? 60000 : 30000;
  // Run's result when queued bytes wait for the socket: run again after this delay.
  static constexpr int64_t kSendRetryMs = 10;

  // `bufferSize` is the initial request buffer (0 means 512); `timeoutMs` the inactivity
  // timeout, above 0. The socket is closed until a listener or a link fills it.
  explicit QXClientSession(uint32_t bufferSize, int64_t timeoutMs = kDefaultTimeoutMs);
  ~QXClientSession() override;

  // Processes the events taken from the task; returns -1 once the session has ended. A
  // session that never got its connection (its socket was never bound) ends at once,
  // without a record or a log line.
  int64_t Run() override;

  // The session's socket, for the listener that accepts its connection.
  TCPSocket* getSocket() { return &socket_; }
  // The peer's IPv4 address and port, host order.
  uint32_t getRemoteAddr() const { return socket_.GetRemoteAddr(); }
  uint16_t getRemotePort() const { return socket_.GetRemotePort(); }

  // Send operations, callable from any thread: each writes one message on the outgoing
  // stream and wakes the session, which sends it on its next run. Each returns 0.
  int sendOk(const StrPtrLen& cseq);
  int sendError(const StrPtrLen& cseq);
  int sendData(const StrPtrLen& data, const StrPtrLen& body);
  int sendBroadcastData(const char* data, const char* body);
  int sendGetData(const char* data);
  int sendRaw(const char* method, const char* rest);
  int sendOkBody(const StrPtrLen& cseq, const char* body);
  int sendOkDataBody(const char* cseq, const char* data, const char* body);

  // Returns true when `text` (at most `size` bytes) holds no CR or LF, so that it stays one
  // header value. A null text is refused.
  static bool isHeaderValue(const char* text, size_t size = SIZE_MAX);

  // Test seam: parses one whole message and handles it as Run does, without a socket or
  // task threads. `body` is its ContextLength body, or null. Replies are not sent.
  void receiveForTest(const StrPtrLen& message, const StrPtrLen* body);
  // Test seam: closes the session as Run does when its connection ends.
  void closeForTest() { clientDisconneted(); }

 protected:
  // Handles the parsed request (request()); `body` is the message body, or null without one.
  virtual void postProcessingRequest(const StrPtrLen* body) = 0;
  // Returns whether the current message answers one of the session's own requests. Complete
  // messages never do here: replies are parsed as requests of method 17.
  virtual bool isResponse();
  // Called once when the session closes.
  virtual void clientDisconneted() = 0;

  TLXRequest& request() { return request_; }
  TimeoutTask& timeout() { return timeout_; }
  // One run's request processing with the events taken from the task; -1 once the session
  // has ended (clientDisconneted has run).
  int16_t processingRequest(uint32_t events);
  // The session mutex (recursive): guards the writer and the outgoing stream, and whatever
  // a subclass keeps beside them for its senders.
  OSMutex* sessionMutex() { return &mutex_; }
  // Writes one message with `write` (called with the writer under the session mutex), marks
  // it queued and signals the task with `event`. Returns 0.
  template <class Write>
  int queueMessage(uint32_t event, Write&& write) {
    {
      OSMutexLocker locker(&mutex_);
      write(writer_);
      requestQueued_.store(true);
    }
    Signal(event);
    return 0;
  }

 private:
  enum State : uint32_t { kRead = 0, kClose = 1, kSendQueued = 2, kProcessMessage = 3 };

  // Sends the outgoing stream. Returns Run's result, or -1 when the connection is gone.
  int64_t flushRequests();
  // Steps through one message. Returns 0 when the session must end, else non-zero.
  int processMessage();
  // The parse-and-dispatch step of processMessage.
  void handleMessage();
  // Hands the parsed `message` to the subclass, wipes the passwords it carried in the
  // receive buffer and consumes it.
  void dispatch(const StrPtrLen& message, const StrPtrLen* body);

  TCPSocket socket_;
  TimeoutTask timeout_;
  TLXRequestStream requestStream_;
  TLXResponseStream replyStream_;
  TLXResponseStream outgoingStream_;
  TLXRequest request_;
  TLXRequestWriter writer_;
  uint32_t state_ = kRead;
  uint32_t messageState_ = 0;
  OSMutex mutex_;
  std::atomic<bool> requestQueued_{false};
};

#endif  // MERVANE_CORE_QXCLIENTSESSION_H_
