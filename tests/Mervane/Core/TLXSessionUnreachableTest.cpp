// Terminals that went away: the system's refusal reaches the session through the socket's
// error queue, the session stops sending to that terminal, and a datagram from the same
// address and port brings the stream back.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXUdpSocket.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"

namespace {

class TLXSessionUnreachableTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  void SetUp() override { TestWallClock::set(TestWallClock::kStart); }

  LogCapture log_;
};

TEST_F(TLXSessionUnreachableTest, RefusedDestinationWaitsInTheErrorQueue) {
  TLXUdpSocket socket;
  ASSERT_EQ(socket.getSocket()->Open(), 0);
  ASSERT_EQ(socket.getSocket()->Bind(kLoopbackHost, 0), 0);
  ASSERT_EQ(socket.enableErrorReports(), 0);
  uint16_t closedPort;
  {
    SimMediaTerminal gone(LoopbackHost(2));
    closedPort = gone.port();
  }
  const char byte = 0;
  ASSERT_EQ(socket.getSocket()->SendTo(LoopbackHost(2), closedPort, &byte, 1), 0);

  // The receive fails with the refusal (loopback answers at once) ...
  char buffer[64];
  ssize_t got = recv(socket.getSocket()->GetSocketFD(), buffer, sizeof(buffer), MSG_DONTWAIT);
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  // ... and the error queue names the address and port that refused.
  std::vector<std::pair<uint32_t, uint16_t>> refused;
  EXPECT_EQ(socket.drainErrorQueue([&](uint32_t address, uint16_t port) {
    refused.emplace_back(address, port);
  }),
            1u);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].first, LoopbackHost(2));
  EXPECT_EQ(refused[0].second, closedPort);
}

TEST_F(TLXSessionUnreachableTest, ClosedTerminalStopsReceivingUntilItIsHeardAgain) {
  MediaSessionHandle session;
  ASSERT_TRUE(session.started());
  auto terminal = std::make_unique<SimMediaTerminal>(LoopbackHost(2));
  SimMediaTerminal witness(LoopbackHost(3));
  for (auto [t, id] : {std::pair{terminal.get(), 11u}, std::pair{&witness, 12u}}) {
    ASSERT_TRUE(t->sendJoin(id, kLoopbackHost, session.port()));
    ASSERT_TRUE(log_.waitForLine({"NEW Sink " + std::to_string(id) + ","}));
  }
  const uint16_t port = terminal->port();
  const std::vector<char> packet(268, 1);
  ASSERT_TRUE(session->sendAndWait(packet));
  ASSERT_TRUE(terminal->waitForCount(1));

  // Closed: within a few packets the session learns that the terminal is gone.
  terminal->close();
  TLXSession::SinkState state;
  int sent = 0;
  for (; sent < 10; sent++) {
    ASSERT_TRUE(session->sinkState(LoopbackHost(2), port, &state));
    if (state.unreachable) break;
    ASSERT_TRUE(session->sendAndWait(packet));
  }
  EXPECT_TRUE(state.unreachable);
  EXPECT_LE(sent, 3);

  // A new socket on the same address and port gets nothing while the sink stays marked.
  terminal = std::make_unique<SimMediaTerminal>(LoopbackHost(2), port);
  ASSERT_TRUE(terminal->ok());
  const size_t witnessed = witness.count();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(session->sendAndWait(packet));
  ASSERT_TRUE(witness.waitForCount(witnessed + 5));
  EXPECT_EQ(terminal->count(), 0u);

  // Once it sends, it is heard and reachable again, and the stream comes back.
  ASSERT_TRUE(terminal->sendJoin(11, kLoopbackHost, session.port()));
  ASSERT_TRUE(PollUntil([&] {
    session->sendAndWait(packet);
    return terminal->count() > 0;
  }));
  ASSERT_TRUE(session->sinkState(LoopbackHost(2), port, &state));
  EXPECT_FALSE(state.unreachable);
}

}  // namespace
