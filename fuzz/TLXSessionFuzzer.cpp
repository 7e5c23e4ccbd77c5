// Feeds arbitrary byte streams through a terminal-control session's request handling:
// login (with eviction between two sessions), dispatch and the records it posts. Runs
// without task threads through the session's test seam, and without a bus thread: each
// record is freed through its deleter as it is posted, so every run frees what it made.
//
// The upper-server links take the same streams as requests and replies from their server:
// each link has queued its LOGIN and two ONLINEs first, so replies match pending CSeqs.
//
// Input: byte 0 picks the session or link class; byte 1 sets the piece size (1-64 bytes per send,
// low 6 bits) and, with its top bit, hands the messages alternately to two sessions of that
// class; the rest is the byte stream the terminals send.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "FeedInPieces.h"
#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXRecordServerSession.h"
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
};
constexpr size_t kClassCount = sizeof kSessionClasses / sizeof kSessionClasses[0];

using LinkFactory = std::unique_ptr<QXServerSession> (*)();

// The upper-server link classes, selected after the session classes.
const LinkFactory kLinkClasses[] = {
    [] { return std::unique_ptr<QXServerSession>(new QXCascadeClientSession(1, 2, "sub")); },
    [] { return std::unique_ptr<QXServerSession>(new QXRecordServerSession(3, "rec")); },
};
constexpr size_t kLinkCount = sizeof kLinkClasses / sizeof kLinkClasses[0];

// A link that has sent LOGIN (CSeq 1) and two ONLINEs (CSeq 2 and 3).
std::unique_ptr<QXServerSession> pendingLink(LinkFactory make) {
  std::unique_ptr<QXServerSession> link = make();
  link->loginForTest();
  link->onlineForTest();
  link->onlineForTest();
  return link;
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
  const size_t selected = data[0] % (kClassCount + kLinkCount);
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
    MessageCutter cutter(&socket);
    size_t turn = 0;
    if (selected < kClassCount) {
      const SessionFactory make = kSessionClasses[selected];
      std::unique_ptr<QXTermCtrlSession> sessions[2] = {make(), make()};
      auto deliver = [&](const StrPtrLen& message, const StrPtrLen* body) {
        sessions[twoSessions ? turn++ % 2 : 0]->receiveForTest(message, body);
      };
      FeedInPieces(peer, bytes, size - 2, piece, [&] { return cutter.pump(deliver); });
      for (auto& session : sessions) session->closeForTest();
    } else {
      const LinkFactory make = kLinkClasses[selected - kClassCount];
      std::unique_ptr<QXServerSession> links[2] = {pendingLink(make), pendingLink(make)};
      auto deliver = [&](const StrPtrLen& message, const StrPtrLen* body) {
        links[twoSessions ? turn++ % 2 : 0]->receiveForTest(message, body);
      };
      FeedInPieces(peer, bytes, size - 2, piece, [&] { return cutter.pump(deliver); });
    }
  }  // the socket closes its end
  close(peer);
  return 0;
}
