// Task signalling: signal-to-run latency in a ping-pong between two tasks, and runs per
// second with 1000 tasks fed by 4 producer threads.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "runtime/Task.h"
#include "runtime/TestRuntime.h"

namespace {

using Clock = std::chrono::steady_clock;

// Both benchmarks start the test runtime with this many threads.
constexpr uint32_t kTaskThreads = 8;

// Reads the steady clock in nanoseconds, so times taken on different threads can be subtracted.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// One side of the ping-pong: each run records how long the signal took to reach it and
// signals the partner, until the hop budget is spent.
class PingPongTask : public Task {
 public:
  int64_t Run() override {
    uint32_t events = TakeEvents();
    // TakeEvents clears the pending events; Kill, sent last by the benchmark, ends the run with
    // -1.
    if ((events & TaskEvent::Kill) != 0) return -1;
    int64_t arrived = NowNs();
    // Latency is measured from the time the signaller stored just before signalling. Only one
    // signal is in flight at a time, and each task appends only to its own vector.
    latencies_->push_back(arrived - sentAt_->load());
    // fetch_sub returns the prior value. With kHops 2000, the run that sees 1 is the 2000th, so it
    // ends the chain and releases the benchmark thread.
    if (hopsLeft_->fetch_sub(1) <= 1) {
      done_->store(true);
      return 0;
    }
    sentAt_->store(NowNs());
    partner_->Signal(0x20);
    return 0;
  }

  PingPongTask* partner_ = nullptr;
  std::vector<int64_t>* latencies_ = nullptr;
  std::atomic<int64_t>* sentAt_ = nullptr;
  std::atomic<int>* hopsLeft_ = nullptr;
  std::atomic<bool>* done_ = nullptr;
};

void BM_SignalToRunLatency(benchmark::State& state) {
  StartTestRuntime(kTaskThreads);
  constexpr int kHops = 2000;
  std::vector<int64_t> latenciesA;
  std::vector<int64_t> latenciesB;
  std::atomic<int64_t> sentAt{0};
  std::atomic<int> hopsLeft{0};
  std::atomic<bool> done{false};
  auto* a = new PingPongTask;
  auto* b = new PingPongTask;
  a->partner_ = b;
  b->partner_ = a;
  a->latencies_ = &latenciesA;
  b->latencies_ = &latenciesB;
  for (PingPongTask* task : {a, b}) {
    task->sentAt_ = &sentAt;
    task->hopsLeft_ = &hopsLeft;
    task->done_ = &done;
  }

  for (auto _ : state) {
    done = false;
    hopsLeft = kHops;
    // Set before the first signal, so the first hop measures the benchmark thread's signal to task
    // a.
    sentAt = NowNs();
    a->Signal(0x20);
    while (!done.load()) std::this_thread::yield();
  }

  std::vector<int64_t> all(latenciesA);
  all.insert(all.end(), latenciesB.begin(), latenciesB.end());
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    // For example, 4000 samples use indices 2000 for p50 and 3960 for p99.
    state.counters["p50_us"] = static_cast<double>(all[all.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
  }
  state.SetItemsProcessed(static_cast<int64_t>(all.size()));
  a->Signal(TaskEvent::Kill);
  b->Signal(TaskEvent::Kill);
}
BENCHMARK(BM_SignalToRunLatency)->UseRealTime()->Unit(benchmark::kMillisecond);

// Counts its runs and how many signals it has seen.
class FedTask : public Task {
 public:
  int64_t Run() override {
    uint32_t events = TakeEvents();
    if ((events & TaskEvent::Kill) != 0) return -1;
    // One run may cover several signals, so runs_ can fall below the signal count. seen_ catching
    // up to sent_ tells the benchmark thread that every signal was consumed.
    seen_.store(sent_.load());
    runs_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> seen_{0};
  std::atomic<uint64_t> runs_{0};
};

void BM_RunsPerSecond1000Tasks4Producers(benchmark::State& state) {
  StartTestRuntime(kTaskThreads);
  constexpr int kTasks = 1000;
  constexpr int kProducers = 4;
  constexpr int kSignalsEach = 50000;
  std::vector<FedTask*> tasks;
  for (int i = 0; i < kTasks; i++) tasks.push_back(new FedTask);

  for (auto _ : state) {
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++) {
      producers.emplace_back([&tasks, p] {
        for (int i = 0; i < kSignalsEach; i++) {
          // Producer p feeds tasks p, p+4, …, p+996: 250 tasks, each signalled 200 times per
          // iteration, with no task shared between producers.
          FedTask* task = tasks[(i * kProducers + p) % kTasks];
          // Incremented before Signal, so the run this signal causes reads a sent_ that includes
          // it.
          task->sent_.fetch_add(1);
          task->Signal(0x20);
        }
      });
    }
    for (std::thread& producer : producers) producer.join();
    for (FedTask* task : tasks) {
      while (task->seen_.load() != task->sent_.load()) std::this_thread::yield();
    }
  }

  uint64_t runs = 0;
  for (FedTask* task : tasks) runs += task->runs_.load();
  // Comparing runs_per_s with signals_per_s shows how many signals were coalesced into one run.
  state.counters["runs_per_s"] =
      benchmark::Counter(static_cast<double>(runs), benchmark::Counter::kIsRate);
  state.counters["signals_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kProducers * kSignalsEach,
      benchmark::Counter::kIsRate);
  for (FedTask* task : tasks) task->Signal(TaskEvent::Kill);
}
BENCHMARK(BM_RunsPerSecond1000Tasks4Producers)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
