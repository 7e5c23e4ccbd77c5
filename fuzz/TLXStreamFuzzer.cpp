// Feeds arbitrary bytes through the request stream over a local stream socket, parses every
// message handed out, answers it with the writer and validates it as a reply.
//
// Input: the first byte sets the piece size (1-64 bytes per send), the rest is the byte
// stream a peer sends; at its end the peer closes its sending side.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FeedInPieces.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXRequest.h"
#include "Mervane/Core/TLXRequestStream.h"
#include "Mervane/Core/TLXRequestWriter.h"
#include "Mervane/Core/TLXResponseStream.h"
#include "runtime/TCPSocket.h"

namespace {

class FuzzSession {
 public:
  explicit FuzzSession(TCPSocket* socket)
      : stream_(socket, 0), replies_(socket, nullptr), request_(&replies_), writer_(&replies_) {}

  // Handles what can be handled now; returns the stream's result that stopped it.
  int pump() {
    for (;;) {
      const int result = stream_.readRequest();
      if (result != TLXRequestStream::kRequestComplete) return result;
      if (handle()) stream_.consumeRequest();
      replies_.Flush();
    }
  }

 private:
  bool handle() {
    const StrPtrLen message = *stream_.getRequest();
    writer_.setResponse(message);
    writer_.parseResponse();
    if (stream_.isBodyExpected()) {
      const uint32_t length = request_.getContentLength();
      writer_.replyOkDataBody(request_.getCSeq(), request_.getData(),
                              StrPtrLen(message.Ptr + message.Len - length, length));
      return true;
    }
    request_.reset();
    request_.setFullRequest(message);
    if (request_.parse() != 0) {
      request_.sendError();
      return true;
    }
    if (request_.getContentLength() != 0) {
      // Complete when the body is stored: the next read hands the whole message out.
      stream_.expectBody(request_.getContentLength());
      return false;
    }
    request_.sendOk();
    const StrPtrLen option = request_.getOption();
    writer_.replyOkDataOption(request_.getCSeq(), request_.getData(), &option);
    writer_.buildUpdate(request_.getTypeText(), request_.getVersion());
    writer_.buildLoginWithServer(request_.getServer(), request_.getUser(), request_.getName());
    writer_.buildSetTerminalVolume(static_cast<int32_t>(request_.getId()), request_.getTypeCode(),
                                   request_.getVolume());
    return true;
  }

  TLXRequestStream stream_;
  TLXResponseStream replies_;
  TLXRequest request_;
  TLXRequestWriter writer_;
};

void drain(int fd) {
  char sink[4096];
  while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TLXLogger::instance()->init(0, nullptr, nullptr, 0);  // keep the run's output readable
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int peer = fds[1];
  {
    TCPSocket socket(nullptr, Socket::kNonBlockingSocketType);
    socket.Set(fds[0], nullptr);
    socket.InitNonBlocking(fds[0]);
    FuzzSession session(&socket);
    int result = FeedInPieces(peer, bytes, size - 1, piece, [&] {
      const int pumped = session.pump();
      drain(peer);
      return pumped;
    });
    shutdown(peer, SHUT_WR);
    for (int round = 0; round < 64 && result == 0; ++round) result = session.pump();
  }  // the socket closes its end
  close(peer);
  return 0;
}
