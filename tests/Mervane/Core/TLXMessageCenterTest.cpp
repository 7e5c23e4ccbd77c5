/*
 * Exercises the message center, which holds sixteen kinds, 0 to 15. Records posted from any thread
 * reach the handlers subscribed to their kind asynchronously, in posting order, and every record
 * is freed afterwards, whether it was delivered, had no subscriber or had a kind out of range.
 * CountedRecord counts into freed_ when it is freed and Journal collects handler output in order,
 * so tests wait on these with eventually or waitFor. The tests also cover markers, subscribe and
 * unsubscribe results including removal during delivery, deleting a bus with records still queued,
 * concurrent posters, and an injected clock: steps of 2400 keep the process running, while a
 * one-hour step back ends it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "support/BusJournal.h"

namespace {

using namespace std::chrono_literals;

// Polls every millisecond for up to 10 s and returns false on timeout, so a missing delivery fails
// the check instead of hanging.
template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class TLXMessageCenterTest : public ::testing::Test {
 protected:
  // A heap record of the given kind and event; the bus takes it on post, and its release is
  // counted in freed_.
  CountedRecord* record(uint16_t kind, uint16_t event) {
    return new CountedRecord(kind, event, &freed_);
  }

  std::atomic<int> freed_{0};
  Journal journal_;
};

TEST_F(TLXMessageCenterTest, HandlersRunInSubscriptionOrderForTheirKindOnly) {
  TLXMessageCenter bus;
  Tagged a{&journal_, "A"}, b{&journal_, "B"}, other{&journal_, "K1-"};
  TLXSubscription *ha = nullptr, *hb = nullptr, *hk = nullptr;
  ASSERT_EQ(bus.subscribe(0, &recordHandler, &a, &ha), 0);
  ASSERT_EQ(bus.subscribe(0, &recordHandler, &b, &hb), 0);
  ASSERT_EQ(bus.subscribe(1, &recordHandler, &other, &hk), 0);
  bus.post(record(0, 1));
  bus.post(record(0, 2));
  // Both kind-0 handlers see record 1 in subscription order before either sees record 2, and the
  // kind-1 handler tagged K1- never appears.
  EXPECT_EQ(journal_.waitFor(4), (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  EXPECT_TRUE(eventually([&] { return freed_ == 2; }));
}

// A marker goes through the queue in order and reaches no handler; its deleter runs.
TEST_F(TLXMessageCenterTest, AMarkerIsFreedInTurnWithoutDelivery) {
  TLXMessageCenter bus;
  Tagged a{&journal_, "A"};
  TLXSubscription* handle = nullptr;
  ASSERT_EQ(bus.subscribe(0, &recordHandler, &a, &handle), 0);
  bus.post(record(0, 1));
  bus.postMarker(record(0, 2), &tlxDeleteRecord<CountedRecord>);
  bus.post(record(0, 3));
  EXPECT_EQ(journal_.waitFor(2), (std::vector<std::string>{"A1", "A3"}));
  // The count reaches 3 only if the marker was freed by its deleter as well as the two delivered
  // records.
  EXPECT_TRUE(eventually([&] { return freed_ == 3; }));
}

TEST_F(TLXMessageCenterTest, ARecordPostedByAHandlerComesAfterTheQueuedOnes) {
  TLXMessageCenter bus;
  Reposter reposter{&bus, &journal_, &freed_};
  Gate gate;
  TLXSubscription *handle = nullptr, *gateHandle = nullptr;
  ASSERT_EQ(bus.subscribe(0, &repostingHandler, &reposter, &handle), 0);
  ASSERT_EQ(bus.subscribe(6, &gateHandler, &gate, &gateHandle), 0);
  // The kind-6 record holds delivery inside gateHandler until the gate opens.
  bus.post(record(6, 0));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    // Waiting until the handler has entered the gate ensures r1 and r2 are posted while delivery
    // is blocked, so both are queued before r3 exists.
    ASSERT_TRUE(gate.changed.wait_for(lock, 10s, [&] { return gate.entered; }));
  }
  // r1 and r2 wait in the queue together; r1's handler posts r3.
  bus.post(record(0, 1));
  bus.post(record(0, 2));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
    gate.changed.notify_all();
  }
  // r3, posted from r1's handler, goes behind r2 in the queue rather than being delivered at once.
  EXPECT_EQ(journal_.waitFor(3), (std::vector<std::string>{"r1", "r2", "r3"}));
  // Four frees: the gate record, r1, r2 and r3.
  EXPECT_TRUE(eventually([&] { return freed_ == 4; }));
}

TEST_F(TLXMessageCenterTest, RecordsWithoutSubscribersAreFreed) {
  TLXMessageCenter bus;
  // Kinds 4 and 15 have no subscriber; their records are still freed.
  bus.post(record(4, 0));
  bus.post(record(15, 0));
  EXPECT_TRUE(eventually([&] { return freed_ == 2; }));
}

TEST_F(TLXMessageCenterTest, RecordOfAKindPastTheListsIsLoggedAndFreed) {
  std::mutex mutex;
  std::string warnings;
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) {
    // Guarded by a mutex, since the sink may be called from a thread other than the test's.
    std::lock_guard<std::mutex> lock(mutex);
    warnings += text;
  });
  {
    // The scope destroys the bus before the sink is cleared and the warnings are read.
    TLXMessageCenter bus;
    bus.post(record(16, 4));
    bus.post(record(0xFFFF, 5));
    EXPECT_TRUE(eventually([&] { return freed_ == 2; }));
  }
  // Cleared because the lambda captures locals that go out of scope when the test ends.
  TLXLogger::instance()->setConsoleSink(nullptr);
  EXPECT_NE(warnings.find("[WARN]"), std::string::npos);
  // Kinds 16 and 65535 are both beyond the sixteen lists; each warning names the kind and event in
  // decimal.
  EXPECT_NE(warnings.find("kind 16 event 4"), std::string::npos);
  EXPECT_NE(warnings.find("kind 65535 event 5"), std::string::npos);
}

TEST_F(TLXMessageCenterTest, NullRecordIsIgnored) {
  TLXMessageCenter bus;
  bus.post(static_cast<CountedRecord*>(nullptr));
  bus.post(nullptr, nullptr);
  bus.post(record(0, 0));
  // The null posts, through both overloads, neither count nor block the real record that follows.
  EXPECT_TRUE(eventually([&] { return freed_ == 1; }));
}

TEST_F(TLXMessageCenterTest, SubscribeAndUnsubscribeResults) {
  TLXMessageCenter bus;
  TLXSubscription* handle = nullptr;
  // Kind 16 is out of range: the call returns -1 and leaves the out-handle null.
  EXPECT_EQ(bus.subscribe(16, &recordHandler, nullptr, &handle), -1);
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(bus.subscribe(0, &recordHandler, nullptr, nullptr), -1);
  ASSERT_EQ(bus.subscribe(15, &recordHandler, nullptr, &handle), 0);
  ASSERT_NE(handle, nullptr);
  TLXSubscription* copy = handle;
  EXPECT_EQ(bus.unsubscribe(&handle), 0);
  // A successful unsubscribe returns 0 and nulls the caller's handle, so repeating the call
  // returns -1.
  EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(bus.unsubscribe(&handle), -1);
  // A copy of a handle that has already been removed is refused with -1.
  EXPECT_EQ(bus.unsubscribe(&copy), -1);  // a stale copy of the handle
  EXPECT_EQ(bus.unsubscribe(nullptr), -1);
}

struct SelfRemover {
  TLXMessageCenter* bus;
  TLXSubscription* own;
  TLXSubscription* neighbour;
  Journal* journal;
};

// Removes both its own subscription and the one after it while the bus is walking the kind-2 list.
void removingHandler(void* context, TLXEventRecord* record) {
  auto* r = static_cast<SelfRemover*>(context);
  r->journal->add("remover" + std::to_string(record->event));
  // Drop itself and the next subscriber while the bus walks the list.
  r->bus->unsubscribe(&r->own);
  r->bus->unsubscribe(&r->neighbour);
}

TEST_F(TLXMessageCenterTest, AHandlerMayUnsubscribeDuringDelivery) {
  TLXMessageCenter bus;
  Tagged last{&journal_, "last"};
  Tagged skipped{&journal_, "skipped"};
  SelfRemover remover{&bus, nullptr, nullptr, &journal_};
  TLXSubscription* lastHandle = nullptr;
  ASSERT_EQ(bus.subscribe(2, &removingHandler, &remover, &remover.own), 0);
  ASSERT_EQ(bus.subscribe(2, &recordHandler, &skipped, &remover.neighbour), 0);
  ASSERT_EQ(bus.subscribe(2, &recordHandler, &last, &lastHandle), 0);
  bus.post(record(2, 1));
  bus.post(record(2, 2));
  // The neighbour removed during record 1 is already skipped for record 1, and the remover itself
  // is gone by record 2, so only the last handler sees it.
  EXPECT_EQ(journal_.waitFor(3), (std::vector<std::string>{"remover1", "last1", "last2"}));
  EXPECT_TRUE(eventually([&] { return freed_ == 2; }));
}

TEST_F(TLXMessageCenterTest, DeletingTheBusFreesQueuedRecordsAndSubscriptions) {
  auto* bus = new TLXMessageCenter();
  TLXSubscription* handle = nullptr;
  ASSERT_EQ(bus->subscribe(3, &recordHandler, nullptr, &handle), 0);
  for (int i = 0; i < 50; ++i) bus->post(record(9, static_cast<uint16_t>(i)));
  // The destructor frees all 50 queued kind-9 records, none of which has a subscriber, together
  // with the kind-3 subscription, so the count is exact right after delete with no waiting.
  delete bus;
  EXPECT_EQ(freed_, 50);
}

TEST_F(TLXMessageCenterTest, PostsFromManyThreadsAreAllDelivered) {
  TLXMessageCenter bus;
  std::atomic<int> seen{0};
  TLXSubscription* handle = nullptr;
  ASSERT_EQ(
      bus.subscribe(
          0, [](void* c, TLXEventRecord*) { static_cast<std::atomic<int>*>(c)->fetch_add(1); },
          &seen, &handle),
      0);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < 500; ++i) bus.post(record(0, 0));
    });
  }
  for (auto& p : posters) p.join();
  // Four threads × 500 = 2000 posts.
  EXPECT_TRUE(eventually([&] { return freed_ == 2000; }));
  // Checked after all 2000 frees, by which time every record has been delivered to the counting
  // handler.
  EXPECT_EQ(seen, 2000);
}

std::atomic<int> gSteadyCalls{0};
// Call n returns 1,000,000 + 2400 × n, so each reading is exactly 2400 later than the one before.
int64_t steadyClock() { return 1'000'000 + 2400 * int64_t{gSteadyCalls++}; }

// In a child process, since a wrongful end would exit with code 0 and pass unnoticed.
TEST(TLXMessageCenterDeathTest, StepsOfAtMost2400SecondsKeepTheProcess) {
  // The threadsafe style re-runs the test binary for the child, because the bus runs its own
  // threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        {
          TLXMessageCenter bus(&steadyClock);
          while (gSteadyCalls <= 5) std::this_thread::sleep_for(10ms);
        }
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

std::atomic<int> gJumpCalls{0};
// The first two readings are 1,000,000, and later ones are 3600 less: a one-hour step back, beyond
// the 2400 threshold.
int64_t clockSetBackOneHour() { return gJumpCalls++ < 2 ? 1'000'000 : 1'000'000 - 3600; }

TEST(TLXMessageCenterDeathTest, WallClockJumpEndsTheProcessWithCodeZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TLXLogger::instance()->setConsoleSink(
            [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
        new TLXMessageCenter(&clockSetBackOneHour);
        std::this_thread::sleep_for(60s);
      },
      ::testing::ExitedWithCode(0), "System time is changed. threshold: 2400");
}

}  // namespace
