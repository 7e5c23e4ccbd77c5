// Load on the update-terminal listener and sessions over loopback TCP:
//  - login storm: 1000 terminals connect and log in at once; the time until every
//    "200 OK" and every login record has arrived, and the heap held per session;
//  - keep-alive load: the same 1000 terminals send ONLINE once a second each; the
//    round-trip p50/p99 and the CPU the product's threads use.
// The simulated terminals (the shared fleet) run on the benchmark thread.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "Mervane/Core/QXUpdateTermSession.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "Mervane/Core/TerminalLogoutEvent.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxFleet.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTerminals = 1000;

std::atomic<int> gLogins{0};
std::atomic<int> gLogouts{0};

void countRecords(void*, TLXEventRecord* record) {
  if (record->event == TerminalLoginEvent::kEvent) gLogins++;
  if (record->event == TerminalLogoutEvent::kEvent) gLogouts++;
}

// The process's runtime, bus and one listener on 127.0.0.1, made once.
uint16_t ListenerPort() {
  static const uint16_t port = [] {
    StartTestRuntime(8);
    // Formatting stays in the measurement; the console output does not.
    TLXLogger::instance()->setConsoleSink([](std::string_view) {});
    TLXSubscription* subscription = nullptr;
    TLXMessageCenter::create()->subscribe(0, &countRecords, nullptr, &subscription);
    auto* listener = new QXUpdateTermListenSocket();
    if (listener->OpenAndListen(0x7F000001, 0) != 0) std::abort();
    listener->ArmEvent(kEventRead);
    return listener->GetLocalPortNumber();
  }();
  return port;
}

bool WaitFor(const std::atomic<int>& counter, int value) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (counter.load() < value) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Closes the fleet and waits until every session has ended and left the table.
void CloseFleet(std::unique_ptr<SimTlxFleet>& fleet, int logoutsBefore) {
  fleet.reset();
  WaitFor(gLogouts, logoutsBefore + kTerminals);
  while (QXUpdateTermSession::registry()->GetCount() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint32_t gNextId = 1;

void BM_LoginStorm(benchmark::State& state) {
  const uint16_t port = ListenerPort();
  double heapPerSession = 0;
  for (auto _ : state) {
    auto fleet = std::make_unique<SimTlxFleet>(kTerminals, gNextId);
    gNextId += kTerminals;
    const int loginsBefore = gLogins.load();
    const int logoutsBefore = gLogouts.load();
    const size_t heapBefore = mallinfo2().uordblks;

    const auto start = Clock::now();
    fleet->connectAll(port, /*loginOnConnect=*/true);
    if (!fleet->pumpUntil([&] { return fleet->repliesDone() >= kTerminals; }) ||
        !WaitFor(gLogins, loginsBefore + kTerminals)) {
      state.SkipWithError("not every terminal logged in within 60 s");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());

    heapPerSession = static_cast<double>(mallinfo2().uordblks - heapBefore) / kTerminals;
    CloseFleet(fleet, logoutsBefore);
  }
  state.counters["heap_bytes_per_session"] = heapPerSession;
}
BENCHMARK(BM_LoginStorm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_KeepAliveLoad(benchmark::State& state) {
  const uint16_t port = ListenerPort();
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    auto fleet = std::make_unique<SimTlxFleet>(kTerminals, gNextId);
    gNextId += kTerminals;
    const int loginsBefore = gLogins.load();
    const int logoutsBefore = gLogouts.load();
    fleet->connectAll(port, /*loginOnConnect=*/true);
    if (!fleet->pumpUntil([&] { return fleet->repliesDone() >= kTerminals; }) ||
        !WaitFor(gLogins, loginsBefore + kTerminals)) {
      state.SkipWithError("not every terminal logged in within 60 s");
      break;
    }

    // The product's CPU: the whole process minus this thread, which runs the terminals.
    const double processBefore = CpuSeconds(RUSAGE_SELF);
    const double terminalsBefore = CpuSeconds(RUSAGE_THREAD);
    const auto start = Clock::now();
    std::vector<double> roundTrips = fleet->keepAlive(seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double productCpu =
        (CpuSeconds(RUSAGE_SELF) - processBefore) - (CpuSeconds(RUSAGE_THREAD) - terminalsBefore);
    state.SetIterationTime(wall);

    std::sort(roundTrips.begin(), roundTrips.end());
    auto percentile = [&](double p) {
      return roundTrips.empty() ? 0.0 : roundTrips[static_cast<size_t>(p * (roundTrips.size() - 1))];
    };
    state.counters["rtt_p50_us"] = percentile(0.50);
    state.counters["rtt_p99_us"] = percentile(0.99);
    state.counters["product_cpu_percent"] = 100.0 * productCpu / wall;
    state.counters["round_trips"] = static_cast<double>(roundTrips.size());
    CloseFleet(fleet, logoutsBefore);
  }
}
BENCHMARK(BM_KeepAliveLoad)->Arg(5)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
