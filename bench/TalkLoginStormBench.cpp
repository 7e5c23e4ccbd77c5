// Login storm on the talk build's terminal-control listener over loopback TCP: 1000
// simulated terminals connect and log in at once. Reports the time until every reply
// (`replies_ms`) and until every reply and every login record has arrived (`storm_ms`), and
// the LOGIN round trip (p50, p99). As the practical limit the same fleet logs in to a
// minimal epoll accept loop that reads one request and writes a fixed reply; `vs_limit` and
// `replies_vs_limit` are the product's times over the limit's. The talk bus hands out at
// most one record per 10 ms, so the login records bound `storm_ms` at about 10 s.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "TermCtrlProduct.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxFleet.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTerminals = 1000;
constexpr auto kLimit = std::chrono::seconds(120);
constexpr std::string_view kOk = "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n";

// ---- The product: runtime, bus, record builder and the terminal-control family ----

std::atomic<int> gLogins{0};
std::atomic<int> gLogouts{0};

void countRecord(void*, TLXEventRecord* record) {
  if (record->event == 1) gLogins++;
  if (record->event == 0) gLogouts++;
}

uint16_t productPort() {
  static const uint16_t port = StartTermCtrlProduct(&countRecord);
  return port;
}

// ---- The practical limit: one epoll thread, accept4, one request read, a fixed reply ----

class MinimalServer {
 public:
  MinimalServer() {
    listener_ = ListenOnLoopback(&port_);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    add(listener_);
    loop_ = std::thread([this] { run(); });
  }
  ~MinimalServer() {
    stop_ = true;
    loop_.join();
    for (int fd : accepted_) close(fd);
    close(epoll_);
    close(listener_);
  }

  uint16_t port() const { return port_; }
  int replies() const { return replies_.load(); }

 private:
  void add(int fd) {
    epoll_event event{EPOLLIN, {}};
    event.data.fd = fd;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  }

  void run() {
    epoll_event events[256];
    char buffer[4096];
    while (!stop_) {
      const int n = epoll_wait(epoll_, events, 256, 10);
      for (int k = 0; k < n; ++k) {
        const int fd = events[k].data.fd;
        if (fd == listener_) {
          int client;
          while ((client = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >=
                 0) {
            accepted_.push_back(client);
            add(client);
          }
          continue;
        }
        // One LOGIN fits one read on loopback; the reply goes out once it is in.
        if (recv(fd, buffer, sizeof buffer, 0) > 0) {
          epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
          send(fd, kOk.data(), kOk.size(), MSG_NOSIGNAL);
          replies_++;
        }
      }
    }
  }

  int listener_ = -1;
  int epoll_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::vector<int> accepted_;  // the loop thread's
  std::atomic<int> replies_{0};
};

// ---- The storm ----

struct StormResult {
  double replySeconds = 0;  // until every terminal held its reply
  double seconds = 0;       // until every reply and every login record had arrived
  std::vector<double> roundTripsUs;
};

uint32_t gNextId = 1;

// Connects and logs in the fleet; `done` says when the server side has seen every login.
// Adds the storm's time and round trips to *result.
bool storm(uint16_t port, const std::function<bool()>& done, StormResult* result) {
  SimTlxFleet fleet(kTerminals, gNextId);
  gNextId += kTerminals;
  const auto start = Clock::now();
  if (!fleet.connectAll(port, /*loginOnConnect=*/true)) return false;
  if (!fleet.pumpUntil([&] { return fleet.repliesDone() >= kTerminals; }, kLimit)) return false;
  result->replySeconds += std::chrono::duration<double>(Clock::now() - start).count();
  if (!PollUntil(done, kLimit)) return false;
  result->seconds += std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t i = 0; i < fleet.size(); ++i) {
    const SimTlxFleet::Terminal& t = fleet.terminal(i);
    result->roundTripsUs.push_back(
        std::chrono::duration<double, std::micro>(t.firstReplyAt - t.loginSentAt).count());
  }
  return true;
}

void report(benchmark::State& state, const StormResult& product, const StormResult& limit) {
  const double rounds = static_cast<double>(state.iterations());
  state.counters["replies_ms"] = product.replySeconds * 1000 / rounds;
  state.counters["storm_ms"] = product.seconds * 1000 / rounds;
  state.counters["login_p50_us"] = percentile(product.roundTripsUs, 0.50);
  state.counters["login_p99_us"] = percentile(product.roundTripsUs, 0.99);
  state.counters["limit_storm_ms"] = limit.seconds * 1000 / rounds;
  state.counters["limit_p99_us"] = percentile(limit.roundTripsUs, 0.99);
  state.counters["vs_limit"] = limit.seconds > 0 ? product.seconds / limit.seconds : 0;
  state.counters["replies_vs_limit"] =
      limit.seconds > 0 ? product.replySeconds / limit.seconds : 0;
}

void BM_TalkLoginStorm(benchmark::State& state) {
  if (!fitDescriptors(kTerminals)) {
    state.SkipWithError("RLIMIT_NOFILE too small for the fleet");
    return;
  }
  const uint16_t port = productPort();
  // Summed over the rounds: storm times and every round trip.
  StormResult product, limit;
  for (auto _ : state) {
    const int loginsBefore = gLogins.load();
    const int logoutsBefore = gLogouts.load();
    if (!storm(port, [&] { return gLogins.load() >= loginsBefore + kTerminals; }, &product)) {
      state.SkipWithError("not every terminal logged in within 120 s");
      return;
    }
    // The fleet has closed: wait until every session has left before the next round.
    state.PauseTiming();
    PollUntil([&] { return gLogouts.load() >= logoutsBefore + kTerminals; }, kLimit);
    MinimalServer server;
    if (!storm(server.port(), [&] { return server.replies() >= kTerminals; }, &limit)) {
      state.SkipWithError("the minimal server did not answer every terminal within 120 s");
      return;
    }
    state.ResumeTiming();
  }
  report(state, product, limit);
}

BENCHMARK(BM_TalkLoginStorm)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
