// UDP request/reply round trips per second through the event thread and one task,
// compared with a minimal epoll echo loop on its own thread: that loop is the practical
// limit, and the "ratio" counter says how close the runtime comes to it.
#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/Task.h"
#include "runtime/TestRuntime.h"
#include "runtime/UDPSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x7F000001;
// Each server gets this many round trips per iteration.
constexpr int kRoundTrips = 2000;

// Echoes every datagram back to its sender.
class EchoTask : public Task {
 public:
  // Binds to port 0 and arms the read event, so the first request already wakes the task.
  EchoTask() : socket_(this, Socket::kNonBlockingSocketType) {
    socket_.Open();
    socket_.Bind(kLoopback, 0);
    socket_.ArmEvent(kEventRead);
  }
  uint16_t Port() const { return socket_.GetLocalPortNumber(); }

  int64_t Run() override {
    if ((TakeEvents() & TaskEvent::Kill) != 0) return -1;
    char buf[64];
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t len = 0;
    // Echoes every queued datagram until ReceiveFrom returns nonzero, then re-arms the read event
    // for the next request.
    while (socket_.ReceiveFrom(&address, &port, buf, sizeof(buf), &len) == 0) {
      socket_.SendTo(address, port, buf, len);
    }
    socket_.ArmEvent(kEventRead);
    return 0;
  }

 private:
  UDPSocket socket_;
};

// The same echo written directly on epoll, on its own thread.
class EpollEcho {
 public:
  EpollEcho() {
    socket_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(kLoopback);
    bind(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Level-triggered EPOLLIN; the 100 ms wait in Loop lets it notice stop_ even when no requests
    // come.
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, socket_, &event);
    thread_ = std::thread([this] { Loop(); });
  }
  ~EpollEcho() {
    stop_ = true;
    thread_.join();
    close(epoll_);
    close(socket_);
  }
  uint16_t Port() const { return port_; }

 private:
  void Loop() {
    while (!stop_) {
      epoll_event event;
      if (epoll_wait(epoll_, &event, 1, 100) != 1) continue;
      char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof(from);
      ssize_t got;
      // Drains the nonblocking socket until recvfrom returns 0 or less. len is reset each time
      // because recvfrom overwrites it with the sender's address size.
      while ((got = recvfrom(socket_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from),
                             &len)) > 0) {
        sendto(socket_, buf, static_cast<size_t>(got), 0, reinterpret_cast<sockaddr*>(&from),
               len);
        len = sizeof(from);
      }
    }
  }

  int socket_ = -1;
  int epoll_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A blocking client on the benchmark's thread; returns the seconds `count` round trips took.
double TimeRoundTrips(uint16_t port, int count) {
  int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(kLoopback);
  // Connecting lets plain send and recv be used and limits recv to datagrams from that server's
  // address.
  connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  char request[12] = "request";
  char reply[64];
  Clock::time_point start = Clock::now();
  // Only one request is outstanding at a time, so each pass is one full round trip.
  for (int i = 0; i < count; i++) {
    send(client, request, sizeof(request), 0);
    recv(client, reply, sizeof(reply), 0);
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  close(client);
  return seconds;
}

void BM_UdpRoundTripsRuntimeVsEpoll(benchmark::State& state) {
  StartTestRuntime(8);
  auto* echo = new EchoTask;
  EpollEcho epollEcho;
  double runtimeSeconds = 0;
  double epollSeconds = 0;
  for (auto _ : state) {
    // Both servers are timed in each iteration, one after the other, so both see the same machine
    // conditions.
    runtimeSeconds += TimeRoundTrips(echo->Port(), kRoundTrips);
    epollSeconds += TimeRoundTrips(epollEcho.Port(), kRoundTrips);
  }
  double trips = static_cast<double>(state.iterations()) * kRoundTrips;
  state.counters["runtime_rt_per_s"] = trips / runtimeSeconds;
  state.counters["epoll_rt_per_s"] = trips / epollSeconds;
  // epoll seconds over runtime seconds equals the runtime's rate over epoll's rate; for example,
  // 0.5 s against 1.0 s gives 0.5.
  state.counters["ratio"] = epollSeconds / runtimeSeconds;
  // The echo task is killed after the counters are set; epollEcho stops in its destructor.
  echo->Signal(TaskEvent::Kill);
}
BENCHMARK(BM_UdpRoundTripsRuntimeVsEpoll)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
