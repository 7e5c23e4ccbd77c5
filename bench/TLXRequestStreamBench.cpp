// The request stream finding the end of a long header block that arrives one byte per
// receive. Built once per build: bench_core_request_stream (the Flashdeck stream, which
// searches for CR LF CR LF) and bench_core_request_stream_talk (the talk stream, which walks
// lines). Both must take linear time: the Complexity row fits the cost to the block size.
// The floor beside them is the same byte-by-byte send and plain recv without any stream.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "Mervane/Core/TLXRequestStream.h"
#include "runtime/TCPSocket.h"
#include "support/LoopbackPeer.h"

namespace {

// A SET whose header block is `size` bytes: 100-byte `Data` lines, then the empty line.
std::string headerBlock(size_t size) {
  std::string block = "SET TLX/1.0\r\n";
  const std::string line = "Data: " + std::string(92, 'd') + "\r\n";
  while (block.size() + line.size() + 12 <= size) block += line;
  block += "Data: " + std::string(size - block.size() - 10, 'e') + "\r\n";
  block += "\r\n";
  return block;
}

// One loopback connection: the peer end sends, the product end is the stream's socket.
struct Connection {
  Connection() {
    uint16_t port = 0;
    PeerSocket listener = TcpListener(&port);
    peer = TcpConnect(port);
    PeerSocket accepted = TcpAccept(listener);
    // Every byte goes out at once instead of waiting for the previous one's ACK.
    int on = 1;
    setsockopt(peer.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const int fd = accepted.Release();
    getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    socket.Set(fd, &remote);
    socket.InitNonBlocking(fd);
  }

  PeerSocket peer;
  TCPSocket socket{nullptr, Socket::kNonBlockingSocketType};
};

void BM_HeaderBlockInOneBytePieces(benchmark::State& state) {
  const std::string block = headerBlock(static_cast<size_t>(state.range(0)));
  Connection connection;
  for (auto _ : state) {
    TLXRequestStream stream(&connection.socket, 0);
    int result = 0;
    for (char byte : block) {
      if (send(connection.peer.fd(), &byte, 1, MSG_NOSIGNAL) != 1) {
        state.SkipWithError("send failed");
        return;
      }
      result = stream.readRequest();
    }
    // A receive may have found its byte late; the last one completes the block.
    while (result == 0) result = stream.readRequest();
    if (result != TLXRequestStream::kRequestComplete ||
        stream.getRequest()->Len != block.size()) {
      state.SkipWithError("the header block was not handed out whole");
      return;
    }
    stream.consumeRequest();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
  state.SetComplexityN(state.range(0));
  state.SetLabel(MERVANE_TALK_BUILD ? "talk stream" : "Flashdeck stream");
}

// The practical limit: each byte sent and received with nothing looked at.
void BM_PlainOneByteReceives(benchmark::State& state) {
  const std::string block = headerBlock(static_cast<size_t>(state.range(0)));
  Connection connection;
  const int fd = connection.socket.GetSocketFD();
  for (auto _ : state) {
    char byte = 0;
    for (char sent : block) {
      if (send(connection.peer.fd(), &sent, 1, MSG_NOSIGNAL) != 1) {
        state.SkipWithError("send failed");
        return;
      }
      while (recv(fd, &byte, 1, 0) != 1) {
      }
    }
    benchmark::DoNotOptimize(byte);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

BENCHMARK(BM_PlainOneByteReceives)->Arg(400000)->Unit(benchmark::kMillisecond);

// 400 KB (400,000 bytes) fits the talk stream's 404,600-byte buffer.
BENCHMARK(BM_HeaderBlockInOneBytePieces)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
