// The audio record filter under two pushing streams: mixed blocks per second and the time
// of one mix-and-send, against the practical limit of one thread calling sendto with a
// datagram of the same size in a loop to the same loopback sink, measured in the same run.
// Also the allocations made per push (a counting operator new in this binary).
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Mervane/Core/QXAudioRecordFilter.h"
#include "runtime/Socket.h"
#include "support/LoopbackPeer.h"

namespace {

thread_local uint64_t tAllocations = 0;

void* CountedAllocation(size_t size) {
  tAllocations++;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size) { return CountedAllocation(size); }
void* operator new[](size_t size) { return CountedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kBlockBytes = 320;
constexpr uint32_t kDatagramBytes = kBlockBytes + QXAudioRecordFilter::kHeaderSize;
constexpr int kPushesPerThread = 100000;
constexpr uint32_t kStreams[] = {1, 2};

// A loopback UDP sink drained by its own thread. It counts every datagram that reached it,
// received or dropped for want of room, using numbered markers: the kernel's drop count
// that comes with a marker covers everything sent before it.
class CountingSink {
 public:
  CountingSink() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = LoopbackAddress(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
    marker_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    thread_ = std::thread([this] { Drain(); });
  }
  ~CountingSink() {
    // A marker numbered 0 stops the drain; resent until it gets through.
    while (!stopped_.load()) {
      SendMarker(0);
      std::unique_lock<std::mutex> lock(mutex_);
      settled_.wait_for(lock, kResend, [&] { return stopped_.load(); });
    }
    thread_.join();
    close(marker_);
    close(fd_);
  }

  uint16_t port() const { return port_; }

  // Returns how many datagrams other than markers reached the sink since the last call.
  uint64_t Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const uint64_t sequence = ++markersSent_;
      lock.unlock();
      SendMarker(sequence);
      lock.lock();
      if (settled_.wait_for(lock, kResend, [&] { return lastMarker_ == sequence; })) break;
    }
    // Everything before the last marker: received or dropped, less the earlier markers.
    const uint64_t total = receivedBeforeMarker_ + dropsAtMarker_ - (lastMarker_ - 1);
    const uint64_t delta = total - counted_;
    counted_ = total;
    return delta;
  }

  uint64_t dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropsAtMarker_;
  }

 private:
  static constexpr auto kResend = std::chrono::milliseconds(50);

  void SendMarker(uint64_t sequence) {
    sockaddr_in to = LoopbackAddress(port_);
    sendto(marker_, &sequence, sizeof(sequence), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

  void Drain() {
    char buffer[2048];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
    uint64_t received = 0;
    for (;;) {
      iovec vec{buffer, sizeof(buffer)};
      msghdr msg{};
      msg.msg_iov = &vec;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof(control);
      ssize_t got = recvmsg(fd_, &msg, 0);
      if (got != static_cast<ssize_t>(sizeof(uint64_t))) {
        received += got > 0 ? 1 : 0;
        continue;
      }
      uint64_t sequence;
      std::memcpy(&sequence, buffer, sizeof(sequence));
      uint32_t drops = 0;  // no drop count attached: none so far
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          std::memcpy(&drops, CMSG_DATA(c), sizeof(drops));
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      if (sequence == 0) {
        stopped_.store(true);
        settled_.notify_all();
        return;
      }
      lastMarker_ = sequence;
      receivedBeforeMarker_ = received;
      dropsAtMarker_ = drops;
      received++;
      settled_.notify_all();
    }
  }

  int fd_ = -1;
  int marker_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable settled_;
  std::atomic<bool> stopped_{false};
  uint64_t markersSent_ = 0;
  uint64_t lastMarker_ = 0;
  uint64_t receivedBeforeMarker_ = 0;  // all datagrams, markers included
  uint64_t dropsAtMarker_ = 0;
  uint64_t counted_ = 0;
};

struct FilterRun {
  double seconds = 0;
  uint64_t allocations = 0;
};

// Two threads, one per stream, push kPushesPerThread blocks each at once.
FilterRun PushFromTwoThreads(QXAudioRecordFilter& filter) {
  std::vector<int16_t> block(kBlockBytes / 2);
  for (size_t i = 0; i < block.size(); i++)
    block[i] = static_cast<int16_t>((i * 397) % 24000 - 12000);
  std::atomic<uint64_t> allocations{0};
  std::latch start(3);
  std::vector<std::thread> pushers;
  for (uint32_t id : kStreams) {
    pushers.emplace_back([&, id] {
      start.arrive_and_wait();
      const uint64_t before = tAllocations;
      for (int i = 0; i < kPushesPerThread; i++) filter.pushBlock(id, block.data(), kBlockBytes);
      allocations += tAllocations - before;
    });
  }
  const Clock::time_point begin = Clock::now();
  start.arrive_and_wait();
  for (std::thread& pusher : pushers) pusher.join();
  return {std::chrono::duration<double>(Clock::now() - begin).count(), allocations.load()};
}

// One thread sends `count` datagrams of the filter's size; returns the seconds taken.
double SendtoLoop(uint16_t port, uint64_t count) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = LoopbackAddress(port);
  char datagram[kDatagramBytes] = {};
  const Clock::time_point begin = Clock::now();
  for (uint64_t i = 0; i < count; i++) {
    sendto(fd, datagram, sizeof(datagram), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to),
           sizeof(to));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  close(fd);
  return seconds;
}

void BM_RecordFilterTwoStreamsVsSendto(benchmark::State& state) {
  Socket::CreateEventThread();
  CountingSink sink;
  double filterSeconds = 0;
  double sendtoSeconds = 0;
  uint64_t mixed = 0;
  uint64_t sent = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    auto* filter = new QXAudioRecordFilter;
    for (uint32_t id : kStreams) filter->addStream(id);
    filter->setDestination("127.0.0.1", sink.port());
    FilterRun run = PushFromTwoThreads(*filter);
    delete filter;
    filterSeconds += run.seconds;
    allocations += run.allocations;
    const uint64_t mixedNow = sink.Settle();
    mixed += mixedNow;

    sendtoSeconds += SendtoLoop(sink.port(), mixedNow);
    sent += sink.Settle();
  }
  const double pushes = static_cast<double>(state.iterations()) * kPushesPerThread * 2;
  state.counters["mixed_blocks_per_s"] = static_cast<double>(mixed) / filterSeconds;
  state.counters["us_per_mix_send"] = filterSeconds * 1e6 / static_cast<double>(mixed);
  state.counters["sendto_per_s"] = static_cast<double>(sent) / sendtoSeconds;
  state.counters["us_per_sendto"] = sendtoSeconds * 1e6 / static_cast<double>(sent);
  state.counters["ratio"] =
      (static_cast<double>(mixed) / filterSeconds) / (static_cast<double>(sent) / sendtoSeconds);
  state.counters["mixed_per_run"] = static_cast<double>(mixed) / state.iterations();
  state.counters["allocs_per_push"] = static_cast<double>(allocations) / pushes;
  state.counters["sink_drops"] = static_cast<double>(sink.dropped());
}
BENCHMARK(BM_RecordFilterTwoStreamsVsSendto)
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
