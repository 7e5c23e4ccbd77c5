// Load on the terminal-control listener, sessions and C interface over loopback TCP, beside
// a minimal epoll server run against the same fleet as the practical limit:
//  (a) login storm: every terminal connects and logs in at once; time until every
//      "200 OK" and every login record arrived, logins/s, login latency p50/p99, heap per
//      session and accept-side stalls; and the 256-bucket table's chains and resolve cost;
//  (b) fan-out: one host thread sends SET Volume to every id; calls/s and the latency from
//      the call to the terminal holding the whole SET;
//  (c) status-report storm: every terminal sends 10 SET Volume reports back to back;
//      records/s at a handler and the lag from the report's send to the handler.
// Fleets of 1k, 5k and 10k terminals; sizes that do not fit the descriptor limit are skipped.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Mervane/Core/QXTermCtrlListenerSocket.h"
#include "Mervane/Core/TLXCtrlInterface.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "TermCtrlProduct.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxFleet.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReports = 10;
constexpr std::string_view kSetVolume = "SET TLX/1.0\r\nCSeq: 1\r\nVolume: 30\r\n\r\n";
constexpr std::string_view kOk = "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n";

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Kernel counters of the accept side (TcpExt in /proc/net/netstat).
std::map<std::string, long> tcpExt() {
  std::ifstream file("/proc/net/netstat");
  std::string names, values;
  std::map<std::string, long> counters;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) counters[name] = std::atol(value.c_str());
  }
  return counters;
}

// Per-terminal send times read by a handler on another thread (nanoseconds, by index).
struct SendTimes {
  explicit SendTimes(size_t n) : at(n) {}
  std::vector<std::atomic<int64_t>> at;
};

// ---- The product: runtime, bus, record builder and the terminal-control family ----

struct ProductCounters {
  std::atomic<int> logins{0};
  std::atomic<int> logouts{0};
  std::atomic<int> reports{0};
  std::atomic<uint32_t> firstId{0};
  std::atomic<SendTimes*> reportSent{nullptr};  // set while a report storm runs
  std::mutex lagMutex;
  std::vector<double> lagsUs;
  std::atomic<int64_t> lastReportNs{0};
};

ProductCounters gProduct;

void countRecord(void*, TLXEventRecord* record) {
  if (record->event == 1) gProduct.logins++;
  if (record->event == 0) gProduct.logouts++;
  SendTimes* sentAt = gProduct.reportSent.load();
  if (record->event == 14 && sentAt != nullptr) {
    uint32_t id;
    std::memcpy(&id, reinterpret_cast<char*>(record) + 8, 4);
    const int64_t now = nowNs();
    const int64_t sent = sentAt->at[id - gProduct.firstId.load()].load();
    {
      std::lock_guard<std::mutex> lock(gProduct.lagMutex);
      gProduct.lagsUs.push_back((now - sent) / 1000.0);
    }
    gProduct.lastReportNs = now;
    gProduct.reports++;
  }
}

uint16_t productPort() {
  static const uint16_t port = StartTermCtrlProduct(&countRecord);
  return port;
}

bool waitAtLeast(const std::atomic<int>& counter, int value) {
  return PollUntil([&] { return counter.load() >= value; }, std::chrono::seconds(120));
}

// ---- The practical limit: one epoll thread, accept4, a fixed OK for each LOGIN ----

class MinimalServer {
 public:
  explicit MinimalServer(uint32_t firstId) : firstId_(firstId) {
    listener_ = ListenOnLoopback(&port_);
    epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event{EPOLLIN, {}};
    event.data.fd = listener_;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, listener_, &event);
    loop_ = std::thread([this] { run(); });
    handler_ = std::thread([this] { handle(); });
  }
  ~MinimalServer() {
    stop_ = true;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      queueStop_ = true;
    }
    queued_.notify_all();
    loop_.join();
    handler_.join();
    for (auto& [fd, c] : connections_) close(fd);
    close(epoll_);
    close(listener_);
  }

  uint16_t port() const { return port_; }
  int logins() const { return logins_.load(); }
  int handled() const { return handled_.load(); }
  // The logged-in connections by terminal index; call once logins() is complete.
  std::vector<int> connectionsByIndex(size_t count) {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    std::vector<int> fds(count, -1);
    for (const auto& [fd, c] : connections_) {
      if (c.index >= 0 && static_cast<size_t>(c.index) < count) fds[c.index] = fd;
    }
    return fds;
  }
  void setReportTimes(SendTimes* times) { reportSent_ = times; }
  std::vector<double> takeLags() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return std::move(lagsUs_);
  }
  int64_t lastHandledNs() const { return lastHandledNs_.load(); }

 private:
  struct Connection {
    std::string pending;
    int index = -1;
  };

  void run() {
    epoll_event events[256];
    while (!stop_) {
      const int n = epoll_wait(epoll_, events, 256, 10);
      for (int k = 0; k < n; ++k) {
        if (events[k].data.fd == listener_) {
          acceptAll();
        } else {
          readFrom(events[k].data.fd);
        }
      }
    }
  }

  void acceptAll() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard<std::mutex> lock(connectionsMutex_);
        connections_[fd];
      }
      epoll_event event{EPOLLIN, {}};
      event.data.fd = fd;
      epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    }
  }

  void readFrom(int fd) {
    Connection* c;
    {
      std::lock_guard<std::mutex> lock(connectionsMutex_);
      c = &connections_[fd];
    }
    char buf[4096];
    for (;;) {
      const ssize_t got = recv(fd, buf, sizeof buf, 0);
      if (got <= 0) break;
      c->pending.append(buf, static_cast<size_t>(got));
    }
    size_t end;
    while ((end = c->pending.find("\r\n\r\n")) != std::string::npos) {
      if (c->pending.compare(0, 6, "LOGIN ") == 0) {
        const size_t id = c->pending.find("Id: ");
        {
          std::lock_guard<std::mutex> lock(connectionsMutex_);
          c->index = static_cast<int>(std::strtoul(c->pending.c_str() + id + 4, nullptr, 10) -
                                      firstId_);
        }
        send(fd, kOk.data(), kOk.size(), MSG_NOSIGNAL);
        logins_++;
      } else {
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(c->index);
        queued_.notify_one();
      }
      c->pending.erase(0, end + 4);
    }
  }

  // The second thread: takes each counted message from the queue.
  void handle() {
    std::unique_lock<std::mutex> lock(queueMutex_);
    for (;;) {
      queued_.wait(lock, [&] { return queueStop_ || !queue_.empty(); });
      if (queue_.empty()) return;
      const int index = queue_.front();
      queue_.pop_front();
      const int64_t now = nowNs();
      SendTimes* sentAt = reportSent_.load();
      if (sentAt != nullptr && index >= 0) {
        lagsUs_.push_back((now - sentAt->at[index].load()) / 1000.0);
      }
      lastHandledNs_ = now;
      handled_++;
    }
  }

  const uint32_t firstId_;
  int listener_ = -1;
  int epoll_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread loop_;
  std::thread handler_;
  std::mutex connectionsMutex_;
  std::map<int, Connection> connections_;
  std::atomic<int> logins_{0};

  std::mutex queueMutex_;
  std::condition_variable queued_;
  std::deque<int> queue_;
  bool queueStop_ = false;
  std::vector<double> lagsUs_;
  std::atomic<SendTimes*> reportSent_{nullptr};
  std::atomic<int> handled_{0};
  std::atomic<int64_t> lastHandledNs_{0};
};

// ---- Shared steps ----

uint32_t gNextId = 1;

struct Storm {
  std::unique_ptr<SimTlxFleet> fleet;
  uint32_t firstId = 0;
  double seconds = 0;
  std::vector<double> latenciesUs;
  double slowConnects = 0;  // connections that took more than 900 ms (a SYN retry)
  int logoutsBefore = 0;    // the product's logout count before this fleet logged in
};

// Connects and logs in `n` terminals to `port`; `loggedIn` says when the server has seen
// every login. False after 120 s.
bool runStorm(Storm& storm, int n, uint16_t port, const std::function<bool()>& loggedIn) {
  storm.firstId = gNextId;
  gNextId += n;
  storm.fleet = std::make_unique<SimTlxFleet>(n, storm.firstId);
  const auto start = Clock::now();
  if (!storm.fleet->connectAll(port, /*loginOnConnect=*/true)) return false;
  if (!storm.fleet->pumpUntil([&] { return storm.fleet->repliesDone() >= n; },
                              std::chrono::seconds(120)) ||
      !PollUntil(loggedIn, std::chrono::seconds(120))) {
    return false;
  }
  storm.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (size_t i = 0; i < storm.fleet->size(); ++i) {
    const SimTlxFleet::Terminal& t = storm.fleet->terminal(i);
    storm.latenciesUs.push_back(
        std::chrono::duration<double, std::micro>(t.firstReplyAt - t.loginSentAt).count());
    if (t.loginSentAt - start > std::chrono::milliseconds(900)) storm.slowConnects++;
  }
  return true;
}

// Logs `n` terminals into the product's service on `port`; false, with the benchmark
// skipped, when not every login reached the service within 120 s.
bool productStorm(benchmark::State& state, Storm& storm, int n, uint16_t port) {
  const int loginsBefore = gProduct.logins.load();
  storm.logoutsBefore = gProduct.logouts.load();
  if (!runStorm(storm, n, port, [&] { return gProduct.logins.load() >= loginsBefore + n; })) {
    state.SkipWithError("not every terminal logged in within 120 s");
    return false;
  }
  return true;
}

// Logs `n` terminals into `server`; false, with the benchmark skipped, after 120 s.
bool limitStorm(benchmark::State& state, Storm& storm, int n, MinimalServer& server) {
  if (!runStorm(storm, n, server.port(), [&] { return server.logins() >= n; })) {
    state.SkipWithError("not every terminal logged in within 120 s");
    return false;
  }
  return true;
}

void closeProductFleet(Storm& storm) {
  const int n = static_cast<int>(storm.fleet->size());
  storm.fleet.reset();
  waitAtLeast(gProduct.logouts, storm.logoutsBefore + n);
  PollUntil([] { return QXTermCtrlListenerSocket::family().table()->GetCount() == 0; },
            std::chrono::seconds(120));
}

void stormCounters(benchmark::State& state, const Storm& storm, int n) {
  state.counters["logins_per_s"] = n / storm.seconds;
  state.counters["login_p50_us"] = percentile(storm.latenciesUs, 0.50);
  state.counters["login_p99_us"] = percentile(storm.latenciesUs, 0.99);
  state.counters["connects_over_900ms"] = storm.slowConnects;
}

bool fits(benchmark::State& state, int n) {
  if (fitDescriptors(n)) return true;
  const std::string message =
      "skipped: " + std::to_string(n) + " terminals need more descriptors than RLIMIT_NOFILE allows";
  state.SkipWithError(message.c_str());
  return false;
}

// The chains of a 256-bucket table (the terminal-control table's size and hash) holding the
// ids firstId .. firstId + n - 1, and the cost of one resolve and release.
void tableCounters(benchmark::State& state, uint32_t firstId, int n) {
  OSRefRegistry table(QXTermCtrlListenerSocket::kTableBuckets);
  std::vector<uint32_t> ids(n);
  std::vector<OSRef> refs(n);
  std::vector<int> chains(table.GetTable()->GetTableSize(), 0);
  for (int i = 0; i < n; ++i) {
    ids[i] = firstId + i;
    const StrPtrLen key(reinterpret_cast<char*>(&ids[i]), sizeof ids[i]);
    refs[i].Set(key, &ids[i]);
    table.Register(&refs[i]);
    chains[table.GetTable()->ComputeIndex(OSRef::HashKey(key))]++;
  }
  const int used =
      static_cast<int>(std::count_if(chains.begin(), chains.end(), [](int c) { return c > 0; }));
  state.counters["buckets_used"] = used;
  state.counters["chain_max"] = *std::max_element(chains.begin(), chains.end());
  state.counters["chain_mean_used"] = static_cast<double>(n) / used;

  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    uint32_t id = firstId + i;
    StrPtrLen key(reinterpret_cast<char*>(&id), sizeof id);
    OSRef* ref = table.Resolve(&key);
    if (ref != nullptr) table.Release(ref);
  }
  state.counters["resolve_release_ns"] =
      std::chrono::duration<double, std::nano>(Clock::now() - start).count() / n;
  for (OSRef& ref : refs) table.Unregister(&ref);
}

// The table alone, without sessions: it also covers fleets that do not fit the descriptors.
void BM_TableChains(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) tableCounters(state, 1, n);
}

// ---- (a) Login storm ----

void BM_LoginStorm_Product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!fits(state, n)) return;
  const uint16_t port = productPort();
  for (auto _ : state) {
    const auto before = tcpExt();
    const size_t heapBefore = mallinfo2().uordblks;
    Storm storm;
    if (!productStorm(state, storm, n, port)) return;
    state.SetIterationTime(storm.seconds);
    state.counters["heap_bytes_per_session"] =
        static_cast<double>(mallinfo2().uordblks - heapBefore) / n;
    stormCounters(state, storm, n);
    const auto after = tcpExt();
    state.counters["listen_overflows"] = after.at("ListenOverflows") - before.at("ListenOverflows");
    state.counters["syn_retrans"] = after.at("TCPSynRetrans") - before.at("TCPSynRetrans");
    closeProductFleet(storm);
  }
}

void BM_LoginStorm_Limit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!fits(state, n)) return;
  for (auto _ : state) {
    const auto before = tcpExt();
    MinimalServer server(gNextId);
    Storm storm;
    if (!limitStorm(state, storm, n, server)) return;
    state.SetIterationTime(storm.seconds);
    stormCounters(state, storm, n);
    const auto after = tcpExt();
    state.counters["listen_overflows"] = after.at("ListenOverflows") - before.at("ListenOverflows");
    state.counters["syn_retrans"] = after.at("TCPSynRetrans") - before.at("TCPSynRetrans");
  }
}

// ---- (b) Fan-out ----

// Calls `send(i)` for every terminal from one host thread while this thread pumps the
// fleet; sets the counters. False when not every SET arrived.
bool fanOut(benchmark::State& state, SimTlxFleet& fleet, const std::function<void(size_t)>& send) {
  const size_t n = fleet.size();
  SendTimes calledAt(n);
  std::atomic<int64_t> callsDoneNs{0};
  const int64_t start = nowNs();
  std::thread host([&] {
    for (size_t i = 0; i < n; ++i) {
      calledAt.at[i] = nowNs();
      send(i);
    }
    callsDoneNs = nowNs();
  });
  const bool all = fleet.pumpUntil([&] { return fleet.requestsDone() >= static_cast<int>(n); },
                                   std::chrono::seconds(120));
  host.join();
  std::vector<double> latencies;
  for (size_t i = 0; i < n; ++i) {
    const int64_t arrived = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                fleet.terminal(i).lastRequestAt.time_since_epoch())
                                .count();
    latencies.push_back((arrived - calledAt.at[i].load()) / 1000.0);
  }
  const double callSeconds = (callsDoneNs.load() - start) / 1e9;
  state.SetIterationTime((nowNs() - start) / 1e9);
  state.counters["calls_per_s"] = n / callSeconds;
  state.counters["set_p50_us"] = percentile(latencies, 0.50);
  state.counters["set_p99_us"] = percentile(latencies, 0.99);
  return all;
}

void BM_FanOut_Product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!fits(state, n)) return;
  const uint16_t port = productPort();
  for (auto _ : state) {
    Storm storm;
    if (!productStorm(state, storm, n, port)) return;
    const uint32_t firstId = storm.firstId;
    if (!fanOut(state, *storm.fleet, [&](size_t i) { tlx_termCtrlSetVolume(firstId + i, 30); })) {
      state.SkipWithError("not every SET arrived within 120 s");
    }
    closeProductFleet(storm);
  }
}

void BM_FanOut_Limit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!fits(state, n)) return;
  for (auto _ : state) {
    MinimalServer server(gNextId);
    Storm storm;
    if (!limitStorm(state, storm, n, server)) return;
    const std::vector<int> fds = server.connectionsByIndex(n);
    if (!fanOut(state, *storm.fleet, [&](size_t i) {
          send(fds[i], kSetVolume.data(), kSetVolume.size(), MSG_NOSIGNAL);
        })) {
      state.SkipWithError("not every SET arrived within 120 s");
    }
  }
}

// ---- (c) Status-report storm ----

// Sends 10 SET Volume reports back to back from every terminal and waits until `handled`
// reaches n * 10; sets the counters from the handler's lags and last handling time.
bool reportStorm(benchmark::State& state, SimTlxFleet& fleet, SendTimes& sentAt,
                 const std::function<int()>& handled, const std::function<int64_t()>& lastNs,
                 const std::function<std::vector<double>()>& lags) {
  std::string reports;
  for (int k = 0; k < kReports; ++k) reports += "SET TLX/1.0\r\nCSeq: 1\r\nVolume: 30\r\n\r\n";
  const int total = static_cast<int>(fleet.size()) * kReports;
  const int before = handled();
  const int64_t start = nowNs();
  for (size_t i = 0; i < fleet.size(); ++i) {
    sentAt.at[i] = nowNs();
    fleet.sendFrom(i, reports);
  }
  if (!PollUntil([&] { return handled() >= before + total; }, std::chrono::seconds(120))) {
    return false;
  }
  const double seconds = (lastNs() - start) / 1e9;
  const std::vector<double> lagUs = lags();
  state.SetIterationTime(seconds);
  state.counters["records_per_s"] = total / seconds;
  state.counters["lag_p50_us"] = percentile(lagUs, 0.50);
  state.counters["lag_p99_us"] = percentile(lagUs, 0.99);
  return true;
}

void BM_ReportStorm_Product(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!fits(state, n)) return;
  const uint16_t port = productPort();
  for (auto _ : state) {
    Storm storm;
    if (!productStorm(state, storm, n, port)) return;
    SendTimes sentAt(n);
    {
      std::lock_guard<std::mutex> lock(gProduct.lagMutex);
      gProduct.lagsUs.clear();
    }
    gProduct.firstId = storm.firstId;
    gProduct.reportSent = &sentAt;
    const bool all = reportStorm(
        state, *storm.fleet, sentAt, [] { return gProduct.reports.load(); },
        [] { return gProduct.lastReportNs.load(); },
        [] {
          std::lock_guard<std::mutex> lock(gProduct.lagMutex);
          return std::move(gProduct.lagsUs);
        });
    if (!all) state.SkipWithError("not every report reached the handler within 120 s");
    gProduct.reportSent = nullptr;
    closeProductFleet(storm);
  }
}

void BM_ReportStorm_Limit(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!fits(state, n)) return;
  for (auto _ : state) {
    MinimalServer server(gNextId);
    Storm storm;
    if (!limitStorm(state, storm, n, server)) return;
    SendTimes sentAt(n);
    server.setReportTimes(&sentAt);
    if (!reportStorm(
            state, *storm.fleet, sentAt, [&] { return server.handled(); },
            [&] { return server.lastHandledNs(); }, [&] { return server.takeLags(); })) {
      state.SkipWithError("not every report reached the handler within 120 s");
    }
    server.setReportTimes(nullptr);
  }
}

#define FLEETS ->Arg(1000)->Arg(5000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)
BENCHMARK(BM_TableChains)->Arg(1000)->Arg(5000)->Arg(10000)->Iterations(1);
BENCHMARK(BM_LoginStorm_Product) FLEETS;
BENCHMARK(BM_LoginStorm_Limit) FLEETS;
BENCHMARK(BM_FanOut_Product) FLEETS;
BENCHMARK(BM_FanOut_Limit) FLEETS;
BENCHMARK(BM_ReportStorm_Product) FLEETS;
BENCHMARK(BM_ReportStorm_Limit) FLEETS;

}  // namespace

BENCHMARK_MAIN();
