// Sessions that end at their inactivity timeout: for a silent peer the timeout checker's
// signal is the session's first run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ClientSessionFixture.h"
#include "UpdateTermSessionFixture.h"

namespace {

TEST_F(ClientSessionTest, SilentPeerIsDroppedAtTheTimeout) {
  start(300);
  EXPECT_EQ(peer_->countUntilClosed(), 0);
  EXPECT_TRUE(probe_.waitForDeleted(1));
  EXPECT_TRUE(log_.waitForLine({kSessionEndLevel, "ClientSession timeout"}));
}

TEST_F(UpdateTermSessionTest, SilentSessionsTimeOut) {
  useListenerTimeout(300);
  SimUpdateTermClient& loggedIn = connect();
  loginOk(loggedIn, "1", "7");
  SimUpdateTermClient& silent = connect();

  // Both are closed by the host; nothing further is sent to them.
  EXPECT_EQ(loggedIn.countUntilClosed(), 0);
  EXPECT_EQ(silent.countUntilClosed(), 0);
  ASSERT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, 2));
  EXPECT_TRUE(log_.waitForLine({kSessionEndLevel, "ClientSession timeout"}));

  std::vector<std::vector<uint8_t>> logouts;
  for (const auto& record : bus_.records()) {
    if (record.event == TerminalLogoutEvent::kEvent) logouts.push_back(record.bytes);
  }
  const auto loggedOut = logoutBytes(2, 7);
  const auto neverIn = logoutBytes(kNoTypeCode, 0);
  EXPECT_TRUE((logouts == std::vector<std::vector<uint8_t>>{loggedOut, neverIn}) ||
              (logouts == std::vector<std::vector<uint8_t>>{neverIn, loggedOut}));
}

TEST_F(UpdateTermSessionTest, TrafficKeepsASessionAlive) {
  useListenerTimeout(1000);
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "1", "7");
  // ONLINEs a few dozen milliseconds apart for more than twice the timeout.
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  for (int i = 2; i < 1000 && std::chrono::steady_clock::now() < end; ++i) {
    std::this_thread::sleep_for(50ms);
    const std::string cseq = std::to_string(i);
    ASSERT_TRUE(terminal.online(cseq));
    ASSERT_EQ(terminal.receiveRaw(27), reply(kOk, cseq)) << "the session ended";
  }
  EXPECT_EQ(bus_.records().size(), 1u);
}

TEST_F(UpdateTermSessionTest, OnlyRepliesGoingOutRefreshTheTalkTimeout) {
  // The terminal's own status replies get no answer. In Flashdeck each complete message
  // refreshes the timeout; in the talk build only bytes going out do, so the session ends.
  useListenerTimeout(1000);
  SimUpdateTermClient& terminal = connect();
  loginOk(terminal, "1", "7");
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  for (int i = 2; i < 1000 && std::chrono::steady_clock::now() < end; ++i) {
    std::this_thread::sleep_for(50ms);
    if (!terminal.replyOk(std::to_string(i))) break;  // the talk session may be gone
  }
  if constexpr (MERVANE_TALK_BUILD != 0) {
    EXPECT_TRUE(bus_.waitForEvents(TerminalLogoutEvent::kEvent, 1));
    EXPECT_TRUE(log_.waitForLine({kSessionEndLevel, "ClientSession timeout"}));
  } else {
    EXPECT_EQ(bus_.records().size(), 1u) << "the session ended";
  }
}

}  // namespace
