// The talk build's send to a terminal when the session socket's send buffer is full: inside
// a network namespace of its own, loopback is shaped to a trickle, so datagrams stay charged
// to the socket and a send would block. The buffer grows by a quarter of its size as set,
// the packet is dropped, and the terminal is not cut off.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/NetNamespace.h"
#include "support/SimMediaTerminal.h"

extern char** environ;

namespace {

// Runs `argv` (found on PATH) and returns its exit status, or -1.
int RunProgram(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int ReportedSendBuffer(int fd) {
  int size = 0;
  socklen_t len = sizeof(size);
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
  return size;
}

class TalkSendBufferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shaped_ = EnterOwnNetNamespace() &&
              RunProgram({"tc", "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "8kbit", "burst",
                   "1600", "limit", "1000000"}) == 0;
    StartTestRuntime();
  }
  void SetUp() override {
    ASSERT_TRUE(shaped_) << "needs a network namespace of its own and tc (root)";
    TestWallClock::set(TestWallClock::kStart);
  }

  static inline bool shaped_ = false;
  LogCapture log_;
};

TEST_F(TalkSendBufferTest, WouldBlockGrowsTheBufferByAQuarterAndKeepsTheTerminal) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(terminal.sendJoin(5, kLoopbackHost, session.port()));
  ASSERT_TRUE(PollUntil([&] {
    session->sendAndWait(std::vector<char>(40, 'j'));
    return session->sinkCount() == 1;
  }));
  const int fd = session->getSocket()->GetSocketFD();
  const int set = 4096;
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &set, sizeof(set)), 0);
  ASSERT_EQ(ReportedSendBuffer(fd), 2 * set);

  for (int n = 0; n < 400 && log_.count("Enlarge udp socket buff size") < 2; n++) {
    ASSERT_TRUE(session->sendAndWait(std::vector<char>(268, 'v')));
  }
  EXPECT_EQ(log_.count("Enlarge udp socket buff size from [4096] to [5120]\n"), 1);
  EXPECT_GE(log_.count("TLXSink [5] send err:11\r\n"), 1);
  // Every growth is a quarter of the size as set: 4096, 5120, 6400, 8000, ...
  const int now = ReportedSendBuffer(fd) / 2;
  int expected = set;
  while (expected < now) expected += expected / 4;
  EXPECT_EQ(now, expected);
  EXPECT_GT(now, set);
  TLXSession::SinkState state;
  ASSERT_TRUE(session->sinkState(LoopbackHost(2), terminal.port(), &state));
  EXPECT_FALSE(state.unreachable);
}

}  // namespace
