// Simulated terminals pulling a 4 MiB package from the update-data service, stop-and-wait
// with 1024-byte chunks: aggregate MB/s, round-trip p50/p99 and retries (lost datagrams).
// The same load against a bare responder (one socket, no bus, no scrambling, no checks)
// gives the practical ceiling.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "PackageCodec.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateSession.h"
#include "RsaKey.h"
#include "UpdateProgressEvent.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpdateTerminalFleet.h"
#include "support/SimUpdateTerminalRegistry.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kPackageSize = 4 << 20;

// Counts the progress records, as the terminal manager would consume them.
void countRecord(void* context, TLXEventRecord*) {
  static_cast<std::atomic<uint64_t>*>(context)->fetch_add(1, std::memory_order_relaxed);
}

// Returns the kernel's drop count of the UDP socket bound to `port`, or -1.
long droppedAt(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);
  char wanted[8];
  std::snprintf(wanted, sizeof(wanted), ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, field;
    fields >> slot >> local;
    if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
    while (fields >> field) {
    }
    return std::stol(field);
  }
  return -1;
}

// The service with a loaded 4 MiB package, started once for every benchmark.
struct ServiceFixture {
  RsaKey key = RsaKey::generate(1024, 3);
  QXUpdateFileSource* source = nullptr;
  TLXMessageCenter bus;
  TLXSubscription* subscription = nullptr;
  std::atomic<uint64_t> records{0};
  SimUpdateTerminalRegistry registry;
  uint16_t port = 0;

  ServiceFixture() {
    StartTestRuntime(4);
    std::vector<uint8_t> publicDer;
    if (key.isNull() || !key.toPublicDer(&publicDer)) std::abort();
    source = new QXUpdateFileSource(publicDer);
    char pattern[] = "/tmp/mervane-bench-XXXXXX";
    int fd = mkstemp(pattern);
    std::vector<uint8_t> firmware(kPackageSize);
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 131 + 7);
    if (fd < 0 || write(fd, firmware.data(), firmware.size()) != static_cast<ssize_t>(firmware.size())) {
      std::abort();
    }
    close(fd);
    std::string firmwarePath = pattern;
    std::string packagePath = firmwarePath + ".pkg";
    UpdatePackageHeader header;
    std::snprintf(header.terminalType, sizeof(header.terminalType), "IP");
    PackageCodec codec(key.get());
    if (!codec.encryptFileToFile(&header, firmwarePath, packagePath)) std::abort();
    if (source->load(packagePath) != 0) std::abort();
    std::remove(firmwarePath.c_str());
    std::remove(packagePath.c_str());

    bus.subscribe(0, &countRecord, &records, &subscription);
    // Lives until the process ends, as in the tool.
    auto* service = new QXUpdateSession(source, registry.lookup(), &bus);
    if (service->open(0) != 0) std::abort();
    port = service->getLocalPort();
  }
};

ServiceFixture& service() {
  static ServiceFixture* fixture = new ServiceFixture;
  return *fixture;
}

// A bare responder on its own thread: answers every request with a reply of the asked size.
class RawResponder {
 public:
  RawResponder() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof(local);
    int size = 1 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) std::abort();
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~RawResponder() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void serve() {
    uint8_t request[512];
    uint8_t reply[1038] = {};
    while (!stop_) {
      pollfd fd{fd_, POLLIN, 0};
      if (poll(&fd, 1, 50) != 1) continue;
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      ssize_t got = recvfrom(fd_, request, sizeof(request), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 12 || static_cast<int8_t>(request[5]) < 0) continue;
      uint32_t offset = uint32_t{request[6]} << 24 | uint32_t{request[7]} << 16 |
                        uint32_t{request[8]} << 8 | request[9];
      uint32_t length = std::min<uint32_t>(request[10] << 8 | request[11], 1025);
      if (request[5] == 1) length = std::min<uint32_t>(length, 256);
      if (request[5] == 0) length = offset >= kPackageSize ? 0 : std::min<uint32_t>(length, kPackageSize - offset);
      std::copy(request, request + 12, reply);
      reply[10] = static_cast<uint8_t>(length >> 8);
      reply[11] = static_cast<uint8_t>(length);
      sendto(fd_, reply, 13 + length, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

uint32_t percentile(std::vector<uint32_t>& values, double p) {
  if (values.empty()) return 0;
  size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(index), values.end());
  return values[index];
}

// Runs one download of every terminal per iteration and reports the counters.
void runFleet(benchmark::State& state, uint16_t port, SimUpdateTerminalRegistry* registry) {
  const int terminals = static_cast<int>(state.range(0));
  std::vector<uint32_t> roundTrips;
  uint64_t retries = 0;
  uint64_t bytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    SimUpdateTerminalFleet fleet;
    for (int i = 0; i < terminals; i++) {
      uint32_t address = 0x7F020000 + 1 + static_cast<uint32_t>(i);
      SimUpdateTerminal::Options options;
      options.keepFirmware = false;
      SimUpdateTerminal* terminal = fleet.add(9000 + i, address, options);
      if (registry != nullptr) registry->login(terminal->id(), address);
    }
    auto start = std::chrono::steady_clock::now();
    if (!fleet.run(kLoopback, port, std::chrono::minutes(10))) state.SkipWithError("time-out");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto& terminal : fleet.terminals()) {
      bytes += terminal->bytesReceived();
      roundTrips.insert(roundTrips.end(), terminal->roundTrips().begin(),
                        terminal->roundTrips().end());
    }
    retries += fleet.retries();
  }
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / seconds;
  state.counters["rtt_p50_us"] = percentile(roundTrips, 0.50);
  state.counters["rtt_p99_us"] = percentile(roundTrips, 0.99);
  state.counters["retries"] = static_cast<double>(retries);
}

void BM_UpdateService(benchmark::State& state) {
  ServiceFixture& fixture = service();
  long droppedBefore = droppedAt(fixture.port);
  runFleet(state, fixture.port, &fixture.registry);
  state.counters["kernel_drops"] = static_cast<double>(droppedAt(fixture.port) - droppedBefore);
}

void BM_RawResponder(benchmark::State& state) {
  RawResponder responder;
  long droppedBefore = droppedAt(responder.port());
  runFleet(state, responder.port(), nullptr);
  state.counters["kernel_drops"] = static_cast<double>(droppedAt(responder.port()) - droppedBefore);
}

}  // namespace

BENCHMARK(BM_UpdateService)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawResponder)->Arg(1)->Arg(8)->Arg(64)->Arg(256)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
