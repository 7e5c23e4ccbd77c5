// One 268-byte media packet to 1, 100 and 1000 loopback sinks: through the media session's
// fan-out (TLXSession::sendToAll), against a plain sendto loop and against sendmmsg over the
// same socket and the same sink addresses, the practical limit. The sinks do not read; the
// kernel drops what their small queues cannot hold, the same for all three.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXSession.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPacketBytes = 268;
constexpr uint32_t kMaxBatch = 1024;  // the system's limit per sendmmsg

// A session that is never run: the benchmark drives its fan-out directly.
class BenchSession : public TLXSession {
 public:
  BenchSession() {
    fSocket.Open();
    fSocket.Bind(kLoopback, 0);
    setBufferSizes();
  }
  int64_t Run() override { return -1; }
  int fd() { return fSocket.GetSocketFD(); }
};

// The session with `count` sinks on loopback sockets of their own, built once per count.
struct Fleet {
  std::unique_ptr<BenchSession> session;
  std::vector<int> sinks;
  std::vector<sockaddr_in> addresses;

  explicit Fleet(int count) : session(new BenchSession) {
    for (int i = 0; i < count; i++) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int small = 2048;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_addr.s_addr = htonl(kLoopback);
      socklen_t length = sizeof(local);
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      sinks.push_back(fd);
      addresses.push_back(local);
      session->addSink(session->getSocket(), kLoopback, ntohs(local.sin_port));
    }
  }
  ~Fleet() {
    for (int fd : sinks) close(fd);
  }
};

Fleet& FleetOf(int count) {
  static std::map<int, std::unique_ptr<Fleet>> fleets;
  auto& fleet = fleets[count];
  if (!fleet) fleet = std::make_unique<Fleet>(count);
  return *fleet;
}

void Report(benchmark::State& state, int sinks) {
  state.SetItemsProcessed(state.iterations() * sinks);
  state.counters["sinks"] = sinks;
}

void BM_SessionFanOut(benchmark::State& state) {
  Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
  std::vector<char> packet(kPacketBytes, 1);
  for (auto _ : state) fleet.session->sendToAll(packet.data(), kPacketBytes);
  Report(state, static_cast<int>(state.range(0)));
}

void BM_SendtoLoop(benchmark::State& state) {
  Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
  std::vector<char> packet(kPacketBytes, 1);
  const int fd = fleet.session->fd();
  for (auto _ : state) {
    for (const sockaddr_in& to : fleet.addresses) {
      sendto(fd, packet.data(), kPacketBytes, MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    }
  }
  Report(state, static_cast<int>(state.range(0)));
}

void BM_Sendmmsg(benchmark::State& state) {
  Fleet& fleet = FleetOf(static_cast<int>(state.range(0)));
  std::vector<char> packet(kPacketBytes, 1);
  const int fd = fleet.session->fd();
  const size_t count = fleet.addresses.size();
  iovec vector{packet.data(), kPacketBytes};
  std::vector<mmsghdr> messages(count);
  for (size_t i = 0; i < count; i++) {
    messages[i].msg_hdr.msg_name = &fleet.addresses[i];
    messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
    messages[i].msg_hdr.msg_iov = &vector;
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  for (auto _ : state) {
    for (size_t next = 0; next < count;) {
      const auto batch = static_cast<unsigned>(std::min<size_t>(kMaxBatch, count - next));
      int sent = sendmmsg(fd, messages.data() + next, batch, MSG_NOSIGNAL);
      next += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
  }
  Report(state, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_SessionFanOut)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_SendtoLoop)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_Sendmmsg)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
  // A thousand sinks need more descriptors than the usual soft limit of 1024.
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  StartTestRuntime();
  // Every sink logs its removal at exit; only the figures matter here.
  TLXLogger::instance()->setConsoleSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
