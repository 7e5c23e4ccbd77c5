// Fifty recording clients log in with one Id at the same moment: exactly one is accepted
// and registered, the others are refused and leave the table alone, and once the accepted
// one disconnects the Id can log in again.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "HostSessionSupport.h"
#include "RecordClientFixture.h"
#include "support/LoopbackPeer.h"
#include "support/SimTlxFleet.h"

namespace {

constexpr int kClients = 50;
constexpr int kRounds = 10;

TEST_F(RecordClientTest, FiftyLoginsForOneIdAtOnce) {
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const uint32_t id = 700 + round;
    const size_t loginsBefore = records().count(1);
    const size_t byesBefore = records().count(0);
    {
      SimTlxFleet fleet(kClients, id, /*oneId=*/true);
      ASSERT_TRUE(fleet.connectAll(port(), /*loginOnConnect=*/false));
      expectSessions(kClients);
      ASSERT_TRUE(fleet.pumpUntil([&] { return fleet.connectedCount() == kClients; }));
      fleet.loginAll();

      // The accepted login gets no reply (the host answers it); every other one a 400.
      ASSERT_TRUE(fleet.pumpUntil([&] { return fleet.repliesDone() == kClients - 1; }));
      ASSERT_TRUE(records().waitForCount(1, loginsBefore + 1));
      size_t accepted = fleet.size();
      for (size_t i = 0; i < fleet.size(); ++i) {
        if (fleet.terminal(i).replies == 0) {
          EXPECT_EQ(accepted, fleet.size()) << "two clients accepted";
          accepted = i;
        }
      }
      ASSERT_LT(accepted, fleet.size());
      EXPECT_EQ(recordClientTable()->GetCount(), 1u);
      QXRecordClientSession* owner = findRecordClient(id);
      ASSERT_NE(owner, nullptr);
      EXPECT_EQ(owner->getRemotePort(), LocalPort(fleet.terminal(accepted).fd));

      // The accepted client leaves; the refused ones are still connected.
      ::shutdown(fleet.terminal(accepted).fd, SHUT_RDWR);
      ASSERT_TRUE(records().waitForCount(0, byesBefore + 1));
      EXPECT_TRUE(PollUntil([] { return recordClientTable()->GetCount() == 0; }));
    }
    // All gone; one login record and one disconnect naming the id per round.
    ASSERT_TRUE(records().waitForCount(0, byesBefore + kClients));
    size_t naming = 0;
    for (const CapturedRecord& record : records().takeAll()) {
      if (record.u32(kRecordLoginId) == id) ++naming;
    }
    EXPECT_EQ(naming, 2u);
    EXPECT_EQ(records().count(1), loginsBefore + 1);

    // The id is free again.
    SimTlxPeer& again = connect();
    ASSERT_TRUE(again.send(tlxRequest("LOGIN", {{"CSeq", "1"}, {"Id", std::to_string(id)}})));
    ASSERT_TRUE(records().waitForCount(1, loginsBefore + 2));
    again.close();
    ASSERT_TRUE(records().waitForCount(0, byesBefore + kClients + 1));
    records().takeAll();
  }
}

}  // namespace
