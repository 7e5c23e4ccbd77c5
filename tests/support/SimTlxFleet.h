// Thousands of simulated TLX/1.0 terminals on non-blocking loopback connections, driven
// through one epoll instance by the thread that calls pump, with their own minimal reader:
// a message ends at the empty line (the product sends these terminals no bodies). Shared by
// the concurrency tests and the benchmarks. Not thread-safe; one driving thread.
#ifndef MERVANE_TESTS_SUPPORT_SIMTLXFLEET_H_
#define MERVANE_TESTS_SUPPORT_SIMTLXFLEET_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SimTlxFleet {
 public:
  using Clock = std::chrono::steady_clock;

  struct Terminal {
    int fd = -1;
    uint32_t id = 0;
    bool connected = false;
    bool loginSent = false;
    bool closed = false;  // the product closed the connection (or it failed)
    std::string pending;  // bytes not yet a complete message
    int replies = 0;      // messages starting "TLX/1.0 "
    int okReplies = 0;    // of them, those starting "TLX/1.0 200 "
    int requests = 0;     // other messages: the product's requests
    std::string lastRequest;
    Clock::time_point loginSentAt{};
    Clock::time_point firstReplyAt{};
    Clock::time_point lastRequestAt{};
    Clock::time_point sentAt{};  // of the last keep-alive
  };

  // `count` terminals; terminal i logs in as firstId + i, or all as firstId with `oneId`.
  SimTlxFleet(int count, uint32_t firstId, bool oneId = false, std::string type = "IP");
  ~SimTlxFleet();
  SimTlxFleet(const SimTlxFleet&) = delete;
  SimTlxFleet& operator=(const SimTlxFleet&) = delete;

  // Starts every connection to 127.0.0.1:port. With `loginOnConnect` each LOGIN goes out as
  // soon as its connection is up; otherwise loginAll sends them. Returns false when a
  // descriptor cannot be made.
  bool connectAll(uint16_t port, bool loginOnConnect);
  // Sends every LOGIN back to back; the connections must be up.
  void loginAll();

  // Runs the terminals for at most `timeoutMs` (one epoll wait).
  void pump(int timeoutMs);
  // Pumps until `done` holds; false after `limit`.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Sends `bytes` from terminal i; false unless all went out at once.
  bool sendFrom(size_t i, std::string_view bytes);
  // Sends ONLINE from terminal i at offset i / count of each second, for `seconds`, and
  // returns each round trip in microseconds.
  std::vector<double> keepAlive(int seconds);

  size_t size() const { return terminals_.size(); }
  const Terminal& terminal(size_t i) const { return terminals_[i]; }
  int connectedCount() const { return connected_; }
  int closedCount() const { return closed_; }
  int repliesDone() const { return repliesDone_; }
  int requestsDone() const { return requestsDone_; }

 private:
  void onWritable(size_t i);
  void sendLogin(size_t i);
  void readMessages(size_t i);
  void markClosed(size_t i);

  std::vector<Terminal> terminals_;
  const std::string type_;
  bool loginOnConnect_ = true;
  int epoll_ = -1;
  int connected_ = 0;
  int closed_ = 0;
  int repliesDone_ = 0;
  int requestsDone_ = 0;
  std::vector<double>* roundTrips_ = nullptr;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMTLXFLEET_H_
