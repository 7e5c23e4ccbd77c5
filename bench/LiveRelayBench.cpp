// The live relay: a stream sent to a live session's source and relayed to 1, 100 and 1000
// loopback sinks, against a raw relay (one epoll thread doing recvfrom, then sendto to every
// sink). One packet is in flight at a time; its latency runs from the sender's sendto to the
// kernel's arrival time at a probe sink (SO_TIMESTAMPNS), and the rate is packets relayed
// per second. The other sinks do not read; the kernel drops what their queues cannot hold.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kPacketBytes = 268;

int64_t RealtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(kLoopback);
  return a;
}

int BoundSocket(sockaddr_in* local) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  *local = Loopback(0);
  socklen_t length = sizeof(*local);
  bind(fd, reinterpret_cast<sockaddr*>(local), sizeof(*local));
  getsockname(fd, reinterpret_cast<sockaddr*>(local), &length);
  return fd;
}

// `count` sink sockets; the first is the probe, which reads with kernel timestamps.
struct Sinks {
  std::vector<int> fds;
  std::vector<sockaddr_in> addresses;
  explicit Sinks(int count) {
    for (int i = 0; i < count; i++) {
      sockaddr_in local;
      fds.push_back(BoundSocket(&local));
      addresses.push_back(local);
    }
    int on = 1;
    setsockopt(fds[0], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  }
  ~Sinks() {
    for (int fd : fds) close(fd);
  }
  // Waits for the next packet at the probe; its latency in ns, or -1 after `waitMs`.
  int64_t probe(int waitMs = 1000) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return -1;
    char data[2048];
    char control[256];
    iovec vec{data, sizeof(data)};
    msghdr msg{};
    msg.msg_iov = &vec;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (recvmsg(fds[0], &msg, 0) < 8) return -1;
    int64_t sent;
    std::memcpy(&sent, data, sizeof(sent));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof(at));
        return at.tv_sec * 1000000000LL + at.tv_nsec - sent;
      }
    }
    return -1;
  }
  // Drains whatever the probe holds (a late packet of an earlier run).
  void drain() {
    char data[2048];
    while (recv(fds[0], data, sizeof(data), MSG_DONTWAIT) > 0) {
    }
  }
};

// The reference: one epoll thread relaying every datagram to every sink with sendto.
class RawRelay {
 public:
  explicit RawRelay(const Sinks& sinks) : sinks_(sinks) {
    fd_ = BoundSocket(&local_);
    stop_ = eventfd(0, EFD_CLOEXEC);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event in{EPOLLIN, {.fd = fd_}};
    epoll_event stop{EPOLLIN, {.fd = stop_}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &in);
    epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &stop);
    thread_ = std::thread([this] { loop(); });
  }
  ~RawRelay() {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof(one));
    thread_.join();
    close(fd_);
    close(stop_);
    close(epoll_);
  }
  uint16_t port() const { return ntohs(local_.sin_port); }

 private:
  void loop() {
    char data[8192];
    for (;;) {
      epoll_event ready[2];
      const int n = epoll_wait(epoll_, ready, 2, -1);
      for (int i = 0; i < n; i++) {
        if (ready[i].data.fd == stop_) return;
      }
      ssize_t got;
      while ((got = recvfrom(fd_, data, sizeof(data), MSG_DONTWAIT, nullptr, nullptr)) > 0) {
        for (const sockaddr_in& to : sinks_.addresses) {
          sendto(fd_, data, static_cast<size_t>(got), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
      }
    }
  }

  const Sinks& sinks_;
  sockaddr_in local_{};
  int fd_, stop_, epoll_;
  std::thread thread_;
};

// Sends packets to `port` one at a time and reports rate and latency at the probe.
void Drive(benchmark::State& state, Sinks& sinks, uint16_t port) {
  sockaddr_in sourceLocal;
  const int sender = BoundSocket(&sourceLocal);
  const sockaddr_in to = Loopback(port);
  char packet[kPacketBytes] = {};
  std::vector<int64_t> latencies;
  int64_t lost = 0;
  sinks.drain();
  for (auto _ : state) {
    const int64_t now = RealtimeNs();
    std::memcpy(packet, &now, sizeof(now));
    sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    const int64_t latency = sinks.probe();
    if (latency < 0) {
      lost++;
    } else {
      latencies.push_back(latency);
    }
  }
  close(sender);
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<size_t>(q * (latencies.size() - 1))] / 1e3;
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["sinks"] = static_cast<double>(sinks.fds.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["lost"] = static_cast<double>(lost);
}

// Sends bursts of `kBurst` packets back to back and counts those that reach the probe: the
// share a relay loses when a stream comes faster than it drains its socket.
constexpr int kBurst = 128;

void DriveBursts(benchmark::State& state, Sinks& sinks, uint16_t port) {
  sockaddr_in sourceLocal;
  const int sender = BoundSocket(&sourceLocal);
  const sockaddr_in to = Loopback(port);
  char packet[kPacketBytes] = {};
  int64_t arrived = 0;
  sinks.drain();
  for (auto _ : state) {
    for (int i = 0; i < kBurst; i++) {
      sendto(sender, packet, sizeof(packet), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
    }
    // Everything that was not dropped arrives well within 200 ms.
    for (int i = 0; i < kBurst && sinks.probe(200) != -1; i++) arrived++;
  }
  close(sender);
  state.SetItemsProcessed(arrived);
  state.counters["sinks"] = static_cast<double>(sinks.fds.size());
  state.counters["delivered"] =
      static_cast<double>(arrived) / static_cast<double>(state.iterations() * kBurst);
}

using Driver = void (*)(benchmark::State&, Sinks&, uint16_t);

void LiveSessionRelay(benchmark::State& state, Driver drive) {
  StartTestRuntime();
  const int count = static_cast<int>(state.range(0));
  Sinks sinks(count);
  TLXLiveSettings settings;
  settings.stopPollMs = 20;
  TLXLiveSession* session = TLXLiveSession::create(0, settings);
  // Every sink joins from its own socket.
  for (int i = 0; i < count; i++) {
    char join[12] = {'n', 'a', 't', '_', 'o', 'p', 'e', 'n'};
    const uint32_t id = htonl(static_cast<uint32_t>(1000 + i));
    std::memcpy(join + 8, &id, sizeof(id));
    const sockaddr_in to = Loopback(session->getLocalPort());
    sendto(sinks.fds[i], join, sizeof(join), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
    if (i % 64 == 63) PollUntil([&] { return session->sinkCount() >= static_cast<uint32_t>(i); });
  }
  if (!PollUntil([&] { return session->sinkCount() == static_cast<uint32_t>(count); })) {
    state.SkipWithError("not every sink joined");
  } else {
    drive(state, sinks, session->getSourcePort());
  }
  const uint32_t handle = session->handle();
  session->Signal(TaskEvent::Kill);
  PollUntil([handle] {
    return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) == nullptr;
  });
}

void RawEpollRelay(benchmark::State& state, Driver drive) {
  Sinks sinks(static_cast<int>(state.range(0)));
  RawRelay relay(sinks);
  drive(state, sinks, relay.port());
}

void BM_LiveSessionRelay(benchmark::State& state) { LiveSessionRelay(state, &Drive); }
void BM_RawEpollRelay(benchmark::State& state) { RawEpollRelay(state, &Drive); }
void BM_LiveSessionBurst(benchmark::State& state) { LiveSessionRelay(state, &DriveBursts); }
void BM_RawEpollBurst(benchmark::State& state) { RawEpollRelay(state, &DriveBursts); }

BENCHMARK(BM_LiveSessionRelay)->Arg(1)->Arg(100)->Arg(1000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_RawEpollRelay)->Arg(1)->Arg(100)->Arg(1000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_LiveSessionBurst)->Arg(1)->Arg(100)->Arg(1000)->Iterations(20)->UseRealTime();
BENCHMARK(BM_RawEpollBurst)->Arg(1)->Arg(100)->Arg(1000)->Iterations(20)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
