// Parse throughput of TLX/1.0 messages (LOGIN, a 20-header SET with a 1 KiB body, ONLINE),
// beside a hand-written minimal split-on-CRLF loop over the same bytes as the floor; and the
// request stream handing out pipelined messages from a loopback connection.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "Mervane/Core/TLXRequest.h"
#include "Mervane/Core/TLXRequestStream.h"
#include "runtime/TCPSocket.h"

namespace {

std::string loginMessage() {
  return "LOGIN TLX/1.0\r\nCSeq: 7\r\nId: 12\r\nType: IP\r\nVer: 1.2\r\n\r\n";
}

std::string setMessage() {
  // Twenty header lines, with Length and ContextLength giving the 1024 body bytes appended below.
  std::string m =
      "SET TLX/1.0\r\nCSeq: 42\r\nId: 1001\r\nType: MIC01\r\nVolume: 30\r\nPower: 1\r\n"
      "User: admin\r\nData: Terminals\r\nName: Hall\r\nMission: 17\r\nButton: 2\r\n"
      "Server: 10.0.0.1:59000\r\nLatency: 300\r\nOption: all\r\nVer: 2.1\r\nSeek: 0\r\n"
      "Length: 1024\r\nSwitch: 1\r\nX-Zone: 5\r\nX-Site: north\r\nContextLength: 1024\r\n\r\n";
  m += std::string(1024, 'b');
  return m;
}

std::string onlineMessage() { return "ONLINE TLX/1.0\r\nCSeq: 3\r\n\r\n"; }

void parseProduct(benchmark::State& state, const std::string& text) {
  // StrPtrLen points into this copy, so the copy must outlive the loop.
  std::string buffer = text;
  TLXRequest request(nullptr);
  const StrPtrLen message(buffer.data(), static_cast<uint32_t>(buffer.size()));
  for (auto _ : state) {
    // Resetting before each setFullRequest makes every iteration parse from a fresh request.
    request.reset();
    request.setFullRequest(message);
    benchmark::DoNotOptimize(request.parse());
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: find each CRLF, split each header line at ':' and trim one blank; no tables,
// no numbers, no storing.
void parseFloor(benchmark::State& state, const std::string& text) {
  const std::string_view message(text);
  for (auto _ : state) {
    size_t headers = 0;
    size_t valueBytes = 0;
    // Skips the request line; header scanning starts after its CRLF.
    size_t pos = message.find("\r\n") + 2;
    for (;;) {
      const size_t end = message.find("\r\n", pos);
      // An empty line (end == pos) ends the headers, so the floor never scans the body.
      if (end == std::string_view::npos || end == pos) break;
      const std::string_view line = message.substr(pos, end - pos);
      const size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        ++headers;
        valueBytes +=
            line.size() - colon - (line.size() > colon + 1 && line[colon + 1] == ' ' ? 2 : 1);
      }
      pos = end + 2;
    }
    benchmark::DoNotOptimize(headers);
    benchmark::DoNotOptimize(valueBytes);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ParseLogin(benchmark::State& state) { parseProduct(state, loginMessage()); }
void BM_ParseSet20Headers1KiBBody(benchmark::State& state) { parseProduct(state, setMessage()); }
void BM_ParseOnline(benchmark::State& state) { parseProduct(state, onlineMessage()); }
void BM_FloorLogin(benchmark::State& state) { parseFloor(state, loginMessage()); }
void BM_FloorSet20Headers1KiBBody(benchmark::State& state) { parseFloor(state, setMessage()); }
void BM_FloorOnline(benchmark::State& state) { parseFloor(state, onlineMessage()); }

BENCHMARK(BM_ParseLogin);
BENCHMARK(BM_FloorLogin);
BENCHMARK(BM_ParseSet20Headers1KiBBody);
BENCHMARK(BM_FloorSet20Headers1KiBBody);
BENCHMARK(BM_ParseOnline);
BENCHMARK(BM_FloorOnline);

// Pipelined ONLINE messages handed out and consumed by the request stream; the batch is sent
// over loopback TCP before each pass.
void BM_StreamPipelinedOnline(benchmark::State& state) {
  // The batch is 100, 1000 or 10000 messages, from the Arg values below.
  const int batch = static_cast<int>(state.range(0));
  std::string bytes;
  for (int i = 0; i < batch; ++i) bytes += onlineMessage();

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  // Port 0 lets the kernel choose; getsockname reads back the port for connect.
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  const int peer = socket(AF_INET, SOCK_STREAM, 0);
  // 4 MiB send and receive buffers hold the largest batch, 10000 × 27 bytes = 270,000 bytes, so
  // one untimed send puts it all in flight.
  const int bigBuffer = 4 * 1024 * 1024;
  setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &bigBuffer, sizeof bigBuffer);
  if (connect(peer, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("no loopback connection");
    return;
  }
  const int product = accept(listener, nullptr, nullptr);
  close(listener);
  setsockopt(product, SOL_SOCKET, SO_RCVBUF, &bigBuffer, sizeof bigBuffer);

  TCPSocket socket(nullptr, Socket::kNonBlockingSocketType);
  sockaddr_in remote{};
  socklen_t remoteLength = sizeof remote;
  getpeername(product, reinterpret_cast<sockaddr*>(&remote), &remoteLength);
  // The accepted descriptor and its peer address are handed to TCPSocket, which the request stream
  // reads from.
  socket.Set(product, &remote);
  socket.InitNonBlocking(product);
  TLXRequestStream stream(&socket, 0);

  for (auto _ : state) {
    // Sending is left out of the timing; only handing out and consuming the messages is measured.
    state.PauseTiming();
    send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    state.ResumeTiming();
    for (int handed = 0; handed < batch;) {
      // Spins until the batch is complete; a return other than kRequestComplete is simply retried,
      // since later bytes may still be arriving.
      if (stream.readRequest() == TLXRequestStream::kRequestComplete) {
        stream.consumeRequest();
        ++handed;
      }
    }
  }
  // One item per message handed out, so the items rate is messages per second.
  state.SetItemsProcessed(state.iterations() * batch);
  close(peer);
}

BENCHMARK(BM_StreamPipelinedOnline)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

BENCHMARK_MAIN();
