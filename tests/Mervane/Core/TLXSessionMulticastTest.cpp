// A session named with the multicast group streams to a terminal that listens on
// 224.0.0.1. Runs in a network namespace of its own, with loopback up and the multicast
// range routed to it, so nothing reaches a real interface.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/NetNamespace.h"
#include "support/SimMediaTerminal.h"

namespace {

TEST(TLXSessionMulticastTest, NamedSessionStreamsToTheGroup) {
  // Every socket below is made on this thread, which the namespace now holds.
  if (!EnterOwnNetNamespace()) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
  ASSERT_TRUE(RouteMulticastToLoopback()) << std::strerror(errno);
  StartTestRuntime();

  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  auto terminal = SimMediaTerminal::Multicast(session.port());
  ASSERT_TRUE(terminal->ok());
  EXPECT_EQ(session->setName("224.0.0.1"), 0);
  char name[TLXSession::kNameSize];
  ASSERT_EQ(session->getName(name), 0);
  EXPECT_STREQ(name, "224.0.0.1");

  std::vector<char> packet(12 + 256, 3);
  ASSERT_TRUE(session->sendAndWait(packet));
  ASSERT_TRUE(terminal->waitForCount(1));
  const SimMediaDatagram got = terminal->datagrams()[0];
  EXPECT_EQ(got.bytes.size(), packet.size());
  EXPECT_EQ(got.fromAddress, kLoopbackHost);
  EXPECT_EQ(got.fromPort, session.port());
  EXPECT_NE(got.arrival.tv_sec, 0);
}

}  // namespace
