// A listener handing connections to session tasks, against plain loopback clients.
#include "runtime/TCPListenerSocket.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/LoopbackPeer.h"
#include "support/TakenEventIds.h"
#include "runtime/TestRuntime.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Answers every read with "<serial> " and the bytes read; ends when the peer goes.
class EchoSession : public Task {
 public:
  EchoSession(int serial, std::atomic<int>* live)
      : serial_(serial), live_(live), socket_(this, Socket::kNonBlockingSocketType) {
    live_->fetch_add(1);
  }
  ~EchoSession() override { live_->fetch_sub(1); }

  TCPSocket* GetSocket() { return &socket_; }

  int64_t Run() override {
    if ((TakeEvents() & TaskEvent::Kill) != 0) return -1;
    for (;;) {
      char buf[512];
      uint32_t len = 0;
      OS_Error err = socket_.Receive(buf, sizeof(buf), &len);
      if (err == kOSWouldBlock) {
        socket_.ArmEvent(kEventRead);
        return 0;
      }
      if (err != kOSNoErr) return -1;
      std::string reply = std::to_string(serial_) + " " + std::string(buf, len);
      uint32_t sent = 0;
      if (socket_.Send(reply.data(), static_cast<uint32_t>(reply.size()), &sent) != 0) return -1;
    }
  }

 private:
  const int serial_;
  std::atomic<int>* live_;
  TCPSocket socket_;
};

// Makes an EchoSession per connection, or refuses the connections `refuse` names. Counts
// its readiness events and the accepts that found no descriptor, and fails every accept
// with `failWith` while that is not 0.
class TestListener : public TCPListenerSocket {
 public:
  TestListener(std::atomic<bool>* deleted, std::atomic<int>* liveSessions)
      : deleted_(deleted), liveSessions_(liveSessions) {}
  ~TestListener() override { deleted_->store(true); }

  Task* GetSessionTask(TCPSocket** outSocket) override {
    int call = calls_++;
    if (refuse_ && refuse_(call)) {
      *outSocket = nullptr;
      return nullptr;
    }
    auto* session = new EchoSession(call, liveSessions_);
    *outSocket = session->GetSocket();
    return session;
  }

  void ProcessEvent(uint32_t eventBits) override {
    events_++;
    TCPListenerSocket::ProcessEvent(eventBits);
  }

  int AcceptConnection(sockaddr_in* remote) override {
    int err = failOnce_.exchange(0);
    if (err == 0) err = failWith_.load();
    if (err != 0) {
      {
        std::lock_guard<std::mutex> lock(failuresMutex_);
        failures_.push_back(Clock::now());
      }
      errno = err;
      return -1;
    }
    const int fd = TCPListenerSocket::AcceptConnection(remote);
    err = errno;
    if (fd == -1 && (err == EMFILE || err == ENFILE)) outOfDescriptors_++;
    errno = err;
    return fd;
  }

  std::vector<Clock::time_point> Failures() {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    return failures_;
  }

  std::function<bool(int call)> refuse_;  // set before arming
  std::atomic<int> calls_{0};
  std::atomic<int> events_{0};
  std::atomic<int> outOfDescriptors_{0};
  std::atomic<int> failWith_{0};
  std::atomic<int> failOnce_{0};

 private:
  std::atomic<bool>* deleted_;
  std::atomic<int>* liveSessions_;
  std::mutex failuresMutex_;
  std::vector<Clock::time_point> failures_;  // when each injected failure happened
};

class TCPListenerSocketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  void SetUp() override { listener_ = new TestListener(&deleted_, &liveSessions_); }

  void Listen() {
    ASSERT_EQ(listener_->OpenAndListen(kLoopback, 0), 0);
    port_ = listener_->GetLocalPortNumber();
    listener_->ArmEvent(kEventRead);
  }

  void TearDown() override {
    // Each session ends when its client has gone.
    EXPECT_TRUE(PollUntil([&] { return liveSessions_.load() == 0; }));
    if (!deleted_.load()) {
      listener_->Signal(TaskEvent::Kill);
      EXPECT_TRUE(PollUntil([&] { return deleted_.load(); }));
    }
  }

  // Sends `text` and returns the session's answer.
  static std::string Exchange(const PeerSocket& client, const std::string& text) {
    if (!SendAll(client, text)) return "";
    std::string answer;
    for (int i = 0; i < 100 && answer.find(text) == std::string::npos; i++) {
      std::string more = ReadSome(client, 1, 5000);
      if (more.empty()) break;
      answer += more;
    }
    return answer;
  }

  std::atomic<bool> deleted_{false};
  std::atomic<int> liveSessions_{0};
  TestListener* listener_ = nullptr;
  uint16_t port_ = 0;
};

TEST_F(TCPListenerSocketTest, FiftyConcurrentClientsEachGetTheirOwnSession) {
  Listen();
  constexpr int kClients = 50;
  std::mutex mutex;
  std::set<std::string> serials;
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; i++) {
    clients.emplace_back([&, i] {
      PeerSocket client = TcpConnect(port_);
      std::string text = "client-" + std::to_string(i) + ";";
      std::string answer = Exchange(client, text);
      size_t space = answer.find(' ');
      if (space == std::string::npos || answer.substr(space + 1) != text) return;
      std::lock_guard<std::mutex> lock(mutex);
      serials.insert(answer.substr(0, space));
      served++;
    });
  }
  for (std::thread& client : clients) client.join();

  EXPECT_EQ(served.load(), kClients);
  EXPECT_EQ(serials.size(), static_cast<size_t>(kClients));
  EXPECT_EQ(listener_->calls_.load(), kClients);
}

TEST_F(TCPListenerSocketTest, RefusedSessionClosesThatConnectionOnly) {
  listener_->refuse_ = [](int call) { return call % 2 == 0; };
  Listen();
  for (int i = 0; i < 6; i++) {
    PeerSocket client = TcpConnect(port_);
    ASSERT_NE(client.fd(), -1);
    if (i % 2 == 0) {
      EXPECT_TRUE(WaitForClose(client)) << "refused connection " << i << " stayed open";
    } else {
      EXPECT_EQ(Exchange(client, "hi"), std::to_string(i) + " hi");
    }
  }
}

TEST_F(TCPListenerSocketTest, ConnectionsBeyondTheEventIdsAreClosedAtOnceWithOneWarningABurst) {
  Listen();
  // The listener's own id was taken before, so it keeps accepting.
  testing::internal::CaptureStdout();
  std::string answer;
  {
    TakenEventIds taken;
    PeerSocket served;
    for (int burst = 0; burst < 2; burst++) {
      for (int i = 0; i < 3; i++) {
        PeerSocket client = TcpConnect(port_);
        ASSERT_NE(client.fd(), -1);
        // Long before any session timeout: the connection is not left waiting unanswered.
        EXPECT_TRUE(WaitForClose(client, 5000)) << "burst " << burst << ", connection " << i;
      }
      if (burst == 0) {
        // A connection that gets an id again is served and ends the burst; it keeps the id.
        ASSERT_TRUE(taken.ReleaseOne());
        served = TcpConnect(port_);
        answer = Exchange(served, "x");
      }
    }
    EXPECT_TRUE(PollUntil([&] { return liveSessions_.load() == 1; }))
        << "refused sessions were left alive";
  }
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, "3 x");
  size_t warnings = 0;
  for (size_t at = output.find("every event id is in use"); at != std::string::npos;
       at = output.find("every event id is in use", at + 1)) {
    warnings++;
  }
  EXPECT_EQ(warnings, 2u) << output;
  EXPECT_EQ(listener_->calls_.load(), 7);
}

TEST_F(TCPListenerSocketTest, KillClosesAndDeletesTheListener) {
  Listen();
  PeerSocket before = TcpConnect(port_);
  EXPECT_EQ(Exchange(before, "x"), "0 x");
  before.Close();
  ASSERT_TRUE(PollUntil([&] { return liveSessions_.load() == 0; }));

  listener_->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([&] { return deleted_.load(); }));
  EXPECT_EQ(TcpConnect(port_).fd(), -1);
}

// Descriptors of this process in use now.
int HighestOpenDescriptor() {
  int highest = 2;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 1024;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') highest = std::max(highest, std::atoi(entry->d_name));
  }
  closedir(dir);
  return highest;
}

TEST_F(TCPListenerSocketTest, RunningOutOfDescriptorsPausesAcceptingInsteadOfExiting) {
#if defined(__SANITIZE_ADDRESS__)
  // That build's undefined-behaviour checker opens descriptors for its own type checks
  // and reports false errors while none are left; the thread-sanitizer build runs this.
  GTEST_SKIP() << "needs a build without the undefined-behaviour checker";
#endif
  Listen();
  PeerSocket client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_NE(client.fd(), -1);

  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  rlimit low = original;
  low.rlim_cur = static_cast<rlim_t>(HighestOpenDescriptor() + 8);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull != -1) fillers.push_back(devNull);
  for (int fd; devNull != -1 && (fd = dup(devNull)) != -1;) fillers.push_back(fd);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(kLoopback);
  int connected = connect(client.fd(), reinterpret_cast<sockaddr*>(&to), sizeof(to));
  // The listener tries to accept now and finds no descriptor.
  bool tried = PollUntil([&] { return listener_->outOfDescriptors_.load() > 0; });
  int callsWhileExhausted = listener_->calls_.load();

  // Raising the limit first frees descriptors at once, before any filler is closed.
  setrlimit(RLIMIT_NOFILE, &original);
  for (int fd : fillers) close(fd);

  ASSERT_EQ(connected, 0);
  EXPECT_TRUE(tried) << "no accept found the descriptors exhausted";
  EXPECT_EQ(callsWhileExhausted, 0);
  // After its pause the listener accepts the waiting connection.
  EXPECT_EQ(Exchange(client, "late"), "0 late");
}

TEST_F(TCPListenerSocketTest, LastingAcceptErrorBuildsNoSessionAndPausesAccepting) {
  Listen();
  int served = 0;
  for (int err : {ENOBUFS, ENOMEM, EPROTO}) {
    SCOPED_TRACE(std::strerror(err));
    const size_t failuresBefore = listener_->Failures().size();
    listener_->failWith_.store(err);
    PeerSocket client = TcpConnect(port_);
    ASSERT_NE(client.fd(), -1);

    // A second failed accept comes only after the pause: the listener does not spin.
    ASSERT_TRUE(PollUntil([&] { return listener_->Failures().size() >= failuresBefore + 2; }));
    std::vector<Clock::time_point> failures = listener_->Failures();
    EXPECT_GE(failures[failuresBefore + 1] - failures[failuresBefore],
              milliseconds(TCPListenerSocket::kAcceptErrorPauseMs * 9 / 10));
    EXPECT_EQ(listener_->calls_.load(), served) << "a session was built for a failed accept";

    // Once the error is gone the waiting connection is taken.
    listener_->failWith_.store(0);
    EXPECT_EQ(Exchange(client, "late"), std::to_string(served) + " late");
    served++;
  }
}

TEST_F(TCPListenerSocketTest, ConnectionAbortedBeforeItWasTakenIsSkippedWithoutAPause) {
  Listen();
  testing::internal::CaptureStdout();
  listener_->failOnce_.store(ECONNABORTED);
  PeerSocket client = TcpConnect(port_);
  ASSERT_NE(client.fd(), -1);
  const std::string answer = Exchange(client, "x");
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(answer, "0 x");
  EXPECT_EQ(listener_->Failures().size(), 1u);
  EXPECT_EQ(output.find("accept error"), std::string::npos) << output;
}

TEST_F(TCPListenerSocketTest, OneReadinessEventAcceptsABatchOfPendingConnections) {
  ASSERT_EQ(listener_->OpenAndListen(kLoopback, 0), 0);
  port_ = listener_->GetLocalPortNumber();
  constexpr int kClients = 100;
  std::vector<PeerSocket> clients;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(TcpConnect(port_));
    ASSERT_NE(clients.back().fd(), -1);
  }

  listener_->ArmEvent(kEventRead);
  ASSERT_TRUE(PollUntil([&] { return listener_->calls_.load() == kClients; }));
  // One connection per event would take a hundred events.
  EXPECT_LE(listener_->events_.load(), 2 * (kClients / TCPListenerSocket::kAcceptsPerEvent + 1));
  for (PeerSocket& client : clients) {
    EXPECT_NE(Exchange(client, "x").find(" x"), std::string::npos);
  }
}

// Connections waiting in the accept queue of the listener on `port`, as the kernel counts
// them; -1 when the listener is not found.
int QueuedConnections(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // column titles
  char wanted[16];
  std::snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
  while (std::getline(table, line)) {
    char local[64], remote[64];
    unsigned state = 0, sendQueue = 0, receiveQueue = 0;
    if (std::sscanf(line.c_str(), " %*d: %63s %63s %x %x:%x", local, remote, &state, &sendQueue,
                    &receiveQueue) == 5 &&
        state == 0x0A && std::strcmp(local, wanted) == 0) {
      return static_cast<int>(receiveQueue);
    }
  }
  return -1;
}

TEST_F(TCPListenerSocketTest, BacklogHoldsALoginStormBeforeAnyAccept) {
  constexpr int kClients = 300;
  if (TCPListenerSocket::ListenBacklog() < kClients) {
    GTEST_SKIP() << "the system's listen queue is smaller than the storm";
  }
  ASSERT_EQ(listener_->OpenAndListen(kLoopback, 0), 0);
  port_ = listener_->GetLocalPortNumber();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port_);
  to.sin_addr.s_addr = htonl(kLoopback);
  std::vector<PeerSocket> clients;
  for (int i = 0; i < kClients; i++) {
    clients.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    ASSERT_NE(clients.back().fd(), -1);
    connect(clients.back().fd(), reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // A queue of 128 would hold 129 and drop the rest's handshakes until accepts free room.
  EXPECT_TRUE(PollUntil([&] { return QueuedConnections(port_) == kClients; }))
      << QueuedConnections(port_) << " queued";

  listener_->ArmEvent(kEventRead);
  EXPECT_TRUE(PollUntil([&] { return listener_->calls_.load() == kClients; }));
}

}  // namespace
