/*
 * Tests two ping helpers: pingArguments, which accepts only a dotted IPv4 address and a positive
 * count before building ping's argument list, and icmpPing, which sends echo requests itself and
 * prints a summary.
 */
#include "Ping.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PingTest, ArgumentsOnlyForATerminalAddress) {
  struct Case {
    const char* address;
    int count;
  };
  // Refused: null, empty, a first octet of 0, an octet above 255, a host name, an option-like
  // string, shell text after an address, and a count of zero or below.
  const Case refused[] = {
      {nullptr, 1},       {"0.0.0.0", 1},           {"0.1.2.3", 1},   {"300.1.1.1", 1},
      {"", 1},            {"localhost", 1},         {"-f", 1},        {"127.0.0.1;touch /tmp/x", 1},
      {"127.0.0.1", 0},   {"127.0.0.1", -3},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.address == nullptr ? "(null)" : c.address) + " x" + std::to_string(c.count));
    std::vector<std::string> arguments{"untouched"};
    EXPECT_FALSE(pingArguments(c.address, c.count, &arguments));
    // A refusal leaves the output vector as it was.
    EXPECT_EQ(arguments, std::vector<std::string>{"untouched"});
  }
  std::vector<std::string> arguments;
  ASSERT_TRUE(pingArguments("192.168.1.99", 10, &arguments));
  // The options come before the address, and the count is passed as text.
  EXPECT_EQ(arguments, (std::vector<std::string>{"-O", "-c", "10", "192.168.1.99"}));
}

TEST(PingTest, EchoRoutineOnLoopback) {
  int probe = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  // Raw ICMP sockets need privileges; the probe socket is closed again at once.
  if (probe < 0) GTEST_SKIP() << "raw ICMP sockets are not permitted here";
  close(probe);
  testing::internal::CaptureStdout();
  int received = icmpPing("127.0.0.1");
  std::string out = testing::internal::GetCapturedStdout();
  // Parallel tests may ping loopback too; their replies use up an attempt each.
  EXPECT_GE(received, 1);
  // icmpPing reports four requests sent, so no more than four replies can be counted.
  EXPECT_LE(received, 4);
  EXPECT_NE(out.find("Pinging 127.0.0.1 ...."), std::string::npos) << out;
  EXPECT_NE(out.find("Packets: Sent = 4,Received = " + std::to_string(received)), std::string::npos) << out;
}

TEST(PingTest, EchoRoutineRefusesANullHost) { EXPECT_EQ(icmpPing(nullptr), -1); }

}  // namespace
