// One host thread creates and stops the links while they run and connect, and another uses
// the entries on whatever link is current: the current-link pointers and the tables stay
// consistent (ThreadSanitizer checks the rest).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXRecordServerSession.h"
#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "Mervane/Core/TLXRecordInterface.h"
#include "UpperLinkFixture.h"
#include "support/SimUpperServer.h"

namespace {

constexpr int kRounds = 40;

using UpperLinkThreadTest = UpperLinkFixture;

TEST_F(UpperLinkThreadTest, CreateAndStopWhileLinksRunAndEntriesAreUsed) {
  SimUpperServer server;
  std::atomic<bool> done{false};
  std::thread user([&] {
    while (!done.load()) {
      tlx_cascadeClientSet("Data", "body");
      tlx_cascadeClientDelete(2, "5");
      tlx_cascadeClientReplyOk("3");
      tlx_recordServerSet(QXRecordServerSession::currentHandle(), "Rec", "b");
      std::this_thread::yield();
    }
  });

  uint32_t previous = 0;
  for (int round = 0; round < kRounds; ++round) {
    const uint32_t handle =
        tlx_createCascadeClient("127.0.0.1", server.port(), 1, static_cast<uint16_t>(round), "s");
    ASSERT_NE(handle, 0u);
    EXPECT_NE(handle, previous);
    EXPECT_EQ(tlx_createCascadeClient("127.0.0.1", server.port(), 1, 2, "s"), handle);
    EXPECT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 9, "r"), 0);
    if (round % 4 == 0) {
      // Let some links connect and log in before they end.
      EXPECT_TRUE(server.waitForConnections(round / 2 + 1));
    }
    EXPECT_EQ(tlx_stopCascadeClient(handle), 0);
    EXPECT_EQ(QXCascadeClientSession::currentHandle(), 0u);
    previous = handle;
  }
  done.store(true);
  user.join();
}

}  // namespace
