// The talkback session over loopback: parties join with "nat_open", each party's voice
// reaches every other party once and never itself, strangers reach nobody, a talking party
// stays while a silent one is swept, a taken port gives no session, and a killed session
// relays nothing and is deleted after its end delay.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TLXTalkbackSession.h"
#include "runtime/TestRuntime.h"
#include "support/SimMediaTerminal.h"
#include "support/TakenEventIds.h"

using namespace std::chrono_literals;

namespace {

// A voice datagram of `party`: 12 header bytes with its id at 8-11, then `fill`.
std::vector<uint8_t> Voice(uint32_t party, uint8_t fill, size_t size = 268) {
  std::vector<uint8_t> bytes(size, fill);
  for (int i = 0; i < 4; i++) bytes[8 + i] = uint8_t(party >> (24 - 8 * i));
  return bytes;
}

TLXTalkbackSettings Settings(int64_t endDelayMs = 3000) {
  TLXTalkbackSettings settings;
  settings.session = TestSessionSettings();
  settings.endDelayMs = endDelayMs;
  return settings;
}

class TalkbackSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }
  void SetUp() override { TestWallClock::set(TestWallClock::kStart); }

  // Three parties on 127.0.0.2-4, ids 1-3, joined.
  void joinThree(TLXTalkbackSession* session) {
    for (uint32_t i = 0; i < 3; i++) {
      parties_.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(2 + i)));
      ASSERT_TRUE(JoinAndWait(*parties_.back(), 1 + i, session->getLocalPort(), session, i + 1));
    }
  }

  std::vector<std::unique_ptr<SimMediaTerminal>> parties_;
};

TEST_F(TalkbackSessionTest, VoiceReachesEveryOtherPartyOnceAndStrangersReachNobody) {
  TLXTalkbackSession* session = TLXTalkbackSession::createTalkbackSession(0, Settings());
  ASSERT_NE(session, nullptr);
  joinThree(session);
  SimMediaTerminal stranger(LoopbackHost(9));
  const uint16_t port = session->getLocalPort();
  ASSERT_TRUE(stranger.sendTo(Voice(9, 0x99), kLoopbackHost, port));
  ASSERT_TRUE(parties_[0]->sendTo(Voice(1, 0x11), kLoopbackHost, port));
  ASSERT_TRUE(parties_[1]->sendTo(Voice(2, 0x22, 100), kLoopbackHost, port));
  ASSERT_TRUE(PollUntil([&] { return session->relayedCount() == 2; }));
  ASSERT_TRUE(parties_[2]->waitForCount(2));
  ASSERT_TRUE(parties_[0]->waitForCount(1));
  ASSERT_TRUE(parties_[1]->waitForCount(1));
  // Party 3 joined last; a marker from it shows the others have nothing more in flight.
  ASSERT_TRUE(parties_[2]->sendTo(Voice(3, 0x33, 20), kLoopbackHost, port));
  ASSERT_TRUE(parties_[0]->waitForCount(2));
  ASSERT_TRUE(parties_[1]->waitForCount(2));

  EXPECT_EQ(parties_[0]->payloads(),
            (std::vector<std::vector<uint8_t>>{Voice(2, 0x22, 100), Voice(3, 0x33, 20)}));
  EXPECT_EQ(parties_[1]->payloads(),
            (std::vector<std::vector<uint8_t>>{Voice(1, 0x11), Voice(3, 0x33, 20)}));
  EXPECT_EQ(parties_[2]->payloads(),
            (std::vector<std::vector<uint8_t>>{Voice(1, 0x11), Voice(2, 0x22, 100)}));
  EXPECT_EQ(stranger.count(), 0u);
  EXPECT_EQ(session->sinkCount(), 3u);
  ASSERT_TRUE(KillSession(session));
}

TEST_F(TalkbackSessionTest, TalkingPartyStaysWhileSilentOnesAreSwept) {
  TLXTalkbackSettings settings = Settings();
  settings.session.silenceSeconds = 2;
  TLXTalkbackSession* session = TLXTalkbackSession::createTalkbackSession(0, settings);
  ASSERT_NE(session, nullptr);
  joinThree(session);
  const uint16_t port = session->getLocalPort();
  // Party 1 talks while the clock moves on; parties 2 and 3 stay silent.
  for (int n = 0; n < 3; n++) {
    TestWallClock::advance(1);
    const uint64_t before = session->relayedCount();
    ASSERT_TRUE(parties_[0]->sendTo(Voice(1, uint8_t(n)), kLoopbackHost, port));
    ASSERT_TRUE(PollUntil([&] { return session->relayedCount() > before; }));
  }
  // The sweep follows a pause in the talk. The talk build's checker sees a record armed
  // during its sleep only at its next pass, up to a minute later: the test signals the
  // timeout in its place.
  session->Signal(TaskEvent::Timeout);
  ASSERT_TRUE(PollUntil([&] { return session->sinkCount() == 1; }));
  EXPECT_TRUE(session->sinkState(LoopbackHost(2), parties_[0]->port(), nullptr));
  ASSERT_TRUE(KillSession(session));
}

TEST_F(TalkbackSessionTest, TakenPortOrNoEventIdGivesNoSession) {
  SimMediaTerminal holder(0);  // any address
  EXPECT_EQ(TLXTalkbackSession::createTalkbackSession(holder.port(), Settings()), nullptr);
  // A socket that no event id is left for would never hear a party.
  TakenEventIds taken;
  EXPECT_EQ(TLXTalkbackSession::createTalkbackSession(0, Settings()), nullptr);
}

// A wall clock that can hold a session inside its read loop: once armed, the next reading
// of the time waits until the test lets it go. A session reads it when it refreshes the
// party whose datagram it has just taken from the socket.
class HoldingClock {
 public:
  static int64_t now() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (armed_) {
      armed_ = false;
      held_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, 20s, [] { return !held_; });
    }
    return TestWallClock::now();
  }
  static void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  // True once a reading waits.
  static bool waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 20s, [] { return held_; });
  }
  static void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline bool armed_ = false;
  static inline bool held_ = false;
};

TEST_F(TalkbackSessionTest, KilledSessionRelaysNothingAndIsDeletedAfterItsDelay) {
  TLXTalkbackSettings settings = Settings();
  settings.session.clock = &HoldingClock::now;
  settings.sweepIntervalMs = 3600 * 1000;  // no sweep reads the clock meanwhile
  TLXTalkbackSession* session = TLXTalkbackSession::createTalkbackSession(0, settings);
  ASSERT_NE(session, nullptr);
  joinThree(session);
  const uint16_t port = session->getLocalPort();
  const uint32_t handle = session->handle();
  // The kill comes while the read loop holds a party's voice, between taking it from the
  // socket and relaying it; a second voice follows the kill.
  HoldingClock::arm();
  ASSERT_TRUE(parties_[0]->sendTo(Voice(1, 0x44), kLoopbackHost, port));
  ASSERT_TRUE(HoldingClock::waitUntilHeld());
  const auto killed = std::chrono::steady_clock::now();
  session->Signal(TaskEvent::Kill);
  HoldingClock::release();
  ASSERT_TRUE(parties_[0]->sendTo(Voice(1, 0x55), kLoopbackHost, port));
  ASSERT_TRUE(PollUntil([&] { return !SessionExists(handle); }, 20s));
  const auto lived = std::chrono::steady_clock::now() - killed;
  EXPECT_GE(lived, 2900ms);
  EXPECT_EQ(parties_[1]->count(), 0u);
  EXPECT_EQ(parties_[2]->count(), 0u);
}

}  // namespace
