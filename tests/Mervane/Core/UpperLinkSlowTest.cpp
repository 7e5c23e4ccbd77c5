// The upper-server link with its real timings: the first attempt 2000 ms after connect,
// ONLINE more than 2000 ms apart at runs every 200 ms, and the link-lost record 5000 ms
// after the upper server closed the link or refused the attempt.
#include <gtest/gtest.h>

#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "UpperLinkFixture.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpperServer.h"

using namespace upperlink;

namespace {

class UpperLinkSlowTest : public UpperLinkFixture {
 protected:
  UpperLinkSlowTest() : UpperLinkFixture(QXLinkTimings{}) {}
};

TEST_F(UpperLinkSlowTest, RealTimingsFromConnectToLoss) {
  SimUpperServer server;
  const auto start = Clock::now();
  const uint32_t handle = tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub");
  ASSERT_NE(handle, 0u);

  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  const auto login = server.received("LOGIN")[0].at;
  EXPECT_GE(msBetween(start, login), 1980);
  EXPECT_LT(msBetween(start, login), 2600);

  ASSERT_TRUE(server.waitFor("ONLINE", 3));
  expectOnlineGaps(login, server.received("ONLINE"));

  const auto closedAt = Clock::now();
  server.closeConnections();
  ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  EXPECT_GE(msSince(closedAt), 4980);
  EXPECT_LT(msSince(closedAt), 5600);
}

TEST_F(UpperLinkSlowTest, RefusedAttemptReportsFiveSecondsLater) {
  SimUpperServer server(SimUpperServer::Mode::kRefusing);
  const auto start = Clock::now();
  ASSERT_NE(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "sub"), 0u);
  ASSERT_TRUE(cascadeRecords().waitForCount(0, 1));
  EXPECT_GE(msSince(start), 6980);
  EXPECT_LT(msSince(start), 7600);
}

}  // namespace
