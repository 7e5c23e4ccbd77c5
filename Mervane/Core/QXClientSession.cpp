/*
 * Drives one TCP session as a state machine: state_ chooses between reading, sending queued bytes,
 * processing a message and closing. Meanwhile messageState_ walks one message through parse,
 * subclass dispatch and reply flush. Other threads' send operations only write under the session
 * mutex and set requestQueued_, which each run checks before reading. Passwords carried in a
 * handled message are zeroed in the receive buffer.
 */
#include "Mervane/Core/QXClientSession.h"

#include <string.h>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXProtocol.h"
#include "runtime/EventBackend.h"
#include "runtime/OSError.h"

namespace {

// Steps of processing one message (1 is not used).
enum MessageState : uint32_t {
  kCheckResponse = 0,
  kParse = 2,
  kFlushReply = 3,
  kDone = 4,
  kResponse = 5,
};

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Overwrites the value of every `Passwd` line in the header block of `message`, so that a
// password does not outlive its handling in the receive buffer.
void wipePasswords(const StrPtrLen& message) {
  char* p = message.Ptr;
  char* const end = message.Ptr + message.Len;
  while (p < end && !isLineEnd(*p)) ++p;  // the request line
  for (;;) {
    if (p < end && *p == '\r') ++p;
    if (p < end && *p == '\n') ++p;
    if (p >= end || isLineEnd(*p)) return;  // the empty line ends the header block
    char* const line = p;
    char* colon = nullptr;
    while (p < end && !isLineEnd(*p)) {
      if (colon == nullptr && *p == ':') colon = p;
      ++p;
    }
    // A line with no colon has no header name, so it is skipped.
    if (colon == nullptr) continue;
    // Blanks around the name are trimmed, so " Passwd :" matches as well.
    char* nameStart = line;
    char* nameEnd = colon;
    while (nameStart < nameEnd && isBlank(*nameStart)) ++nameStart;
    while (nameEnd > nameStart && isBlank(nameEnd[-1])) --nameEnd;
    const StrPtrLen name(nameStart, static_cast<uint32_t>(nameEnd - nameStart));
    if (TLXProtocol::lookupHeader(name) == kTLXHeaderPasswd) {
      // Zeroes from after the colon to the line end: "Passwd: xyz" loses its four bytes " xyz",
      // keeping the name and colon.
      explicit_bzero(colon + 1, static_cast<size_t>(p - colon - 1));
    }
  }
}

constexpr const char* kLogFunction = "QXClientSession::processingRequest";
// The level of the session's timeout, too-big and read-error lines.
constexpr TLXLogger::Level kEndLevel = MERVANE_TALK_BUILD ? TLXLogger::kInfo : TLXLogger::kWarn;

}  // namespace

// Members are built in declaration order, so the socket and timeout exist before the streams that
// keep pointers to them.
QXClientSession::QXClientSession(uint32_t bufferSize, int64_t timeoutMs)
    : socket_(this, Socket::kNonBlockingSocketType),
      timeout_(this, timeoutMs),
      requestStream_(&socket_, bufferSize),
      replyStream_(&socket_, &timeout_),
      outgoingStream_(&socket_, &timeout_),
      request_(&replyStream_),
      writer_(&outgoingStream_) {
  SetName("QXClientSession");
}

// The socket closes first: Close waits for a dispatch in progress on the event thread, which
// must not meet a socket that is already being destroyed.
QXClientSession::~QXClientSession() { socket_.Close(); }

bool QXClientSession::isResponse() {
  StrPtrLen* message = requestStream_.getRequest();
  return message != nullptr && TLXProtocol::isResponseText(*message);
}

int64_t QXClientSession::Run() {
  const uint32_t events = TakeEvents();
  // The listener took the connection back before the session ever had it.
  if (!socket_.IsBound()) return -1;
  return processingRequest(events);
}

int16_t QXClientSession::processingRequest(uint32_t events) {
  // A timeout or kill sends the loop straight to kClose even when data is waiting.
  if ((events & (TaskEvent::Timeout | TaskEvent::Kill)) != 0) {
    TLX_LOG(kEndLevel, kLogFunction, "ClientSession timeout\r\n");
    state_ = kClose;
  }
  if constexpr (MERVANE_TALK_BUILD == 0) {
    // Outside the talk build the read event is re-armed every run, and a socket with no descriptor
    // closes the session.
    if (socket_.GetSocketFD() < 0) {
      state_ = kClose;
    } else {
      socket_.ArmEvent(kEventRead);
    }
  }

  for (;;) {
    switch (state_) {
      case kRead: {
        if (requestQueued_.load()) {
          state_ = kSendQueued;
          break;
        }
        const int result = requestStream_.readRequest();
        // 0 means no complete message yet; the run ends and the next read event wakes it.
        if (result == 0) {
          if constexpr (MERVANE_TALK_BUILD != 0) socket_.ArmEvent(kEventRead);
          return 0;
        }
        if (result == TLXRequestStream::kRequestComplete) {
          if constexpr (MERVANE_TALK_BUILD == 0) timeout_.Refresh();
          state_ = kProcessMessage;
          messageState_ = kCheckResponse;
        } else if (result == TLXRequestStream::kRequestTooBig) {
          TLX_LOG(kEndLevel, kLogFunction, "ClientSession data to big\r\n");
          state_ = kClose;
        } else {
          TLX_LOG(kEndLevel, kLogFunction, "ClientSession read err. errno [%d]\r\n", result);
          state_ = kClose;
        }
        break;
      }
      case kClose:
        // clientDisconneted runs here once, and -1 ends the task.
        clientDisconneted();
        return -1;
      case kSendQueued: {
        const int64_t result = flushRequests();
        if (result == -1) {
          state_ = kClose;
          break;
        }
        return static_cast<int16_t>(result);
      }
      case kProcessMessage:
        // Non-zero means the message step either finished and signalled Idle or waits for a write
        // event; 0 means the reply could not be sent.
        if (processMessage() != 0) return 0;
        state_ = kClose;
        break;
    }
  }
}

int64_t QXClientSession::flushRequests() {
  int result;
  {
    // Flushing under the senders' mutex keeps a message from being written while the stream is
    // sent. The flag clears only after a full flush, so a partial send is retried.
    OSMutexLocker locker(&mutex_);
    result = outgoingStream_.Flush();
    if (result == 0) requestQueued_.store(false);
  }
  if (result == kOSWouldBlock) {
    socket_.ArmEvent(kEventWrite);
    return kSendRetryMs;
  }
  if (result != 0) return -1;
  state_ = kRead;
  Signal(TaskEvent::Idle);
  return 0;
}

int QXClientSession::processMessage() {
  for (;;) {
    switch (messageState_) {
      case kCheckResponse:
        // Messages whose text isResponseText accepts skip parsing and go to the writer as a
        // response.
        messageState_ = isResponse() ? kResponse : kParse;
        break;
      case kParse:
        handleMessage();
        break;
      case kFlushReply: {
        const int result = replyStream_.Flush();
        // A would-block leaves messageState_ at kFlushReply, so the next write event retries the
        // same reply.
        if (result == kOSWouldBlock) {
          socket_.ArmEvent(kEventWrite);
          return 1;
        }
        if (result != 0) return 0;
        messageState_ = kDone;
        break;
      }
      case kDone:
        messageState_ = kCheckResponse;
        state_ = kRead;
        Signal(TaskEvent::Idle);
        return 1;
      case kResponse:
        writer_.setResponse(*requestStream_.getRequest());
        writer_.parseResponse();
        requestStream_.consumeRequest();
        messageState_ = kDone;
        break;
      default:
        return 0;
    }
  }
}

void QXClientSession::handleMessage() {
  StrPtrLen* message = requestStream_.getRequest();
  // This is the pass after expectBody, when the request stream holds headers and body together.
  if (requestStream_.isBodyExpected()) {
    // The body has arrived: it is the last ContextLength bytes of the message.
    messageState_ = kFlushReply;
    const uint32_t length = request_.getContentLength();
    // A message of Len 120 with ContextLength 20 puts the body at Ptr + 100, 20 bytes long.
    StrPtrLen body(message->Ptr + message->Len - length, length);
    dispatch(*message, &body);
    return;
  }

  request_.reset();
  request_.setFullRequest(*message);
  messageState_ = kFlushReply;
  // The error reply goes out in kFlushReply, and the malformed message is consumed without
  // reaching the subclass.
  if (request_.parse() != 0) {
    request_.sendError();
    // A malformed message may still hold a password that was never looked at.
    wipePasswords(*message);
    requestStream_.consumeRequest();
    return;
  }
  const uint32_t length = request_.getContentLength();
  // No body: the subclass gets the message at once with a null body.
  if (length == 0) {
    dispatch(*message, nullptr);
    return;
  }
  // When expectBody succeeds the step ends and the body arrives through later reads; otherwise the
  // parse step runs again at once.
  messageState_ = requestStream_.expectBody(length) ? kDone : kParse;
}

void QXClientSession::dispatch(const StrPtrLen& message, const StrPtrLen* body) {
  // Taken first: the subclass may reset the request while handling it.
  const bool carriedPassword = request_.carried(kTLXHeaderPasswd);
  postProcessingRequest(body);
  if (carriedPassword) wipePasswords(message);
  requestStream_.consumeRequest();
}

bool QXClientSession::isHeaderValue(const char* text, size_t size) {
  if (text == nullptr) return false;
  // The scan stops at the first zero or after size bytes, so "ab\r" with size 2 passes.
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    if (text[i] == '\r' || text[i] == '\n') return false;
  }
  return true;
}

void QXClientSession::receiveForTest(const StrPtrLen& message, const StrPtrLen* body) {
  request_.reset();
  request_.setFullRequest(message);
  if (request_.parse() != 0) {
    request_.sendError();
    return;
  }
  postProcessingRequest(body);
}

int QXClientSession::sendOk(const StrPtrLen& cseq) {
  // These senders check no texts and wake with TaskEvent::Idle in every build.
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) { w.replyOk(cseq); });
}

int QXClientSession::sendError(const StrPtrLen& cseq) {
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) { w.replyError(&cseq); });
}

int QXClientSession::sendData(const StrPtrLen& data, const StrPtrLen& body) {
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) { w.buildSetData(data, body); });
}

int QXClientSession::sendBroadcastData(const char* data, const char* body) {
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) {
    w.buildBroadcastData(StrPtrLen(data), StrPtrLen(body));
  });
}

int QXClientSession::sendGetData(const char* data) {
  return queueMessage(TaskEvent::Idle,
                      [&](TLXRequestWriter& w) { w.buildGetData(StrPtrLen(data)); });
}

int QXClientSession::sendRaw(const char* method, const char* rest) {
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) {
    w.buildRaw(StrPtrLen(method), StrPtrLen(rest));
  });
}

int QXClientSession::sendOkBody(const StrPtrLen& cseq, const char* body) {
  return queueMessage(TaskEvent::Idle,
                      [&](TLXRequestWriter& w) { w.replyOkBody(cseq, StrPtrLen(body)); });
}

int QXClientSession::sendOkDataBody(const char* cseq, const char* data, const char* body) {
  return queueMessage(TaskEvent::Idle, [&](TLXRequestWriter& w) {
    w.replyOkDataBody(StrPtrLen(cseq), StrPtrLen(data), StrPtrLen(body));
  });
}
