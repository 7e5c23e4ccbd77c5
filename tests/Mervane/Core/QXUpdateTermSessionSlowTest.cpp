// The update-terminal session with the production inactivity timeout of 30 s (60 s in the
// talk build).
#include <gtest/gtest.h>

#include <chrono>

#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "Mervane/Core/QXUpdateTermSession.h"
#include "Mervane/Core/TerminalLogoutEvent.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpdateTermClient.h"

namespace {

TEST(UpdateTermSessionSlowTest, SilentTerminalIsDroppedAtTheDefaultTimeout) {
  constexpr auto kTimeout = std::chrono::milliseconds(MERVANE_TALK_BUILD ? 60000 : 30000);
  StartTestRuntime();
  BusRecorder bus;
  ListenerHandle<QXUpdateTermListenSocket> listener;  // the default timeout
  ASSERT_EQ(listener.openError(), 0);
  auto terminal = SimUpdateTermClient::connect(listener.port());
  ASSERT_NE(terminal, nullptr);
  ASSERT_TRUE(terminal->login("1", "7", "IP", "2.1"));
  ASSERT_EQ(terminal->receiveRaw(27), "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n");
  const auto loggedIn = std::chrono::steady_clock::now();

  ASSERT_TRUE(bus.waitForEvents(TerminalLogoutEvent::kEvent, 1, 2 * kTimeout));
  const auto silent = std::chrono::steady_clock::now() - loggedIn;
  // The timeout checker looks every 100 ms.
  EXPECT_GE(silent, kTimeout - 100ms);
  EXPECT_EQ(terminal->countUntilClosed(), 0);
  EXPECT_TRUE(PollUntil([] { return QXUpdateTermSession::registry()->GetCount() == 0; }));
}

}  // namespace
