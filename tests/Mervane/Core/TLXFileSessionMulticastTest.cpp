// A multicast WAV session inside a network namespace of its own (loopback up, 224.0.0.0/4
// routed to it, the local address table 127.0.0.1): it binds 127.0.0.1, sends to
// 224.0.0.1 at its own port, and three terminals listening there get the same stream
// without sending a join. Nothing reaches a real interface.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "support/AudioFixture.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace af = audiofixture;
using namespace filesession;

namespace {

constexpr uint16_t kPoolBase = 20000;

TEST(FileSessionMulticastTest, ThreeListenersGetTheSameStream) {
  if (!EnterOwnNetNamespace()) GTEST_SKIP() << "no network namespace: " << std::strerror(errno);
  ASSERT_TRUE(RouteMulticastToLoopback()) << std::strerror(errno);
  StartTestRuntime();  // the local address table holds only 127.0.0.1
  // With a pool the session binds the table's first address on a known port.
  ASSERT_EQ(TLXPortGenerate::create(kPoolBase, 10), 0);

  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  for (int i = 0; i < 3; i++) {
    terminals.push_back(SimMediaTerminal::Multicast(kPoolBase));
    ASSERT_TRUE(terminals.back()->ok());
  }
  TempDir dir;
  const std::string wav = dir.write("m.wav", af::pcmWav(af::tone(16000, 8 * 505, 500, 0.5), 16000));
  const auto entries = Playlist({wav});
  Running<TLXFileSession> session(TLXFileSession::create(
      entries.data(), 1, 0, true, nullptr, 1, TLXFileSession::kWavSource, 0, true,
      TestSettings()));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->getLocalAddress(), kLoopbackHost);
  EXPECT_EQ(session->getLocalPort(), kPoolBase);
  char name[TLXSession::kNameSize];
  ASSERT_EQ(session->getName(name), 0);
  EXPECT_STREQ(name, TLXFileSession::kMulticastGroup);

  // Every block from the first, then the stop packets.
  for (auto& terminal : terminals) ASSERT_TRUE(terminal->waitForCount(8 + 9));
  const auto first = terminals[0]->datagrams();
  for (auto& terminal : terminals) {
    const auto got = terminal->datagrams();
    ASSERT_EQ(got.size(), first.size());
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].bytes, first[i].bytes) << i;
      EXPECT_EQ(got[i].fromAddress, kLoopbackHost);
      EXPECT_EQ(got[i].fromPort, kPoolBase);
    }
  }
  ASSERT_EQ(first.size(), 8u + 9u);
  EXPECT_EQ(first.front().bytes.size(), 268u);
}

}  // namespace
