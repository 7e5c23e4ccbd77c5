// The silent-sink sweep with the production figures: a 45000 ms timeout and 45 s of
// silence, on the system's wall clock.
#include <gtest/gtest.h>

#include <chrono>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"

namespace {

TEST(TLXSessionSlowTest, SilentTerminalGoesAndKeptAliveTerminalStays) {
  StartTestRuntime();
  LogCapture log;
  MediaSessionHandle session{TLXSessionSettings()};
  ASSERT_TRUE(session.started());
  SimMediaTerminal silent(LoopbackHost(2));
  SimMediaTerminal alive(LoopbackHost(3));
  ASSERT_TRUE(silent.sendJoin(41, kLoopbackHost, session.port()));
  alive.startKeepAlive(42, kLoopbackHost, session.port(), std::chrono::seconds(5));
  ASSERT_TRUE(log.waitForLine({"NEW Sink 41,"}));
  ASSERT_TRUE(log.waitForLine({"NEW Sink 42,"}));

  // Removed by the first sweep at which it has been silent for 45 s: at most two periods.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(log.waitForLine({"KILL SINK: ip 127.0.0.2, ID 41"}, std::chrono::seconds(120)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(44));
  EXPECT_EQ(session->sinkCount(), 1u);
  EXPECT_EQ(log.count("KILL SINK: ip 127.0.0.3"), 0);
  alive.stopKeepAlive();
}

}  // namespace
