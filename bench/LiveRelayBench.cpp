// The live relay: a stream sent to a live session's source and relayed to 1, 100 and 1000
// loopback sinks, against a raw relay (one epoll thread doing recvfrom, then sendto to every
// sink). One packet is in flight at a time; its latency runs from the sender's sendto to the
// kernel's arrival time at a probe sink (SO_TIMESTAMPNS), and the rate is packets relayed
// per second. The other sinks do not read; the kernel drops what their queues cannot hold.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "LoopbackRelay.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr size_t kPacketBytes = 268;

// `count` sink sockets; the first is the probe, which reads with kernel timestamps.
struct Sinks : LoopbackParties {
  explicit Sinks(int count) : LoopbackParties(count, 0, 0) {}
};

// Sends packets to `port` one at a time and reports rate and latency at the probe.
void Drive(benchmark::State& state, Sinks& sinks, uint16_t port) {
  sockaddr_in sourceLocal;
  const int sender = BoundSocket(&sourceLocal);
  const sockaddr_in to = LoopbackAddress(port);
  char packet[kPacketBytes] = {};
  std::vector<int64_t> latencies;
  int64_t lost = 0;
  sinks.drain();
  for (auto _ : state) {
    const int64_t now = RealtimeNs();
    std::memcpy(packet, &now, sizeof(now));
    sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    const int64_t latency = sinks.probe();
    if (latency < 0) {
      lost++;
    } else {
      latencies.push_back(latency);
    }
  }
  close(sender);
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<size_t>(q * (latencies.size() - 1))] / 1e3;
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["sinks"] = static_cast<double>(sinks.fds.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["lost"] = static_cast<double>(lost);
}

// Sends bursts of `kBurst` packets back to back and counts those that reach the probe: the
// share a relay loses when a stream comes faster than it drains its socket.
constexpr int kBurst = 128;

void DriveBursts(benchmark::State& state, Sinks& sinks, uint16_t port) {
  sockaddr_in sourceLocal;
  const int sender = BoundSocket(&sourceLocal);
  const sockaddr_in to = LoopbackAddress(port);
  char packet[kPacketBytes] = {};
  int64_t arrived = 0;
  sinks.drain();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; i++) {
      sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
    }
    // Everything that was not dropped arrives well within 200 ms.
    for (int i = 0; i < kBurst && sinks.probe(200) != -1; i++) arrived++;
  }
  close(sender);
  state.SetItemsProcessed(arrived);
  state.counters["sinks"] = static_cast<double>(sinks.fds.size());
  state.counters["delivered"] =
      static_cast<double>(arrived) / static_cast<double>(state.iterations() * kBurst);
}

using Driver = void (*)(benchmark::State&, Sinks&, uint16_t);

void LiveSessionRelay(benchmark::State& state, Driver drive) {
  StartTestRuntime();
  const int count = static_cast<int>(state.range(0));
  Sinks sinks(count);
  TLXLiveSettings settings;
  settings.stopPollMs = 20;
  TLXLiveSession* session = TLXLiveSession::create(0, settings);
  // Every sink joins from its own socket.
  for (int i = 0; i < count; i++) {
    char join[12] = {'n', 'a', 't', '_', 'o', 'p', 'e', 'n'};
    const uint32_t id = htonl(static_cast<uint32_t>(1000 + i));
    std::memcpy(join + 8, &id, sizeof(id));
    const sockaddr_in to = LoopbackAddress(session->getLocalPort());
    sendto(sinks.fds[i], join, sizeof(join), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
    if (i % 64 == 63) PollUntil([&] { return session->sinkCount() >= static_cast<uint32_t>(i); });
  }
  if (!PollUntil([&] { return session->sinkCount() == static_cast<uint32_t>(count); })) {
    state.SkipWithError("not every sink joined");
  } else {
    drive(state, sinks, session->getSourcePort());
  }
  const uint32_t handle = session->handle();
  session->Signal(TaskEvent::Kill);
  PollUntil([handle] {
    return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) == nullptr;
  });
}

void RawEpollRelay(benchmark::State& state, Driver drive) {
  Sinks sinks(static_cast<int>(state.range(0)));
  RawRelay relay(sinks.addresses, false);
  drive(state, sinks, relay.port());
}

void BM_LiveSessionRelay(benchmark::State& state) { LiveSessionRelay(state, &Drive); }
void BM_RawEpollRelay(benchmark::State& state) { RawEpollRelay(state, &Drive); }
void BM_LiveSessionBurst(benchmark::State& state) { LiveSessionRelay(state, &DriveBursts); }
void BM_RawEpollBurst(benchmark::State& state) { RawEpollRelay(state, &DriveBursts); }

BENCHMARK(BM_LiveSessionRelay)->Arg(1)->Arg(100)->Arg(1000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_RawEpollRelay)->Arg(1)->Arg(100)->Arg(1000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_LiveSessionBurst)->Arg(1)->Arg(100)->Arg(1000)->Iterations(20)->UseRealTime();
BENCHMARK(BM_RawEpollBurst)->Arg(1)->Arg(100)->Arg(1000)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
