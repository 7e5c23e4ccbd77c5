// The talk bus against its practical limit: kind-0 records of 24 bytes posted from 1 and 4
// threads to one handler, records per second and post-to-handler latency, side by side with
// a minimal mutex-and-condition-variable queue drained by one consumer thread. The talk bus
// pauses 10 ms between records by design, so it stays near 100 records per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TestRuntime.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 200;  // per run, over all posting threads

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

struct TimedRecord : TLXEventRecord {
  uint32_t sequence;
  int64_t postedNs;
  uint64_t padding;
};
static_assert(sizeof(TimedRecord) == 24);

// What the one handler saw: a latency per record.
struct Receiver {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int64_t> latencies;

  void take(const TLXEventRecord* record) {
    const int64_t latency = NowNs() - static_cast<const TimedRecord*>(record)->postedNs;
    std::lock_guard<std::mutex> lock(mutex);
    latencies.push_back(latency);
    if (latencies.size() == kRecords) done.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait_for(lock, std::chrono::minutes(2), [&] { return latencies.size() >= kRecords; });
  }
};

void Handle(void* context, TLXEventRecord* record) { static_cast<Receiver*>(context)->take(record); }

TimedRecord* NewRecord(uint32_t sequence) {
  auto* record = new TimedRecord{};
  record->kind = 0;
  record->sequence = sequence;
  record->postedNs = NowNs();
  return record;
}

// Posts kRecords records from `threads` threads through `post`; returns the seconds from
// the first post to the last delivery.
template <class Post>
double Drive(int threads, Receiver& receiver, Post post) {
  const int64_t start = NowNs();
  std::vector<std::thread> posters;
  for (int t = 0; t < threads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = t; i < kRecords; i += threads) post(NewRecord(static_cast<uint32_t>(i)));
    });
  }
  for (auto& poster : posters) poster.join();
  receiver.wait();
  return static_cast<double>(NowNs() - start) / 1e9;
}

// The practical limit: one consumer thread blocked on a condition variable.
class CondVarQueue {
 public:
  explicit CondVarQueue(Receiver* receiver)
      : receiver_(receiver), consumer_([this] { Consume(); }) {}
  ~CondVarQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    ready_.notify_one();
    consumer_.join();
  }
  void post(TimedRecord* record) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(record);
    }
    ready_.notify_one();
  }

 private:
  void Consume() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      TimedRecord* record = queue_.front();
      queue_.pop_front();
      lock.unlock();
      receiver_->take(record);
      delete record;
      lock.lock();
    }
  }

  Receiver* receiver_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<TimedRecord*> queue_;
  bool stop_ = false;
  std::thread consumer_;
};

double PercentileUs(std::vector<int64_t> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(fraction * values.size()));
  return static_cast<double>(values[index]) / 1e3;
}

void BM_TalkBusVersusCondVarQueue(benchmark::State& state) {
  StartTestRuntime(5);
  const int threads = static_cast<int>(state.range(0));
  TLXMessageCenter* bus = TLXMessageCenter::instance();
  double busSeconds = 0, queueSeconds = 0;
  std::vector<int64_t> busLatencies, queueLatencies;
  for (auto _ : state) {
    Receiver onBus;
    TLXSubscription* handle = nullptr;
    bus->subscribe(0, &Handle, &onBus, &handle);
    busSeconds += Drive(threads, onBus, [&](TimedRecord* record) { bus->post(record); });
    bus->unsubscribe(&handle);
    busLatencies.insert(busLatencies.end(), onBus.latencies.begin(), onBus.latencies.end());

    Receiver onQueue;
    {
      CondVarQueue queue(&onQueue);
      queueSeconds += Drive(threads, onQueue, [&](TimedRecord* record) { queue.post(record); });
    }
    queueLatencies.insert(queueLatencies.end(), onQueue.latencies.begin(),
                          onQueue.latencies.end());
  }
  const double runs = static_cast<double>(state.iterations());
  const double busRate = kRecords * runs / busSeconds;
  const double queueRate = kRecords * runs / queueSeconds;
  state.counters["bus_records_per_s"] = busRate;
  state.counters["queue_records_per_s"] = queueRate;
  state.counters["bus_over_queue"] = busRate / queueRate;
  state.counters["bus_p50_us"] = PercentileUs(busLatencies, 0.50);
  state.counters["bus_p99_us"] = PercentileUs(busLatencies, 0.99);
  state.counters["queue_p50_us"] = PercentileUs(queueLatencies, 0.50);
  state.counters["queue_p99_us"] = PercentileUs(queueLatencies, 0.99);
}
BENCHMARK(BM_TalkBusVersusCondVarQueue)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
