// The mic talk path at real time: 1, 16 and 64 pairs of simulated mics and listeners on
// loopback. Mic A of each pair talks (a tone whose first two samples carry a magic word and
// the frame number), mic B is quiet; every 16 ms each mic sends one frame. Latency runs from
// mic A's sendto to the kernel's arrival time at B's listener, for every frame that came
// through the switch unchanged; lost frames are A's frames after the fade-in that never
// arrived. Beside it, a raw relay thread (recvfrom, then sendto to the pair's listener) at
// the same rate, measured the same way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "Mervane/Core/CVadFilter.h"
#include "Mervane/Core/MicTalkSupport.h"
#include "Mervane/Core/TLXMicTalkInterface.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"
#include "support/SimMicTalk.h"

namespace {

constexpr int kSamples = 128;
constexpr int16_t kMagic = 12345;
constexpr size_t kFrames = 250;      // 4 s at real time
constexpr size_t kLead = 20;         // quiet frames while the detectors learn
constexpr size_t kFirstCounted = kLead + 10;  // after the pre-roll and the fade-in

int64_t RealtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

int64_t Ns(const timespec& t) { return t.tv_sec * 1000000000LL + t.tv_nsec; }

// Mic A's frame `f`: quiet during the lead, then a tone tagged with its frame number.
std::vector<int16_t> TalkFrame(size_t f) {
  std::vector<int16_t> s(kSamples, 0);
  if (f < kLead) return s;
  for (int i = 0; i < kSamples; ++i) {
    s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * (f * kSamples + i) / 8000.0));
  }
  s[0] = kMagic;
  s[1] = static_cast<int16_t>(f);
  return s;
}

struct Figures {
  std::vector<int64_t> latencies;
  size_t lost = 0;
};

// Collects the tagged frames a listener received and matches them to their send times.
void Collect(SimMediaTerminal& listener, const std::vector<int64_t>& sentAt, Figures* figures) {
  std::vector<bool> seen(sentAt.size(), false);
  for (const SimMediaDatagram& d : listener.datagrams()) {
    if (d.bytes.size() < 12 + 4) continue;
    const auto magic = static_cast<int16_t>(ntohs(*reinterpret_cast<const uint16_t*>(&d.bytes[12])));
    const auto f = static_cast<size_t>(
        static_cast<uint16_t>(ntohs(*reinterpret_cast<const uint16_t*>(&d.bytes[14]))));
    if (magic != kMagic || f >= sentAt.size() || seen[f]) continue;
    seen[f] = true;
    figures->latencies.push_back(Ns(d.arrival) - sentAt[f]);
  }
  for (size_t f = kFirstCounted; f < sentAt.size(); ++f) figures->lost += seen[f] ? 0 : 1;
}

void Report(benchmark::State& state, Figures& figures) {
  std::sort(figures.latencies.begin(), figures.latencies.end());
  auto at = [&](double q) {
    if (figures.latencies.empty()) return 0.0;
    return figures.latencies[static_cast<size_t>(q * (figures.latencies.size() - 1))] / 1000.0;
  };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["lost"] = static_cast<double>(figures.lost);
  state.counters["frames"] = static_cast<double>(figures.latencies.size());
}

// Sends every pair's frames at real time: A's tagged talk, B's quiet; `sentAt[p][f]` is A's
// send time.
void SendPairs(const std::vector<int>& micA, const std::vector<uint16_t>& portA,
               const std::vector<int>& micB, const std::vector<uint16_t>& portB,
               std::vector<std::vector<int64_t>>* sentAt) {
  const std::vector<int16_t> quiet(kSamples, 0);
  const auto quietDatagram = simmictalk::MicDatagram(quiet.data(), kSamples, 0, 2);
  auto next = std::chrono::steady_clock::now();
  for (size_t f = 0; f < kFrames; ++f) {
    const auto talk = TalkFrame(f);
    const auto talkDatagram = simmictalk::MicDatagram(talk.data(), kSamples, f, 1);
    for (size_t p = 0; p < micA.size(); ++p) {
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(kMicTalkLoopback);
      to.sin_port = htons(portA[p]);
      (*sentAt)[p][f] = RealtimeNs();
      sendto(micA[p], talkDatagram.data(), talkDatagram.size(), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof(to));
      to.sin_port = htons(portB[p]);
      sendto(micB[p], quietDatagram.data(), quietDatagram.size(), 0,
             reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    next += std::chrono::milliseconds(16);
    std::this_thread::sleep_until(next);
  }
}

int LoopbackSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(kMicTalkLoopback);
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

void BM_MicTalkPath(benchmark::State& state) {
  const auto pairs = static_cast<size_t>(state.range(0));
  StartTestRuntime(5);
  CVadFilter::setDefaultNoisePath(MERVANE_CNG_WAV);
  TLXLiveSettings settings;
  settings.stopPollMs = 20;
  tlxSetMicTalkSettings(settings);
  for (auto _ : state) {
    std::vector<std::unique_ptr<MicTalkEnd>> a(pairs), b(pairs);
    std::vector<int> micA, micB;
    std::vector<uint16_t> portA, portB;
    for (size_t p = 0; p < pairs; ++p) {
      a[p] = std::make_unique<MicTalkEnd>();
      b[p] = std::make_unique<MicTalkEnd>();
      if (!a[p]->create() || !b[p]->create() ||
          tlx_joinMicTalkSessions(a[p]->handle, b[p]->handle) != 0 || !b[p]->listen(2)) {
        state.SkipWithError("mic talk setup failed");
        return;
      }
      micA.push_back(LoopbackSocket());
      micB.push_back(LoopbackSocket());
      portA.push_back(a[p]->info.sourcePort);
      portB.push_back(b[p]->info.sourcePort);
    }
    std::vector<std::vector<int64_t>> sentAt(pairs, std::vector<int64_t>(kFrames, 0));
    SendPairs(micA, portA, micB, portB, &sentAt);
    Figures figures;
    for (size_t p = 0; p < pairs; ++p) {
      b[p]->listener->waitForCount(kFrames - 2, std::chrono::seconds(2));
      Collect(*b[p]->listener, sentAt[p], &figures);
    }
    Report(state, figures);
    for (int fd : micA) close(fd);
    for (int fd : micB) close(fd);
  }
}
BENCHMARK(BM_MicTalkPath)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same traffic through one raw relay thread: recvfrom, then sendto to the pair's
// listener (mic B's quiet frames are relayed nowhere).
void BM_RawRelayPath(benchmark::State& state) {
  const auto pairs = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    const int relay = LoopbackSocket();
    const uint16_t relayPort = PortOf(relay);
    std::vector<int> micA, micB;
    std::vector<uint16_t> toRelay(pairs, relayPort);
    std::vector<std::unique_ptr<SimMediaTerminal>> listeners;
    std::map<uint16_t, uint16_t> route;  // mic A's port -> its pair's listener
    for (size_t p = 0; p < pairs; ++p) {
      micA.push_back(LoopbackSocket());
      micB.push_back(LoopbackSocket());
      listeners.push_back(std::make_unique<SimMediaTerminal>(kMicTalkLoopback));
      route[PortOf(micA.back())] = listeners.back()->port();
    }
    std::atomic<bool> stop{false};
    std::thread relayThread([&] {
      std::vector<uint8_t> buffer(2048);
      while (!stop.load()) {
        pollfd pfd{relay, POLLIN, 0};
        if (poll(&pfd, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t length = sizeof(from);
        const ssize_t n = recvfrom(relay, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
        const auto it = route.find(ntohs(from.sin_port));
        if (n <= 0 || it == route.end()) continue;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(kMicTalkLoopback);
        to.sin_port = htons(it->second);
        sendto(relay, buffer.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof(to));
      }
    });
    std::vector<std::vector<int64_t>> sentAt(pairs, std::vector<int64_t>(kFrames, 0));
    SendPairs(micA, toRelay, micB, toRelay, &sentAt);
    Figures figures;
    for (size_t p = 0; p < pairs; ++p) {
      listeners[p]->waitForCount(kFrames - kLead, std::chrono::seconds(2));
      Collect(*listeners[p], sentAt[p], &figures);
    }
    stop.store(true);
    relayThread.join();
    Report(state, figures);
    for (int fd : micA) close(fd);
    for (int fd : micB) close(fd);
    close(relay);
  }
}
BENCHMARK(BM_RawRelayPath)->Arg(1)->Arg(16)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
