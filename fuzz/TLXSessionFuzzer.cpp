// Feeds arbitrary byte streams through the request handling of the control sessions and the
// upper-server links: login (with eviction between two sessions), dispatch and the records
// they post. Runs
// without task threads through the session's test seam, and without a bus thread: each
// record is freed through its deleter as it is posted, so every run frees what it made.
//
// Input: byte 0 picks the session class (the terminal-control classes, then the sessions a
// host answers by handle and the record client, then the upper-server links); byte 1 sets
// the piece size (1-64 bytes per send, low 6 bits) and, with its top bit, hands the messages
// alternately to two sessions of that class; the rest is the byte stream the peers send.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "FeedInPieces.h"
#include "Mervane/Core/QXBroadcastCtrlListenerSocket.h"
#include "Mervane/Core/QXBroadcastInterfaceListenerSocket.h"
#include "Mervane/Core/QXBroadcastInterfaceSession.h"
#include "Mervane/Core/QXBroadcastTermCtrlSession.h"
#include "Mervane/Core/QXCapCtrListenerSocket.h"
#include "Mervane/Core/QXCapTermCtrlSession.h"
#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXCascadeServiceListenerSocket.h"
#include "Mervane/Core/QXCascadeServiceSession.h"
#include "Mervane/Core/QXFireTermCtrlListenerSocket.h"
#include "Mervane/Core/QXFireTermCtrlSssion.h"
#include "Mervane/Core/QXManagerListenerSocket.h"
#include "Mervane/Core/QXManagerSession.h"
#include "Mervane/Core/QXMicCtrlListenerSocket.h"
#include "Mervane/Core/QXMicTermCtrlSession.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXPhoneCtrlListenerSocket.h"
#include "Mervane/Core/QXPhoneTermCtrlSession.h"
#include "Mervane/Core/QXRecordClientSession.h"
#include "Mervane/Core/QXRecordServerSession.h"
#include "Mervane/Core/QXSwitchPowerListenerSocket.h"
#include "Mervane/Core/QXSwitchPowerSession.h"
#include "Mervane/Core/QXTalkbackMgrListenerSocket.h"
#include "Mervane/Core/QXTalkbackMgrSession.h"
#include "Mervane/Core/QXTermCtrlListenerSocket.h"
#include "Mervane/Core/QXTermCtrlSession.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXRequest.h"
#include "Mervane/Core/TLXRequestStream.h"
#include "runtime/TCPSocket.h"
#include "runtime/TimeoutTask.h"

namespace {

using SessionFactory = std::unique_ptr<QXTermCtrlSession> (*)();

// The session classes, by selector; later families add theirs here.
const SessionFactory kSessionClasses[] = {
    [] { return std::make_unique<QXTermCtrlSession>(&QXTermCtrlListenerSocket::family()); },
    // The further terminal-control families.
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXCapTermCtrlSession>(&QXCapCtrListenerSocket::family());
    },
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXFireTermCtrlSssion>(&QXFireTermCtrlListenerSocket::family());
    },
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXSwitchPowerSession>(&QXSwitchPowerListenerSocket::family());
    },
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXTalkbackMgrSession>(&QXTalkbackMgrListenerSocket::family());
    },
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXMicTermCtrlSession>(&QXMicCtrlListenerSocket::family());
    },
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXBroadcastTermCtrlSession>(
          &QXBroadcastCtrlListenerSocket::family());
    },
#if !MERVANE_TALK_BUILD
    []() -> std::unique_ptr<QXTermCtrlSession> {
      return std::make_unique<QXPhoneTermCtrlSession>(&QXPhoneCtrlListenerSocket::family());
    },
#endif
};
constexpr size_t kClassCount = sizeof kSessionClasses / sizeof kSessionClasses[0];

// One session of any class, fed through the test seams of the session base.
class FedSession {
 public:
  // `closes`: whether close() ends the session as its connection's end would.
  FedSession(std::unique_ptr<QXClientSession> session, bool closes)
      : session_(std::move(session)), closes_(closes) {}
  void receive(const StrPtrLen& message, const StrPtrLen* body) {
    session_->receiveForTest(message, body);
  }
  void close() {
    if (closes_) session_->closeForTest();
  }

 private:
  std::unique_ptr<QXClientSession> session_;
  const bool closes_;
};

template <class Session, class... Args>
std::unique_ptr<FedSession> fed(Args&&... args) {
  return std::make_unique<FedSession>(std::make_unique<Session>(std::forward<Args>(args)...),
                                      true);
}

// An upper-server link takes the same streams as requests and replies from its server. It has
// queued its LOGIN (CSeq 1) and two ONLINEs (CSeq 2 and 3) first, so replies match pending
// CSeqs; its closing is left to its own state machine.
std::unique_ptr<FedSession> fedLink(std::unique_ptr<QXServerSession> link) {
  link->loginForTest();
  link->onlineForTest();
  link->onlineForTest();
  return std::make_unique<FedSession>(std::move(link), false);
}

// The sessions a host answers by handle, the record client and the two upper-server links,
// after the classes above.
constexpr size_t kHostClassCount = 6;

std::unique_ptr<FedSession> makeSession(size_t selector) {
  if (selector < kClassCount) {
    return std::make_unique<FedSession>(kSessionClasses[selector](), true);
  }
  switch (selector - kClassCount) {
    case 0: return fed<QXManagerSession>(&QXManagerListenerSocket::family());
    case 1: return fed<QXBroadcastInterfaceSession>(&QXBroadcastInterfaceListenerSocket::family());
    case 2: return fed<QXCascadeServiceSession>(&QXCascadeServiceListenerSocket::family());
    case 3: return fed<QXRecordClientSession>();
    case 4: return fedLink(std::make_unique<QXCascadeClientSession>(1, 2, "sub"));
    default: return fedLink(std::make_unique<QXRecordServerSession>(3, "rec"));
  }
}

// Cuts the stream into whole messages as a session's run does, and hands them over.
class MessageCutter {
 public:
  explicit MessageCutter(TCPSocket* socket) : stream_(socket, 0), request_(nullptr) {}

  // Hands every message complete so far to `deliver(message, body)`; returns the stream's
  // result that stopped it.
  template <class Deliver>
  int pump(Deliver&& deliver) {
    for (;;) {
      const int result = stream_.readRequest();
      if (result != TLXRequestStream::kRequestComplete) return result;
      const StrPtrLen message = *stream_.getRequest();
      if (stream_.isBodyExpected()) {
        const uint32_t length = request_.getContentLength();
        const StrPtrLen body(message.Ptr + message.Len - length, length);
        deliver(message, &body);
      } else {
        // The cutter parses only to learn the body length; the session parses again.
        request_.reset();
        request_.setFullRequest(message);
        if (request_.parse() == 0 && request_.getContentLength() != 0) {
          stream_.expectBody(request_.getContentLength());
          continue;
        }
        deliver(message, nullptr);
      }
      stream_.consumeRequest();
    }
  }

 private:
  TLXRequestStream stream_;
  TLXRequest request_;
};

}  // namespace

// The Option copy of a DELETE record is its bus consumer's to free, and records here have
// none: that copy is not a leak of the code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:QXMsgNotify::notifyOption\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TLXLogger::instance()->init(0, nullptr, nullptr, 0);  // keep the run's output readable
  TimeoutTask::StartChecker();
  QXMsgNotify::create();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t selector = data[0] % (kClassCount + kHostClassCount);
  const size_t piece = 1 + (data[1] & 0x3F) % 64;
  const bool twoSessions = (data[1] & 0x80) != 0;
  const char* bytes = reinterpret_cast<const char*>(data + 2);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int peer = fds[1];
  {
    TCPSocket socket(nullptr, Socket::kNonBlockingSocketType);
    socket.Set(fds[0], nullptr);
    socket.InitNonBlocking(fds[0]);
    std::unique_ptr<FedSession> sessions[2] = {makeSession(selector), makeSession(selector)};
    size_t turn = 0;
    auto deliver = [&](const StrPtrLen& message, const StrPtrLen* body) {
      sessions[twoSessions ? turn++ % 2 : 0]->receive(message, body);
    };
    MessageCutter cutter(&socket);
    FeedInPieces(peer, bytes, size - 2, piece, [&] { return cutter.pump(deliver); });
    for (auto& session : sessions) session->close();
  }  // the socket closes its end
  close(peer);
  return 0;
}
