/*
 * Tests TLXTerminalSessionMgr, which maps terminal ids to the TLXTerminalHolder session owning
 * each one. assign records an owner and, on reassignment, calls removeTerminal on the previous
 * owner. release and releaseIfOwner drop entries and call their owner. forgetSession clears a
 * session from its entries so it is never called again. FakeSession records each removeTerminal
 * call under a mutex, so the tests, one of them multi-threaded, can count how every assignment
 * ended.
 */
#include "Mervane/Core/TLXTerminalSessionMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// A session that records the terminals taken out of it.
class FakeSession : public TLXTerminalHolder {
 public:
  // Always reports success and keeps ids in call order, so tests can compare the exact sequence of
  // removals.
  int removeTerminal(uint32_t terminalId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_.push_back(terminalId);
    return 0;
  }
  // Returns a copy taken under the lock, so callers can inspect it while other threads keep
  // appending.
  std::vector<uint32_t> removed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return removed_;
  }

 private:
  std::mutex mutex_;
  std::vector<uint32_t> removed_;
};

class TLXTerminalSessionMgrTest : public ::testing::Test {
 protected:
  TLXTerminalSessionMgr map_;
  FakeSession a_;
  FakeSession b_;
};

TEST_F(TLXTerminalSessionMgrTest, AdmissionFollowsTheOwner) {
  // An id with no entry yet admits any session.
  EXPECT_TRUE(map_.isAdmitted(7, &a_));
  ASSERT_EQ(map_.assign(7, &a_), 0);
  EXPECT_TRUE(map_.isAdmitted(7, &a_));
  EXPECT_FALSE(map_.isAdmitted(7, &b_));
  TLXTerminalHolder* owner = nullptr;
  EXPECT_TRUE(map_.find(7, &owner));
  EXPECT_EQ(owner, &a_);

  // An entry without a session admits everyone.
  ASSERT_EQ(map_.assign(8, nullptr), 0);
  EXPECT_TRUE(map_.isAdmitted(8, &b_));
}

TEST_F(TLXTerminalSessionMgrTest, ReassigningTakesTheTerminalOutOfItsSession) {
  map_.assign(7, &a_);
  map_.assign(7, &b_);
  // The old owner is called exactly once with the id, and the new owner is not called at all.
  EXPECT_EQ(a_.removed(), std::vector<uint32_t>{7});
  EXPECT_TRUE(b_.removed().empty());
  TLXTerminalHolder* owner = nullptr;
  ASSERT_TRUE(map_.find(7, &owner));
  EXPECT_EQ(owner, &b_);
  EXPECT_FALSE(map_.isAdmitted(7, &a_));
}

TEST_F(TLXTerminalSessionMgrTest, ReleaseResults) {
  // Releasing an unknown id returns -5 and calls no session.
  EXPECT_EQ(map_.release(7), -5);

  map_.assign(7, &a_);
  EXPECT_EQ(map_.release(7), 0);
  EXPECT_EQ(a_.removed(), std::vector<uint32_t>{7});
  EXPECT_FALSE(map_.find(7));

  // An entry without a session is forgotten all the same.
  map_.assign(9, nullptr);
  // An entry without a session also gives -5, yet it is still removed.
  EXPECT_EQ(map_.release(9), -5);
  EXPECT_FALSE(map_.find(9));
}

TEST_F(TLXTerminalSessionMgrTest, ForgottenSessionIsNeverCalledAgain) {
  map_.assign(7, &a_);
  map_.assign(8, &a_);
  map_.assign(9, &b_);
  map_.forgetSession(&a_);

  // Its terminals stay known, with no session; the other session keeps its own.
  TLXTerminalHolder* owner = &b_;
  ASSERT_TRUE(map_.find(7, &owner));
  EXPECT_EQ(owner, nullptr);
  ASSERT_TRUE(map_.find(9, &owner));
  EXPECT_EQ(owner, &b_);
  map_.assign(7, &b_);
  EXPECT_EQ(map_.release(8), -5);
  EXPECT_TRUE(a_.removed().empty());
}

TEST_F(TLXTerminalSessionMgrTest, ReleaseIfOwnerOnlyForTheOwner) {
  EXPECT_EQ(map_.releaseIfOwner(7, &a_), -5);
  map_.assign(7, &a_);
  EXPECT_EQ(map_.releaseIfOwner(7, nullptr), -5);
  // A different session gets -1, and the entry and its owner stay as they were.
  EXPECT_EQ(map_.releaseIfOwner(7, &b_), -1);
  EXPECT_TRUE(map_.find(7));
  EXPECT_TRUE(a_.removed().empty());

  EXPECT_EQ(map_.releaseIfOwner(7, &a_), 0);
  EXPECT_EQ(a_.removed(), std::vector<uint32_t>{7});
  EXPECT_FALSE(map_.find(7));
}

TEST_F(TLXTerminalSessionMgrTest, IdsSharingABucketStayApart) {
  // Ids 1 and 513 are meant to land in one bucket, so releasing the first must neither unlink the
  // second nor call its session.
  map_.assign(1, &a_);
  map_.assign(513, &b_);
  TLXTerminalHolder* owner = nullptr;
  ASSERT_TRUE(map_.find(1, &owner));
  EXPECT_EQ(owner, &a_);
  ASSERT_TRUE(map_.find(513, &owner));
  EXPECT_EQ(owner, &b_);
  EXPECT_EQ(map_.release(1), 0);
  EXPECT_TRUE(map_.find(513));
  EXPECT_EQ(b_.removed().size(), 0u);
}

TEST(TLXTerminalSessionMgrSingleton, InstanceIsCreatedOnceAndDestroyed) {
  TLXTerminalSessionMgr* first = TLXTerminalSessionMgr::instance();
  EXPECT_EQ(TLXTerminalSessionMgr::instance(), first);
  FakeSession session;
  first->assign(3, &session);
  TLXTerminalSessionMgr::destroy();  // frees the entries, never the session
  // destroy discards the instance, so instance() builds a fresh, empty one that the next destroy
  // frees.
  EXPECT_FALSE(TLXTerminalSessionMgr::instance()->find(3));
  TLXTerminalSessionMgr::destroy();
}

// Every entry ends by a removeTerminal call or is still in the map, whatever the interleaving.
TEST(TLXTerminalSessionMgrConcurrency, EveryAssignmentIsAccountedFor) {
  TLXTerminalSessionMgr map;
  constexpr int kThreads = 4;
  constexpr int kSteps = 3000;
  constexpr uint32_t kIds = 40;
  FakeSession sessions[kThreads];
  std::atomic<int> assigns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::minstd_rand random(t + 1);
      FakeSession* mine = &sessions[t];
      for (int i = 0; i < kSteps; i++) {
        const uint32_t id = random() % kIds;
        switch (random() % 4) {
          case 0:
          case 1:
            // Each call is counted, so the final sum matches only if every assign over an existing
            // entry, even by the same session, ends the earlier assignment with a removeTerminal
            // call.
            map.assign(id, mine);
            assigns++;
            break;
          case 2:
            map.releaseIfOwner(id, mine);
            break;
          default:
            // The check and the release are separate calls, so another thread may reassign the id
            // in between. The release then ends whichever assignment is current, which keeps the
            // count whole.
            if (map.isAdmitted(id, mine)) map.release(id);
            break;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();

  size_t removed = 0;
  for (FakeSession& session : sessions) removed += session.removed().size();
  size_t remaining = 0;
  for (uint32_t id = 0; id < kIds; id++) remaining += map.find(id) ? 1 : 0;
  // Each counted assignment either ended in exactly one removeTerminal call or is the single live
  // entry for its id.
  EXPECT_EQ(removed + remaining, static_cast<size_t>(assigns.load()));
}

}  // namespace
