// Load on the update-terminal listener and sessions over loopback TCP:
//  - login storm: 1000 terminals connect and log in at once; the time until every
//    "200 OK" and every login record has arrived, and the heap held per session;
//  - keep-alive load: the same 1000 terminals send ONLINE once a second each; the
//    round-trip p50/p99 and the CPU the product's threads use.
// The simulated terminals run on the benchmark thread with their own minimal reader.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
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

// Simulated terminals on non-blocking sockets, driven through one epoll instance.
class TerminalFleet {
 public:
  TerminalFleet(int count, uint32_t firstId) : terminals_(count), firstId_(firstId) {
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
  }
  ~TerminalFleet() {
    for (auto& t : terminals_) {
      if (t.fd >= 0) close(t.fd);
    }
    close(epoll_);
  }

  // Starts every connection; each LOGIN goes out as soon as its connection is up.
  void connectAll(uint16_t port) {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (size_t i = 0; i < terminals_.size(); ++i) {
      Terminal& t = terminals_[i];
      t.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      connect(t.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
      epoll_event event{EPOLLOUT | EPOLLIN, {}};
      event.data.u64 = i;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, t.fd, &event);
    }
  }

  // Runs the terminals until each has `replies` complete replies; false after 60 s.
  bool pumpUntilReplies(int replies) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (repliesDone_ < static_cast<int>(terminals_.size()) * replies) {
      if (Clock::now() > deadline) return false;
      pump(10);
    }
    return true;
  }

  // Sends ONLINE from terminal i at offset i / count of each second, for `seconds`, and
  // records each round trip in microseconds.
  std::vector<double> keepAlive(int seconds) {
    std::vector<double> roundTrips;
    roundTrips.reserve(terminals_.size() * seconds);
    roundTrips_ = &roundTrips;
    const auto start = Clock::now();
    const int done = repliesDone_ / static_cast<int>(terminals_.size());
    for (int second = 0; second < seconds; ++second) {
      for (size_t i = 0; i < terminals_.size(); ++i) {
        const auto due = start + std::chrono::seconds(second) +
                         std::chrono::microseconds(1000000 * i / terminals_.size());
        for (auto now = Clock::now(); now < due; now = Clock::now()) {
          const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
          pump(static_cast<int>(std::min<int64_t>(left.count(), 1)));
        }
        sendOnline(terminals_[i]);
      }
    }
    pumpUntilReplies(done + seconds);
    roundTrips_ = nullptr;
    return roundTrips;
  }

 private:
  struct Terminal {
    int fd = -1;
    bool loginSent = false;
    char in[256] = {};
    size_t fill = 0;
    int replies = 0;
    Clock::time_point sentAt;
  };

  void pump(int timeoutMs) {
    epoll_event events[256];
    const int n = epoll_wait(epoll_, events, 256, timeoutMs);
    for (int k = 0; k < n; ++k) {
      Terminal& t = terminals_[events[k].data.u64];
      if ((events[k].events & EPOLLOUT) != 0 && !t.loginSent) sendLogin(t, events[k].data.u64);
      if ((events[k].events & EPOLLIN) != 0) readReplies(t);
    }
  }

  void sendLogin(Terminal& t, uint64_t index) {
    const std::string login = "LOGIN TLX/1.0\r\nCSeq: 1\r\nId: " +
                              std::to_string(firstId_ + index) + "\r\nType: IP\r\nVer: 2.1\r\n\r\n";
    if (send(t.fd, login.data(), login.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(login.size())) {
      return;  // not connected yet: the next writable event tries again
    }
    t.loginSent = true;
    epoll_event event{EPOLLIN, {}};
    event.data.u64 = index;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, t.fd, &event);
  }

  void sendOnline(Terminal& t) {
    static constexpr std::string_view kOnline = "ONLINE TLX/1.0\r\nCSeq: 2\r\n\r\n";
    t.sentAt = Clock::now();
    send(t.fd, kOnline.data(), kOnline.size(), MSG_NOSIGNAL);
  }

  // A reply has no body: it ends with the empty line.
  void readReplies(Terminal& t) {
    for (;;) {
      const ssize_t got = recv(t.fd, t.in + t.fill, sizeof t.in - t.fill, 0);
      if (got <= 0) return;
      t.fill += static_cast<size_t>(got);
      std::string_view text(t.in, t.fill);
      size_t end;
      while ((end = text.find("\r\n\r\n")) != std::string_view::npos) {
        text.remove_prefix(end + 4);
        ++t.replies;
        ++repliesDone_;
        if (roundTrips_ != nullptr) {
          roundTrips_->push_back(
              std::chrono::duration<double, std::micro>(Clock::now() - t.sentAt).count());
        }
      }
      std::memmove(t.in, text.data(), text.size());
      t.fill = text.size();
    }
  }

  std::vector<Terminal> terminals_;
  uint32_t firstId_;
  int epoll_;
  int repliesDone_ = 0;
  std::vector<double>* roundTrips_ = nullptr;
};

// Closes the fleet and waits until every session has ended and left the table.
void CloseFleet(std::unique_ptr<TerminalFleet>& fleet, int logoutsBefore) {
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
    auto fleet = std::make_unique<TerminalFleet>(kTerminals, gNextId);
    gNextId += kTerminals;
    const int loginsBefore = gLogins.load();
    const int logoutsBefore = gLogouts.load();
    const size_t heapBefore = mallinfo2().uordblks;

    const auto start = Clock::now();
    fleet->connectAll(port);
    if (!fleet->pumpUntilReplies(1) || !WaitFor(gLogins, loginsBefore + kTerminals)) {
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
    auto fleet = std::make_unique<TerminalFleet>(kTerminals, gNextId);
    gNextId += kTerminals;
    const int loginsBefore = gLogins.load();
    const int logoutsBefore = gLogouts.load();
    fleet->connectAll(port);
    if (!fleet->pumpUntilReplies(1) || !WaitFor(gLogins, loginsBefore + kTerminals)) {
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
