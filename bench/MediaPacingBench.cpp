// Pacing of the file sessions: a 16 kHz WAV session (31.562 ms per packet) and a 44.1 kHz
// MP3 session (26.122 ms) stream to 1, 100 and 1000 joined sinks; beside them, in the same
// run and to the same sinks, an ideal loop of one thread that sleeps to absolute times
// (clock_nanosleep with TIMER_ABSTIME) on the same schedule and sends the same payloads
// with sendto. Lateness of packet k = its kernel arrival time minus (arrival of packet 0 at
// the first sink + k x duration), at the first and at the last sink; drift = lateness of
// the last packet at the first sink.
//
// The first and the last sink are simulated terminals that time every packet; the sinks
// between them are joined sockets that do not read (the kernel drops what they do not
// take). Each phase runs MERVANE_PACING_SECONDS seconds (60 by default).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Mervane/Core/TLXFileSession.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "support/AudioFixture.h"
#include "support/Mp3Fixture.h"
#include "support/SimMediaTerminal.h"
#include "support/TempDir.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kWav = 0;
constexpr int kMp3 = 1;
constexpr double kWavPeriodMs = 31.5625;
constexpr double kMp3PeriodMs = 1152.0 * 1000.0 / 44100.0;

int Seconds() {
  const char* text = std::getenv("MERVANE_PACING_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 60;
}

void RaiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

double Millis(const timespec& t) { return t.tv_sec * 1e3 + t.tv_nsec / 1e6; }

// A file of `seconds` + 2 s of audio whose packets all differ.
std::string MakeFile(const TempDir& dir, int kind, int seconds) {
  if (kind == kWav) {
    const size_t samples = size_t(seconds + 2) * 16000;
    return dir.write("pacing.wav", audiofixture::pcmWav(audiofixture::whiteNoise(samples, -12), 16000));
  }
  std::string bytes;
  const int frames = int((seconds + 2) * 1000 / kMp3PeriodMs);
  for (int k = 0; k < frames; k++) {
    std::string frame = mp3fixture::frame(mp3fixture::kMpeg1L3, mp3fixture::kMpeg1L3Length);
    std::memcpy(frame.data() + 4, &k, sizeof k);
    bytes += frame;
  }
  return dir.write("pacing.mp3", bytes);
}

struct Sinks {
  std::unique_ptr<SimMediaTerminal> first;
  std::unique_ptr<SimMediaTerminal> last;
  std::vector<int> middle;
  std::vector<sockaddr_in> addresses;  // every sink, first to last

  explicit Sinks(int count) {
    first = std::make_unique<SimMediaTerminal>(kLoopback);
    addresses.push_back(addressOf(kLoopback, first->port()));
    for (int i = 1; i < count - 1; i++) {
      int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      int small = 2048;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      sockaddr_in local = addressOf(kLoopback, 0);
      socklen_t length = sizeof local;
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
      middle.push_back(fd);
      addresses.push_back(local);
    }
    if (count > 1) {
      last = std::make_unique<SimMediaTerminal>(kLoopback);
      addresses.push_back(addressOf(kLoopback, last->port()));
    }
  }
  ~Sinks() {
    for (int fd : middle) close(fd);
  }
  SimMediaTerminal* lastTerminal() { return last ? last.get() : first.get(); }

  static sockaddr_in addressOf(uint32_t address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
  }

  // Every sink sends its join datagram to `port`.
  void join(uint16_t port) {
    first->sendJoin(1, kLoopback, port);
    const std::vector<uint8_t> join = SimMediaTerminal::JoinDatagram(2);
    const sockaddr_in to = addressOf(kLoopback, port);
    for (size_t i = 0; i < middle.size(); i++) {
      sendto(middle[i], join.data(), join.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    }
    if (last) last->sendJoin(3, kLoopback, port);
  }
};

struct Lateness {
  double p50 = 0, p99 = 0, max = 0;
};

Lateness Stats(std::vector<double> late) {
  Lateness s;
  if (late.empty()) return s;
  std::sort(late.begin(), late.end());
  s.p50 = late[late.size() / 2];
  s.p99 = late[std::min(late.size() - 1, late.size() * 99 / 100)];
  s.max = late.back();
  return s;
}

struct Phase {
  Lateness first, last;
  double drift = 0;
  size_t packets = 0;
  std::vector<std::vector<uint8_t>> payloads;  // as the first sink got them
};

// Lateness of the datagrams from index `from` on (`lastFrom` at the last sink), matched
// between the two sinks by content, from the first packet that reached the last sink, so
// that the joins (the first packets went to fewer sinks) do not count.
Phase Measure(const std::vector<SimMediaDatagram>& first,
              const std::vector<SimMediaDatagram>& last, size_t from, size_t lastFrom,
              double periodMs) {
  Phase phase;
  std::unordered_map<std::string, size_t> indexOf;
  std::vector<double> arrivals;
  for (size_t k = from; k < first.size(); k++) {
    const auto& bytes = first[k].bytes;
    if (bytes.size() < 100) continue;  // stop packets
    indexOf[std::string(bytes.begin(), bytes.end())] = arrivals.size();
    arrivals.push_back(Millis(first[k].arrival));
    phase.payloads.push_back(bytes);
  }
  std::vector<std::pair<size_t, double>> atLast;
  for (size_t k = lastFrom; k < last.size(); k++) {
    auto it = indexOf.find(std::string(last[k].bytes.begin(), last[k].bytes.end()));
    if (it != indexOf.end()) atLast.emplace_back(it->second, Millis(last[k].arrival));
  }
  if (atLast.empty()) return phase;
  const size_t k0 = atLast.front().first;
  // t0 is the earliest the schedule allows: no packet at the first sink is early.
  double t0 = arrivals[k0];
  for (size_t k = k0; k < arrivals.size(); k++) {
    t0 = std::min(t0, arrivals[k] - double(k - k0) * periodMs);
  }
  std::vector<double> lateFirst, lateLast;
  for (size_t k = k0; k < arrivals.size(); k++) {
    lateFirst.push_back(arrivals[k] - (t0 + double(k - k0) * periodMs));
  }
  for (const auto& [k, arrival] : atLast) {
    if (k >= k0) lateLast.push_back(arrival - (t0 + double(k - k0) * periodMs));
  }
  phase.packets = lateFirst.size();
  // Drift: how far the last 20 packets lag behind the first 20, by their medians.
  const size_t edge = std::min<size_t>(20, lateFirst.size() / 2);
  if (edge > 0) {
    std::vector<double> head(lateFirst.begin(), lateFirst.begin() + edge);
    std::vector<double> tail(lateFirst.end() - edge, lateFirst.end());
    phase.drift = Stats(tail).p50 - Stats(head).p50;
  }
  phase.first = Stats(lateFirst);
  phase.last = Stats(lateLast);
  return phase;
}

void WaitUntilGone(uint32_t handle) {
  PollUntil([handle] {
    return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) == nullptr;
  });
}

// The ideal loop: absolute sleeps on the schedule and one sendto per sink.
void IdealLoop(const Sinks& sinks, const std::vector<std::vector<uint8_t>>& payloads,
               double periodMs) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  int size = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t t0 = int64_t(start.tv_sec) * 1000000000 + start.tv_nsec + 10000000;
  for (size_t k = 0; k < payloads.size(); k++) {
    const int64_t due = t0 + int64_t(double(k) * periodMs * 1e6);
    timespec at{time_t(due / 1000000000), long(due % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != 0) {
    }
    for (const sockaddr_in& to : sinks.addresses) {
      sendto(fd, payloads[k].data(), payloads[k].size(), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
  }
  close(fd);
}

void BM_Pacing(benchmark::State& state) {
  const int kind = int(state.range(0));
  const int count = int(state.range(1));
  const int seconds = Seconds();
  const double periodMs = kind == kWav ? kWavPeriodMs : kMp3PeriodMs;
  RaiseFileLimit();
  StartTestRuntime();
  TLXLogger::instance()->setConsoleSink([](std::string_view) {});
  TempDir dir;
  const std::string path = MakeFile(dir, kind, seconds);

  for (auto _ : state) {
    Sinks sinks(count);
    TLXPlaylistEntry entry{};
    std::strncpy(entry.path, path.c_str(), sizeof entry.path - 1);
    TLXFileSessionSettings settings;
    settings.session.timeoutMs = 3600 * 1000;  // no sweep during the run
    TLXFileSession* session = TLXFileSession::create(
        &entry, 1, 0, false, nullptr, 1,
        kind == kWav ? TLXFileSession::kWavSource : TLXFileSession::kMp3Source, 0, false,
        settings);
    if (session == nullptr) {
      state.SkipWithError("no session");
      return;
    }
    const uint32_t handle = session->handle();
    sinks.join(session->getLocalPort());
    const size_t packets = size_t(seconds * 1000 / periodMs);
    sinks.first->waitForCount(packets, std::chrono::seconds(seconds + 30));
    session->Signal(TaskEvent::Kill);
    WaitUntilGone(handle);
    SimMediaTerminal* lastSink = sinks.lastTerminal();
    const Phase product = Measure(sinks.first->datagrams(), lastSink->datagrams(), 0, 0, periodMs);

    const size_t firstFrom = sinks.first->count();
    const size_t lastFrom = lastSink->count();
    IdealLoop(sinks, product.payloads, periodMs);
    sinks.first->waitForCount(firstFrom + product.payloads.size(), std::chrono::seconds(5));
    const Phase ideal = Measure(sinks.first->datagrams(), lastSink->datagrams(), firstFrom,
                                lastFrom, periodMs);
    state.SetIterationTime(double(seconds));

    state.counters["packets"] = double(product.packets);
    state.counters["p50_first_ms"] = product.first.p50;
    state.counters["p99_first_ms"] = product.first.p99;
    state.counters["max_first_ms"] = product.first.max;
    state.counters["p50_last_ms"] = product.last.p50;
    state.counters["p99_last_ms"] = product.last.p99;
    state.counters["max_last_ms"] = product.last.max;
    state.counters["drift_ms"] = product.drift;
    state.counters["ideal_p99_first_ms"] = ideal.first.p99;
    state.counters["ideal_p99_last_ms"] = ideal.last.p99;
    state.counters["ideal_drift_ms"] = ideal.drift;
    state.counters["ratio_p99_first"] =
        ideal.first.p99 > 0 ? product.first.p99 / ideal.first.p99 : 0;
    state.counters["ratio_p99_last"] = ideal.last.p99 > 0 ? product.last.p99 / ideal.last.p99 : 0;
    std::printf(
        "%s %4d sinks %5zu packets | product first p50 %.3f p99 %.3f max %.3f, last p50 %.3f "
        "p99 %.3f max %.3f, drift %.3f ms | ideal first p99 %.3f last p99 %.3f drift %.3f\n",
        kind == kWav ? "WAV" : "MP3", count, product.packets, product.first.p50,
        product.first.p99, product.first.max, product.last.p50, product.last.p99,
        product.last.max, product.drift, ideal.first.p99, ideal.last.p99, ideal.drift);
    std::fflush(stdout);
  }
}

BENCHMARK(BM_Pacing)
    ->ArgNames({"mp3", "sinks"})
    ->ArgsProduct({{kWav, kMp3}, {1, 100, 1000}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
