// Races of the further families: fifty broadcast consoles logging in with one id at the same
// moment (the console already registered wins, every other one is refused), and the host
// handing a call off from its own thread while the gateway rings (Flashdeck build only).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "FamilyCtrlFixture.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"
#include "support/SimTlxFleet.h"

namespace {

// Cases print as their family's name.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.family, os) {
  return os << c.family.name;
}

constexpr int kConsoles = 50;
constexpr int kRounds = 10;

struct ConsoleCase {
  Family family = consoleFamily();
};

using ConsoleRaceTest = FamilyTest<ConsoleCase>;

TEST_P(ConsoleRaceTest, FiftyConsolesWithOneIdAtOnce) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t id = 300 + round;
    const size_t loginsBefore = records().count(1);
    const size_t logoutsBefore = records().count(0);
    {
      SimTlxFleet fleet(kConsoles, id, /*oneId=*/true, "BROADCAST");
      ASSERT_TRUE(fleet.connectAll(port(), /*loginOnConnect=*/false));
      expectSessions(kConsoles);
      ASSERT_TRUE(fleet.pumpUntil([&] { return fleet.connectedCount() == kConsoles; }));
      fleet.loginAll();

      // Every login is answered; all but one console are refused and closed.
      ASSERT_TRUE(fleet.pumpUntil([&] {
        return fleet.repliesDone() == kConsoles && fleet.closedCount() == kConsoles - 1;
      }));
      int accepted = 0;
      size_t winner = fleet.size();
      for (size_t i = 0; i < fleet.size(); ++i) {
        const SimTlxFleet::Terminal& t = fleet.terminal(i);
        EXPECT_EQ(t.replies, 1);
        accepted += t.okReplies;
        if (!t.closed) winner = i;
        if (t.okReplies == 1) EXPECT_FALSE(t.closed);
      }
      EXPECT_EQ(accepted, 1);
      ASSERT_LT(winner, fleet.size());

      // One login record, and the 49 refused consoles' logouts name no id.
      ASSERT_TRUE(records().waitForCount(0, logoutsBefore + kConsoles - 1));
      EXPECT_EQ(records().count(1), loginsBefore + 1);
      for (const CapturedRecord& record : records().takeAll()) {
        if (record.u16(2) == 0) {
          EXPECT_EQ(record.u32(8), 0u);
          // A session that never logged in has no type (the code differs in the talk build).
          if constexpr (!MERVANE_TALK_BUILD) EXPECT_EQ(record.bytes, headRecord(0, 18, 0));
        } else {
          EXPECT_EQ(record.u32(8), id);
        }
      }
      EXPECT_EQ(family().table()->GetCount(), 1u);
      uint32_t address = 0;
      ASSERT_EQ(tlx_broadcastCtrlGetAddress(id, &address), 0);
      ASSERT_EQ(tlx_broadcastCtrlSetBody(id, "x"), 0);
      ASSERT_TRUE(fleet.pumpUntil([&] { return fleet.requestsDone() == 1; }));
      EXPECT_EQ(fleet.terminal(winner).requests, 1);
    }
    // The winner's logout names the id, and the table empties.
    auto last = records().next();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->bytes, headRecord(0, fam().typeCode, id));
    ASSERT_TRUE(PollUntil([&] { return family().table()->GetCount() == 0; }));
  }
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleRaceTest, ::testing::Values(ConsoleCase{}),
                         familyName<ConsoleCase>);

#if !MERVANE_TALK_BUILD
struct PhoneCase {
  Family family = phoneFamily();
};

using PhoneRaceTest = FamilyTest<PhoneCase>;

// The count and the flag are shared by the gateway's reports and the host's hand-off; every
// ring is still answered, every hand-off arrives, and at most one caller report is made for
// each call.
TEST_P(PhoneRaceTest, HandOffFromAnotherThreadWhileRinging) {
  constexpr int kRings = 300;
  constexpr int kHandOffs = 60;
  constexpr uint32_t kId = 400;
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(familyLogin(fam(), "1", kId)));
  SimTlxMessage ok;
  ASSERT_TRUE(peer.receive(&ok));
  ASSERT_EQ(ok.startLine, "TLX/1.0 200 OK");
  ASSERT_TRUE(records().next().has_value());

  std::atomic<bool> go{false};
  std::thread host([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kHandOffs; ++i) {
      EXPECT_EQ(tlx_phoneCtrlHandOff(kId), 0);
      std::this_thread::yield();
    }
  });
  std::string rings;
  for (int i = 0; i < kRings; ++i) {
    rings += SimTlxWriter::request("SET")
                 .header("CSeq", std::to_string(i + 2))
                 .header("Data", "Ring")
                 .text();
  }
  go.store(true);
  ASSERT_TRUE(peer.send(rings));
  int okReplies = 0;
  int handOffs = 0;
  while (okReplies < kRings || handOffs < kHandOffs) {
    SimTlxMessage message;
    ASSERT_TRUE(peer.receive(&message, 20000)) << okReplies << " rings, " << handOffs;
    if (message.startLine == "TLX/1.0 200 OK") {
      ++okReplies;
    } else {
      EXPECT_EQ(message.startLine, "SET TLX/1.0");
      EXPECT_EQ(message.header("Data"), "HandOff");
      ++handOffs;
    }
  }
  host.join();
  peer.close();
  // Caller reports, then the logout: never more reports than calls.
  ASSERT_TRUE(records().waitForCount(0, 1));
  const size_t reports = records().count(12);
  EXPECT_GE(reports, 1u);
  EXPECT_LE(reports, static_cast<size_t>(kHandOffs + 1));
}

INSTANTIATE_TEST_SUITE_P(Phone, PhoneRaceTest, ::testing::Values(PhoneCase{}),
                         familyName<PhoneCase>);
#endif  // the talk build has no telephone gateway

}  // namespace
