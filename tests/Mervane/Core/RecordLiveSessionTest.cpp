// The record-live session: what reaches its file, and a file that fails to take a write.
#include <gtest/gtest.h>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXRecordLiveSession.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace {

class RecordLiveSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // Sends packets of the given sizes to the session's source and waits until it counted them.
  static void sendPackets(TLXRecordLiveSession* session, const std::vector<size_t>& sizes) {
    SimStreamPeer peer(LoopbackHost(9));
    for (uint32_t n = 0; n < sizes.size(); n++) {
      ASSERT_TRUE(peer.sendTo(SimStreamPeer::Packet(n, sizes[n]), kLoopbackHost,
                              session->getSourcePort()));
    }
    // Waiting until every sent packet is counted ensures all of them were handled before the test
    // kills the session.
    ASSERT_TRUE(PollUntil([&] { return session->packetCount() == sizes.size(); }));
  }
};

TEST_F(RecordLiveSessionTest, WritesEachPacketWithoutItsFirstSixteenBytes) {
  TempDir dir;
  const std::string path = dir.path() + "/live.rec";
  TLXRecordLiveSession* session = TLXRecordLiveSession::create(path.c_str(), ShortLiveSettings());
  ASSERT_NE(session, nullptr);
  // The session receives its stream on its own local port.
  EXPECT_EQ(session->getLocalPort(), session->getSourcePort());
  // Packets of 16 and 10 bytes are not longer than 16, so they write nothing. The 17-byte packet
  // writes 1 byte, and each 268-byte packet writes 252.
  sendPackets(session, {268, 16, 10, 17, 268});
  ASSERT_TRUE(KillSession(session));

  // Packets 0, 3 and 4 are longer than 16 bytes.
  std::string expected;
  for (uint32_t n : {0u, 3u, 4u}) {
    const std::vector<uint8_t> p = SimStreamPeer::Packet(n, n == 3 ? 17 : 268);
    expected.append(p.begin() + 16, p.end());
  }
  const std::string written = audiofixture::readFile(path);
  EXPECT_EQ(written.size(), 252u + 1u + 252u);
  EXPECT_EQ(written, expected);
}

TEST_F(RecordLiveSessionTest, FailedWriteClosesTheFileWithOneWarningAndTheStreamGoesOn) {
  LogCapture log;
  // Every write to /dev/full fails with ENOSPC, so the first packet's write already fails.
  TLXRecordLiveSession* session = TLXRecordLiveSession::create("/dev/full", ShortLiveSettings());
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(session->isRecording());
  sendPackets(session, {268, 268, 268});
  // After the failure the session stops recording. Three packets produce only one warning, and
  // KillSession still succeeds.
  EXPECT_FALSE(session->isRecording());
  EXPECT_EQ(log.count("record file write failed"), 1);
  ASSERT_TRUE(KillSession(session));
}

}  // namespace
