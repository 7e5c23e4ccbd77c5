// The relay under load while terminals join and the terminal map releases them: the live
// mutex, the map's lock and the session mutex are taken in one order only (checked by the
// ThreadSanitizer build).
#include <gtest/gtest.h>

#include <thread>

#include "Mervane/Core/LiveSessionTestSupport.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXTerminalSessionMgr.h"

namespace {

TEST(LiveLockOrderTest, RelayWhileTerminalsJoinAndTheMapReleasesThem) {
  StartTestRuntime();
  TLXLiveSession* session = TLXLiveSession::create(0, ShortLiveSettings());
  ASSERT_NE(session, nullptr);
  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  for (uint32_t i = 0; i < 8; i++) {
    terminals.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(20 + i)));
  }
  SimStreamPeer peer(LoopbackHost(9));
  peer.startStream(kLoopbackHost, session->getSourcePort(), {1000, 1500, 268});

  TLXTerminalSessionMgr* map = TLXTerminalSessionMgr::instance();
  uint32_t rounds = 0;
  while (peer.sentCount() < 1500) {
    for (uint32_t i = 0; i < terminals.size(); i++) {
      const uint32_t id = 7000 + i;
      map->assign(id, session);
      terminals[i]->sendJoin(id, kLoopbackHost, session->getLocalPort());
    }
    for (uint32_t i = 0; i < terminals.size(); i += 2) map->release(7000 + i);
    rounds++;
  }
  ASSERT_TRUE(peer.waitStreamDone());
  for (uint32_t i = 0; i < terminals.size(); i++) map->release(7000 + i);
  // The source's small socket buffer may drop some of a fast stream; the relay went on.
  EXPECT_GT(session->packetCount(), 0);
  ASSERT_TRUE(KillSession(session));
  EXPECT_GT(rounds, 1u);
  size_t received = 0;
  for (auto& t : terminals) received += t->count();
  EXPECT_GT(received, 0u);
}

}  // namespace
