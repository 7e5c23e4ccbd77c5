// Talkback fan-out: party 0 talks to a talkback session with 2, 8 and 64 joined parties,
// which relays each voice datagram to every other party, against a raw relay (one epoll
// thread doing recvfrom, then sendto to every party but the sender) at the same rate. One
// datagram is in flight at a time; its latency runs from the sender's sendto to the kernel's
// arrival time at party 1 (SO_TIMESTAMPNS). Parties other than 1 do not read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXTalkbackSession.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kVoiceBytes = 268;
constexpr size_t kStampAt = 12;  // the send time, behind the 12-byte header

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

// The parties' sockets; party 1 reads with kernel timestamps.
struct Parties {
  std::vector<int> fds;
  std::vector<sockaddr_in> addresses;
  explicit Parties(int count) {
    for (int i = 0; i < count; i++) {
      sockaddr_in local;
      fds.push_back(BoundSocket(&local));
      addresses.push_back(local);
    }
    int on = 1;
    setsockopt(fds[1], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  }
  ~Parties() {
    for (int fd : fds) close(fd);
  }
  // The latency of the next datagram at party 1 in ns, or -1 after `waitMs`.
  int64_t probe(int waitMs = 1000) {
    pollfd p{fds[1], POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return -1;
    char data[2048];
    char control[256];
    iovec vec{data, sizeof(data)};
    msghdr msg{};
    msg.msg_iov = &vec;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    if (recvmsg(fds[1], &msg, 0) < static_cast<ssize_t>(kStampAt + 8)) return -1;
    int64_t sent;
    std::memcpy(&sent, data + kStampAt, sizeof(sent));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec at;
        std::memcpy(&at, CMSG_DATA(c), sizeof(at));
        return at.tv_sec * 1000000000LL + at.tv_nsec - sent;
      }
    }
    return -1;
  }
  void drain() {
    char data[2048];
    while (recv(fds[1], data, sizeof(data), MSG_DONTWAIT) > 0) {
    }
  }
};

// The reference: recvfrom, then sendto every party but the sender.
class RawRelay {
 public:
  explicit RawRelay(const Parties& parties) : parties_(parties) {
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
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      ssize_t got;
      while ((got = recvfrom(fd_, data, sizeof(data), MSG_DONTWAIT,
                             reinterpret_cast<sockaddr*>(&from), &fromLength)) > 0) {
        for (const sockaddr_in& to : parties_.addresses) {
          if (to.sin_port == from.sin_port && to.sin_addr.s_addr == from.sin_addr.s_addr) continue;
          sendto(fd_, data, static_cast<size_t>(got), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&to), sizeof(to));
        }
        fromLength = sizeof(from);
      }
    }
  }

  const Parties& parties_;
  sockaddr_in local_{};
  int fd_, stop_, epoll_;
  std::thread thread_;
};

// Party 0 sends one voice datagram at a time; reports latency at party 1 and losses.
void Drive(benchmark::State& state, Parties& parties, uint16_t port) {
  const sockaddr_in to = Loopback(port);
  char voice[kVoiceBytes] = {};
  const uint32_t id = htonl(1);
  std::memcpy(voice + 8, &id, sizeof(id));
  std::vector<int64_t> latencies;
  int64_t lost = 0;
  parties.drain();
  for (auto _ : state) {
    const int64_t now = RealtimeNs();
    std::memcpy(voice + kStampAt, &now, sizeof(now));
    sendto(parties.fds[0], voice, sizeof(voice), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
    const int64_t latency = parties.probe();
    if (latency < 0) {
      lost++;
    } else {
      latencies.push_back(latency);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies.empty() ? 0.0
                             : latencies[static_cast<size_t>(q * (latencies.size() - 1))] / 1e3;
  };
  state.SetItemsProcessed(state.iterations());
  state.counters["parties"] = static_cast<double>(parties.fds.size());
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["lost"] = static_cast<double>(lost);
}

void BM_TalkbackSession(benchmark::State& state) {
  StartTestRuntime();
  const int count = static_cast<int>(state.range(0));
  Parties parties(count);
  TLXTalkbackSession* session = TLXTalkbackSession::createTalkbackSession(0);
  if (session == nullptr) {
    state.SkipWithError("no session");
    return;
  }
  for (int i = 0; i < count; i++) {
    char join[12] = {'n', 'a', 't', '_', 'o', 'p', 'e', 'n'};
    const uint32_t id = htonl(static_cast<uint32_t>(1 + i));
    std::memcpy(join + 8, &id, sizeof(id));
    const sockaddr_in to = Loopback(session->getLocalPort());
    sendto(parties.fds[i], join, sizeof(join), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof(to));
  }
  if (!PollUntil([&] { return session->sinkCount() == static_cast<uint32_t>(count); })) {
    state.SkipWithError("not every party joined");
  } else {
    Drive(state, parties, session->getLocalPort());
  }
  const uint32_t handle = session->handle();
  session->Signal(TaskEvent::Kill);
  PollUntil([handle] {
    return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) == nullptr;
  });
}

void BM_RawRelay(benchmark::State& state) {
  Parties parties(static_cast<int>(state.range(0)));
  RawRelay relay(parties);
  Drive(state, parties, relay.port());
}

BENCHMARK(BM_TalkbackSession)->Arg(2)->Arg(8)->Arg(64)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_RawRelay)->Arg(2)->Arg(8)->Arg(64)->Iterations(3000)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
