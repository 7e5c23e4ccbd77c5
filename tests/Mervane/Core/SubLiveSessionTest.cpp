// The sub-live session against a simulated upstream core: its URL, its join id, its
// announcements and the relay of the upstream's stream only.
#include <gtest/gtest.h>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXSubLiveSession.h"
#include "Mervane/Core/TLXSubLiveSource.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kInjectedAddress = 0x0A000002;  // 10.0.0.2
// Installed as settings.firstLocalAddress in the join-id test, so the expected terminal id can be
// computed from kInjectedAddress.
uint32_t InjectedFirstAddress() { return kInjectedAddress; }

class SubLiveSessionTest : public ::testing::Test {
 protected:
  // Runs once before any test in the suite, since every test here creates sessions that need the
  // runtime.
  static void SetUpTestSuite() { StartTestRuntime(); }
};

TEST_F(SubLiveSessionTest, OnlyADottedAddressAndADecimalPortMakeASession) {
  struct Row {
    const char* url;
    bool valid;
  };
  // Only the first row is valid; the others lack a port, use another scheme, name a host, give
  // port 0 or one above 65535, a non-numeric, empty or trailing-garbage port, or no address.
  const Row rows[] = {
      {"udp://127.0.0.5:7000", true},   {"udp://127.0.0.5", false},
      {"rtp://127.0.0.5:7000", false},  {"udp://host.example:7000", false},
      {"udp://127.0.0.5:0", false},     {"udp://127.0.0.5:70000", false},
      {"udp://127.0.0.5:abc", false},   {"udp://127.0.0.5:", false},
      {"udp://:7000", false},           {"udp://127.0.0.5:7000x", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    TLXSubLiveSession* session = TLXSubLiveSession::create(row.url, 0, ShortLiveSettings());
    ASSERT_EQ(session != nullptr, row.valid);
    if (session == nullptr) continue;
    // A valid row must carry the dotted address and the decimal port from its URL.
    EXPECT_EQ(session->upstreamAddress(), LoopbackHost(5));
    EXPECT_EQ(session->upstreamPort(), 7000);
    // Each created session is killed before the next row, so no session outlives the loop.
    ASSERT_TRUE(KillSession(session));
  }
}

TEST_F(SubLiveSessionTest, JoinIdIsTheBoundPortOverTheFirstAddress) {
  // Worked number: 6000 * 65536 = 393216000, and 0x0A000002 = 167772162, which sum to 560988162.
  EXPECT_EQ(TLXSubLiveSource::joinId(6000, kInjectedAddress), 560988162u);

  SimStreamPeer upstream(LoopbackHost(5));
  TLXLiveSettings settings = ShortLiveSettings();
  settings.firstLocalAddress = &InjectedFirstAddress;
  const std::string url = "udp://127.0.0.5:" + std::to_string(upstream.port());
  TLXSubLiveSession* session = TLXSubLiveSession::create(url.c_str(), 0, settings);
  ASSERT_NE(session, nullptr);
  // The session announces itself to the upstream without being asked; the first join record
  // carries its source port and id.
  ASSERT_TRUE(upstream.waitForJoins(1));
  const SimStreamPeer::Join join = upstream.joins()[0];
  const uint16_t sourcePort = session->getSourcePort();
  EXPECT_EQ(join.fromPort, sourcePort);
  // Same formula as joinId: the bound source port times 65536 plus the address, computed in
  // uint32_t and so taken modulo 2^32.
  EXPECT_EQ(join.terminalId, static_cast<uint32_t>(sourcePort) * 65536u + kInjectedAddress);
  ASSERT_TRUE(KillSession(session));
}

TEST_F(SubLiveSessionTest, AnnouncesEveryPeriodAndRelaysOnlyTheUpstream) {
  SimStreamPeer upstream(LoopbackHost(5));
  const std::string url = "udp://127.0.0.5:" + std::to_string(upstream.port());
  TLXSubLiveSession* session =
      TLXSubLiveSession::create(url.c_str(), 0, ShortLiveSettings(20000, 200));
  ASSERT_NE(session, nullptr);
  SimMediaTerminal terminal(LoopbackHost(2));
  ASSERT_TRUE(JoinAndWait(terminal, 42, session->getLocalPort(), session, 1));

  // The next announcement starts the upstream's stream; a stranger sends meanwhile.
  upstream.answerFirstAnnouncer({100, 60, 268});
  SimStreamPeer stranger(LoopbackHost(6));
  // Thirty stranger packets go to the same source port the upstream sends to; none may reach the
  // terminal.
  for (uint32_t n = 0; n < 30; n++) {
    ASSERT_TRUE(stranger.sendTo(SimStreamPeer::Packet(1000 + n, 100), kLoopbackHost,
                                session->getSourcePort()));
  }
  // Waiting for four announcements lets several periods pass while the stranger's packets are in
  // flight.
  ASSERT_TRUE(upstream.waitForJoins(4));
  ASSERT_TRUE(terminal.waitForCount(60));
  ASSERT_TRUE(upstream.waitStreamDone());
  // The terminal must have received exactly StreamPackets(60, 268), the stream the upstream was
  // told to send, so any relayed stranger packet makes the sequences differ.
  EXPECT_EQ(Payloads(terminal), StreamPackets(60, 268));

  const std::vector<SimStreamPeer::Join> joins = upstream.joins();
  for (size_t i = 1; i < joins.size(); i++) {
    // Consecutive announcements are checked pairwise from the second on, so any single early
    // resend fails with its own index.
    EXPECT_GE(joins[i].at - joins[i - 1].at, 150ms) << "announcement " << i;
  }
  ASSERT_TRUE(KillSession(session));
}

}  // namespace
