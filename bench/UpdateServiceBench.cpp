// Simulated terminals pulling a 4 MiB package from the update-data service, stop-and-wait
// with 1024-byte chunks: aggregate MB/s, round-trip p50/p99 and retries (lost datagrams).
// Side by side, at each fleet size: the same load against a bare responder (one socket, no
// bus, no scrambling, no checks), the practical ceiling, and a TFTP download of the same
// file from tftpd-hpa (`in.tftpd`, run here in the foreground on 127.0.0.1; the column is
// skipped when it is not installed), what an operator might use instead.
//
// MERVANE_BENCH_SERVER_CPUS=0-1 (a taskset-style list) pins the servers to those cores and
// the terminals to the others. A summary table with the ratios closes the run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateSession.h"
#include "UpdateProgressEvent.h"
#include "BenchPackage.h"
#include "RawUpdateResponder.h"
#include "ServerCpus.h"
#include "TftpFleet.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpdateTerminalFleet.h"
#include "support/SimUpdateTerminalRegistry.h"
#include "support/UdpDrops.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kPackageSize = 4 << 20;
constexpr char kTftpBinary[] = "/usr/sbin/in.tftpd";
constexpr char kTftpFile[] = "firmware.bin";
const int kFleetSizes[] = {1, 8, 64, 256};

// The firmware every server hands out.
std::vector<uint8_t> firmwareBytes() {
  std::vector<uint8_t> firmware(kPackageSize);
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 131 + 7);
  return firmware;
}

// Runs `make` with the calling thread on the server cores, so that every thread it starts
// inherits them; the calling thread, which drives the terminals, then moves to the others.
template <typename Make>
auto onServerCpus(Make make) {
  const ServerCpus& cpus = ServerCpus::get();
  if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.server), &cpus.server);
  auto made = make();
  if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.fleet), &cpus.fleet);
  return made;
}

// Counts the progress records, as the terminal manager would consume them.
void countRecord(void* context, TLXEventRecord*) {
  static_cast<std::atomic<uint64_t>*>(context)->fetch_add(1, std::memory_order_relaxed);
}

// The service with a loaded 4 MiB package, started once for every benchmark.
struct ServiceFixture {
  QXUpdateFileSource* source = nullptr;
  TLXMessageCenter bus;
  TLXSubscription* subscription = nullptr;
  std::atomic<uint64_t> records{0};
  SimUpdateTerminalRegistry registry;
  uint16_t port = 0;

  ServiceFixture() {
    StartTestRuntime(4);
    source = NewBenchSource(firmwareBytes());

    bus.subscribe(0, &countRecord, &records, &subscription);
    // Lives until the process ends, as in the tool.
    auto* service = new QXUpdateSession(source, registry.lookup(), &bus);
    if (service->open(0) != 0) std::abort();
    port = service->getLocalPort();
  }
};

ServiceFixture& service() {
  static ServiceFixture* fixture = onServerCpus([] { return new ServiceFixture; });
  return *fixture;
}

// tftpd-hpa in the foreground on 127.0.0.1 and a free high port, serving the firmware from
// a directory of its own; ended with the benchmark.
class TftpServer {
 public:
  TftpServer() {
    char pattern[] = "/tmp/mervane-tftp-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    // The server drops its rights after binding: the directory and file must be readable.
    chmod(dir_.c_str(), 0755);
    std::vector<uint8_t> firmware = firmwareBytes();
    std::ofstream(dir_ + "/" + kTftpFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()),
               static_cast<std::streamsize>(firmware.size()));
    chmod((dir_ + "/" + kTftpFile).c_str(), 0644);
    port_ = freeUdpPort();
    std::string address = "127.0.0.1:" + std::to_string(port_);
    pid_ = onServerCpus([&] {
      pid_t pid = fork();
      if (pid == 0) {
        execl(kTftpBinary, kTftpBinary, "-L", "-a", address.c_str(), "-s", dir_.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
      }
      return pid;
    });
    ready_ = pid_ > 0 && answers();
  }
  ~TftpServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }

 private:
  static uint16_t freeUdpPort() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof(local);
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    close(fd);
    return ntohs(local.sin_port);
  }

  // Asks for a missing file until the server answers (an error packet), for up to 5 s.
  bool answers() const {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port_);
    to.sin_addr.s_addr = htonl(kLoopback);
    const char probe[] = "\0\1missing\0octet";
    bool answered = false;
    for (int attempt = 0; attempt < 25 && !answered; attempt++) {
      sendto(fd, probe, sizeof(probe), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      pollfd ready{fd, POLLIN, 0};
      answered = poll(&ready, 1, 200) == 1;
    }
    close(fd);
    return answered;
  }

  std::string dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  bool ready_ = false;
};

uint32_t percentile(std::vector<uint32_t>& values, double p) {
  if (values.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
  return values[index];
}

// What each server moved at each fleet size, for the closing table.
struct Outcome {
  double megabytesPerSecond = 0;
  double retries = 0;
  double drops = 0;
};
std::map<std::string, std::map<int, Outcome>>& outcomes() {
  static std::map<std::string, std::map<int, Outcome>> table;
  return table;
}

void record(benchmark::State& state, const std::string& server) {
  Outcome& outcome = outcomes()[server][static_cast<int>(state.range(0))];
  outcome.megabytesPerSecond = state.counters["MB/s"];
  outcome.retries = state.counters["retries"];
  outcome.drops = state.counters["kernel_drops"];
}

// What fleets moved over a benchmark's iterations, for its rate and round-trip counters.
struct Transfers {
  std::vector<uint32_t> roundTrips;
  uint64_t retries = 0;
  uint64_t bytes = 0;
  double seconds = 0;

  // Adds one run of `fleet` that began at `start` and has just ended.
  template <typename Fleet>
  void add(const Fleet& fleet, std::chrono::steady_clock::time_point start) {
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& terminal : fleet.terminals()) {
      bytes += terminal->bytesReceived();
      roundTrips.insert(roundTrips.end(), terminal->roundTrips().begin(),
                        terminal->roundTrips().end());
    }
    retries += fleet.retries();
  }

  void setCounters(benchmark::State& state) {
    state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
    state.counters["rtt_p50_us"] = percentile(roundTrips, 0.50);
    state.counters["rtt_p99_us"] = percentile(roundTrips, 0.99);
    state.counters["retries"] = static_cast<double>(retries);
  }
};

uint32_t terminalAddress(int i) { return 0x7F020000 + 1 + static_cast<uint32_t>(i); }

// Runs one download of every terminal per iteration and reports the counters.
void runFleet(benchmark::State& state, uint16_t port, SimUpdateTerminalRegistry* registry) {
  const int terminals = static_cast<int>(state.range(0));
  Transfers transfers;
  for (auto _ : state) {
    SimUpdateTerminalFleet fleet;
    for (int i = 0; i < terminals; i++) {
      SimUpdateTerminal::Options options;
      options.keepFirmware = false;
      SimUpdateTerminal* terminal = fleet.add(9000 + i, terminalAddress(i), options);
      if (registry != nullptr) registry->login(terminal->id(), terminalAddress(i));
    }
    auto start = std::chrono::steady_clock::now();
    if (!fleet.run(kLoopback, port, std::chrono::minutes(10))) state.SkipWithError("time-out");
    transfers.add(fleet, start);
  }
  transfers.setCounters(state);
}

void BM_UpdateService(benchmark::State& state) {
  ServiceFixture& fixture = service();
  long droppedBefore = UdpDropsAt(fixture.port);
  runFleet(state, fixture.port, &fixture.registry);
  state.counters["kernel_drops"] = static_cast<double>(UdpDropsAt(fixture.port) - droppedBefore);
  record(state, "service");
}

void BM_RawResponder(benchmark::State& state) {
  auto responder =
      onServerCpus([] { return std::make_unique<RawUpdateResponder>(kPackageSize); });
  long droppedBefore = UdpDropsAt(responder->port());
  runFleet(state, responder->port(), nullptr);
  state.counters["kernel_drops"] =
      static_cast<double>(UdpDropsAt(responder->port()) - droppedBefore);
  record(state, "raw");
}

void BM_Tftpd(benchmark::State& state) {
  if (access(kTftpBinary, X_OK) != 0) {
    state.SkipWithError("in.tftpd is not installed (apt-get install tftpd-hpa): no TFTP column");
    for (auto _ : state) {
    }
    return;
  }
  TftpServer server;
  if (!server.ready()) {
    state.SkipWithError("in.tftpd did not answer on 127.0.0.1");
    for (auto _ : state) {
    }
    return;
  }
  const int terminals = static_cast<int>(state.range(0));
  Transfers transfers;
  uint16_t blockSize = 0;
  for (auto _ : state) {
    TftpFleet fleet;
    for (int i = 0; i < terminals; i++) fleet.add(terminalAddress(i));
    auto start = std::chrono::steady_clock::now();
    if (!fleet.run(kLoopback, server.port(), kTftpFile, std::chrono::minutes(10))) {
      state.SkipWithError("time-out or TFTP error");
    }
    transfers.add(fleet, start);
    if (!fleet.terminals().empty()) blockSize = fleet.terminals().back()->blockSize();
  }
  transfers.setCounters(state);
  state.counters["blksize"] = blockSize;
  // Each transfer has a socket of its own in a child process; the retries show losses.
  state.counters["kernel_drops"] = 0;
  record(state, "tftpd");
}

void printSummary() {
  auto& table = outcomes();
  std::printf("\nterminals  service MB/s  raw MB/s  tftpd MB/s  service/raw  service/tftpd  "
              "retries (svc/raw/tftp)  svc drops\n");
  for (int n : kFleetSizes) {
    Outcome service = table["service"][n];
    Outcome raw = table["raw"][n];
    Outcome tftp = table["tftpd"][n];
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%9d  %12.1f  %8.1f  %10.1f  %10.2fx  %12.2fx  %8.0f/%.0f/%.0f  %14.0f\n", n,
                service.megabytesPerSecond, raw.megabytesPerSecond, tftp.megabytesPerSecond,
                ratio(service.megabytesPerSecond, raw.megabytesPerSecond),
                ratio(service.megabytesPerSecond, tftp.megabytesPerSecond), service.retries,
                raw.retries, tftp.retries, service.drops);
  }
  std::printf("servers pinned to MERVANE_BENCH_SERVER_CPUS: %s\n",
              ServerCpus::get().pinned ? ServerCpus::get().list : "no (all cores)");
}

}  // namespace

int main(int argc, char** argv) {
  // Interleaved by fleet size, so that a change of load on the machine hits all three alike.
  for (int n : kFleetSizes) {
    for (auto [name, function] : {std::pair{"BM_UpdateService", &BM_UpdateService},
                                  std::pair{"BM_RawResponder", &BM_RawResponder},
                                  std::pair{"BM_Tftpd", &BM_Tftpd}}) {
      benchmark::RegisterBenchmark(name, function)
          ->Arg(n)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const ServerCpus& cpus = ServerCpus::get();
  if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.fleet), &cpus.fleet);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  printSummary();
  return 0;
}
