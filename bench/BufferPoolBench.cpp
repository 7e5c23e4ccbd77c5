// Buffer pool get/put against malloc/free of the same size on 1 and 8 threads. A counting
// allocation hook shows that the pool makes no heap call once warmed up.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "runtime/BufferPool.h"

namespace {

// Heap calls of the calling thread: the workers' own, apart from thread start-up.
thread_local uint64_t tHeapCalls = 0;

}  // namespace

// The pool's blocks come from the allocation operators: every call is counted.
void* operator new(std::size_t size) {
  tHeapCalls++;
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void operator delete(void* block) noexcept {
  if (block != nullptr) tHeapCalls++;
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }

namespace {

constexpr std::size_t kBufferSize = 256;
constexpr int kPairsPerThread = 200000;

// Runs `body` kPairsPerThread times on each of `threads` threads; returns ns per pair and
// adds the heap calls made inside the loops to *heapCalls.
template <class Body>
double NsPerPair(int threads, Body body, std::atomic<uint64_t>* heapCalls) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      const uint64_t before = tHeapCalls;
      for (int i = 0; i < kPairsPerThread; ++i) body();
      heapCalls->fetch_add(tHeapCalls - before);
    });
  }
  for (auto& worker : workers) worker.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
         (static_cast<double>(kPairsPerThread) * threads);
}

void BM_BufferPoolVersusMalloc(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  BufferPool pool(kBufferSize);
  auto poolPair = [&] {
    auto* buffer = static_cast<char*>(pool.get());
    buffer[0] = 1;
    benchmark::DoNotOptimize(buffer);
    pool.put(buffer);
  };
  auto mallocPair = [] {
    auto* buffer = static_cast<char*>(std::malloc(kBufferSize));
    buffer[0] = 1;
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  };
  // Warm-up: the pool grows to as many buffers as the threads hold at once.
  std::atomic<uint64_t> warmUpCalls{0}, heapCalls{0}, mallocCalls{0};
  NsPerPair(threads, poolPair, &warmUpCalls);
  double poolNs = 0, mallocNs = 0;
  for (auto _ : state) {
    poolNs += NsPerPair(threads, poolPair, &heapCalls);
    mallocNs += NsPerPair(threads, mallocPair, &mallocCalls);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["pool_ns_per_pair"] = poolNs / runs;
  state.counters["malloc_ns_per_pair"] = mallocNs / runs;
  state.counters["pool_over_malloc_time"] = poolNs / mallocNs;
  state.counters["pool_heap_calls_after_warmup"] = static_cast<double>(heapCalls.load());
  state.counters["pool_heap_calls_in_warmup"] = static_cast<double>(warmUpCalls.load());
  state.counters["pool_buffers"] = pool.BufferCount();
}
BENCHMARK(BM_BufferPoolVersusMalloc)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
