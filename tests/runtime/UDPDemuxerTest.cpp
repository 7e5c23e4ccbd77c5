/*
 * Tests the demuxer's table of tasks keyed by remote address and port. The cases cover filing,
 * lookup, refusal of a pair that is already filed, removal by pair and task or by task alone, and
 * two pairs whose hash values collide. Each check reads results through FindTask, the task's own
 * remote getters and the table's entry count.
 */
#include "runtime/UDPDemuxer.h"

#include <gtest/gtest.h>

namespace {

// An empty subclass, because the tests need only task objects that the demuxer can file; each Peer
// lives on the test's stack for as long as it is filed.
class Peer : public UDPDemuxerTask {};

TEST(UDPDemuxerTest, FilesPeersByAddressAndPort) {
  UDPDemuxer demuxer;
  Peer a;
  Peer b;
  Peer c;
  EXPECT_EQ(demuxer.AddTask(0x0A000001, 5000, &a), 0u);
  EXPECT_EQ(demuxer.AddTask(0x0A000001, 5001, &b), 0u);
  // The refused AddTask returns 1 and leaves a as the holder of the pair, so the entry count below
  // is still 2.
  EXPECT_EQ(demuxer.AddTask(0x0A000001, 5000, &c), 1u) << "a taken pair was filed twice";

  EXPECT_EQ(demuxer.FindTask(0x0A000001, 5000), &a);
  EXPECT_EQ(demuxer.FindTask(0x0A000001, 5001), &b);
  EXPECT_EQ(demuxer.FindTask(0x0A000002, 5000), nullptr);
  EXPECT_EQ(a.GetRemoteAddr(), 0x0A000001u);
  EXPECT_EQ(a.GetRemotePort(), 5000);
  EXPECT_EQ(demuxer.GetTable()->GetNumEntries(), 2u);
}

TEST(UDPDemuxerTest, RemovingNeedsTheFiledEntry) {
  UDPDemuxer demuxer;
  Peer a;
  Peer other;
  ASSERT_EQ(demuxer.AddTask(0x0A000001, 5000, &a), 0u);
  // Removing a pair with a task other than the one filed returns 1 and keeps the entry, as the
  // FindTask that follows shows.
  EXPECT_EQ(demuxer.RemoveTask(0x0A000001, 5000, &other), 1u);
  EXPECT_EQ(demuxer.FindTask(0x0A000001, 5000), &a);
  EXPECT_EQ(demuxer.RemoveTask(0x0A000001, 5000, &a), 0u);
  EXPECT_EQ(demuxer.FindTask(0x0A000001, 5000), nullptr);

  ASSERT_EQ(demuxer.AddTask(0x0A000003, 7, &a), 0u);
  // Removal by task alone takes no address or port, so the demuxer has to find the entry from the
  // task; the entry count then drops back to 0.
  demuxer.RemoveTask(&a);
  EXPECT_EQ(demuxer.FindTask(0x0A000003, 7), nullptr);
  EXPECT_EQ(demuxer.GetTable()->GetNumEntries(), 0u);
}

TEST(UDPDemuxerTest, PeersWithCollidingHashesAreKeptApart) {
  // (address << 16) + port collides for these two pairs.
  UDPDemuxer demuxer;
  Peer a;
  Peer b;
  ASSERT_EQ(demuxer.AddTask(0x00010000, 16, &a), 0u);
  ASSERT_EQ(demuxer.AddTask(0x00000000, 16, &b), 0u);
  EXPECT_EQ(demuxer.FindTask(0x00010000, 16), &a);
  EXPECT_EQ(demuxer.FindTask(0x00000000, 16), &b);
  demuxer.RemoveTask(&a);
  demuxer.RemoveTask(&b);
}

}  // namespace
