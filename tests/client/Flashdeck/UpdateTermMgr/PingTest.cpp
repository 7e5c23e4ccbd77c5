#include "Ping.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PingTest, RefusesWhatIsNotATerminalAddress) {
  struct Case {
    const char* address;
    int count;
  };
  const Case cases[] = {
      {nullptr, 1},       {"0.0.0.0", 1},           {"0.1.2.3", 1},   {"300.1.1.1", 1},
      {"", 1},            {"localhost", 1},         {"-f", 1},        {"127.0.0.1;touch /tmp/x", 1},
      {"127.0.0.1", 0},   {"127.0.0.1", -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address == nullptr ? "(null)" : c.address) + " x" + std::to_string(c.count));
    pid_t pid = 0;
    PingLaunch launch;
    launch.pid = &pid;
    EXPECT_EQ(runPing(c.address, c.count, launch), -1);
    EXPECT_EQ(pid, 0);
  }
}

TEST(PingTest, SystemPingReachesLoopback) {
  pid_t pid = 0;
  PingLaunch launch;
  launch.reap = false;
  launch.pid = &pid;
  ASSERT_EQ(runPing("127.0.0.1", 1, launch), 0);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // one echo sent and answered
}

TEST(PingTest, MissingProgramIsAFailedStart) {
  PingLaunch launch;
  launch.program = "no-such-ping-program";
  EXPECT_EQ(runPing("127.0.0.1", 1, launch), -1);
}

TEST(PingTest, EchoRoutineOnLoopback) {
  int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (probe < 0) GTEST_SKIP() << "raw ICMP sockets are not permitted here";
  close(probe);
  testing::internal::CaptureStdout();
  int received = icmpPing("127.0.0.1");
  std::string out = testing::internal::GetCapturedStdout();
  // Parallel tests may ping loopback too; their replies use up an attempt each.
  EXPECT_GE(received, 1);
  EXPECT_LE(received, 4);
  EXPECT_NE(out.find("Pinging 127.0.0.1 ...."), std::string::npos) << out;
  EXPECT_NE(out.find("Packets: Sent = 4,Received = " + std::to_string(received)), std::string::npos) << out;
}

TEST(PingTest, EchoRoutineRefusesANullHost) { EXPECT_EQ(icmpPing(nullptr), -1); }

}  // namespace
