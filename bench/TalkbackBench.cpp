// Talkback fan-out: party 0 talks to a talkback session with 2, 8 and 64 joined parties,
// which relays each voice datagram to every other party, against a raw relay (one epoll
// thread doing recvfrom, then sendto to every party but the sender) at the same rate. One
// datagram is in flight at a time; its latency runs from the sender's sendto to the kernel's
// arrival time at party 1 (SO_TIMESTAMPNS). Parties other than 1 do not read.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXTalkbackSession.h"
#include "LoopbackRelay.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr size_t kVoiceBytes = 268;
constexpr size_t kStampAt = 12;  // the send time, behind the 12-byte header

// The parties' sockets; party 1 reads with kernel timestamps.
struct Parties : LoopbackParties {
  explicit Parties(int count) : LoopbackParties(count, 1, kStampAt) {}
};

// Party 0 sends one voice datagram at a time; reports latency at party 1 and losses.
void Drive(benchmark::State& state, Parties& parties, uint16_t port) {
  const sockaddr_in to = LoopbackAddress(port);
  char voice[kVoiceBytes] = {};
  const uint32_t id = htonl(1);
  std::memcpy(voice + 8, &id, sizeof(id));
  std::vector<int64_t> latencies;
  int64_t lost = 0;
  parties.drain();
  for (auto _ : state) {
    const int64_t now = RealtimeNs();
    std::memcpy(voice + kStampAt, &now, sizeof(now));
    sendto(parties.fds[0], voice, sizeof(voice), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
    const int64_t latency = parties.probe();
    if (latency < 0) {
      lost++;
    } else {
      latencies.push_back(latency);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<size_t>(q * (latencies.size() - 1))] / 1e3;
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["parties"] = static_cast<double>(parties.fds.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["lost"] = static_cast<double>(lost);
}

void BM_TalkbackSession(benchmark::State& state) {
  StartTestRuntime();
  const int count = static_cast<int>(state.range(0));
  Parties parties(count);
  TLXTalkbackSession* session = TLXTalkbackSession::createTalkbackSession(0);
  if (session == nullptr) {
    state.SkipWithError("no session");
    return;
  }
  for (int i = 0; i < count; i++) {
    char join[12] = {'n', 'a', 't', '_', 'o', 'p', 'e', 'n'};
    const uint32_t id = htonl(static_cast<uint32_t>(1 + i));
    std::memcpy(join + 8, &id, sizeof(id));
    const sockaddr_in to = LoopbackAddress(session->getLocalPort());
    sendto(parties.fds[i], join, sizeof(join), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }
  if (!PollUntil([&] { return session->sinkCount() == static_cast<uint32_t>(count); })) {
    state.SkipWithError("not every party joined");
  } else {
    Drive(state, parties, session->getLocalPort());
  }
  const uint32_t handle = session->handle();
  session->Signal(TaskEvent::Kill);
  PollUntil([handle] {
    return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) == nullptr;
  });
}

void BM_RawRelay(benchmark::State& state) {
  Parties parties(static_cast<int>(state.range(0)));
  RawRelay relay(parties.addresses, true);
  Drive(state, parties, relay.port());
}

BENCHMARK(BM_TalkbackSession)->Arg(2)->Arg(8)->Arg(64)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_RawRelay)->Arg(2)->Arg(8)->Arg(64)->Iterations(3000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
