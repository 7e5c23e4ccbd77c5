// The talk build's message bus: one process-wide task that delivers each record to all its
// handlers in one run, 10 ms apart, over 10 handler lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "runtime/TestRuntime.h"
#include "support/BusJournal.h"

namespace {

using namespace std::chrono_literals;

// The bus lives for the whole process; every test leaves it without subscriptions.
class TalkBusTest : public ::testing::Test {
 protected:
  // The runtime is started once for the suite because the bus is process-wide and outlives every
  // test.
  static void SetUpTestSuite() { StartTestRuntime(4); }

  void TearDown() override {
    // Unsubscribes every handle this test made, so the next test starts with empty handler lists.
    for (TLXSubscription*& handle : handles_) bus_->unsubscribe(&handle);
  }

  // The empty slot is pushed first so that subscribe can write the handle into it. Its address
  // stays valid in the deque while more are pushed, so a test can keep it for a later unsubscribe.
  TLXSubscription** subscribe(uint16_t kind, TLXMsgHandler handler, void* context) {
    handles_.push_back(nullptr);
    EXPECT_EQ(bus_->subscribe(kind, handler, context, &handles_.back()), 0);
    return &handles_.back();
  }
  CountedRecord* record(uint16_t kind, uint16_t event) {
    // Each record adds one to freed_ when it is freed; tests poll freed_ to know every record was
    // released.
    return new CountedRecord(kind, event, &freed_);
  }

  TLXMessageCenter* bus_ = TLXMessageCenter::instance();
  std::deque<TLXSubscription*> handles_;  // stable addresses
  std::atomic<int> freed_{0};
  Journal journal_;
};

TEST_F(TalkBusTest, HandlersRunInSubscriptionOrderForTheirKindOnly) {
  Tagged a{&journal_, "A"}, b{&journal_, "B"}, other{&journal_, "K1-"};
  subscribe(0, &recordHandler, &a);
  subscribe(0, &recordHandler, &b);
  // The kind-1 handler must never run, because only kind-0 records are posted.
  subscribe(1, &recordHandler, &other);
  bus_->post(record(0, 1));
  bus_->post(record(0, 2));
  // A record reaches A and then B before the next record reaches anyone: A1, B1, A2, B2.
  EXPECT_EQ(journal_.waitFor(4), (std::vector<std::string>{"A1", "B1", "A2", "B2"}));
  EXPECT_TRUE(PollUntil([&] { return freed_ == 2; }));
}

// A marker goes through the queue in order and reaches no handler; its deleter runs.
TEST_F(TalkBusTest, AMarkerIsFreedInTurnWithoutDelivery) {
  Tagged a{&journal_, "A"};
  subscribe(0, &recordHandler, &a);
  bus_->post(record(0, 1));
  // Record 2 goes through postMarker with a deleter. It reaches no handler, yet it is freed, which
  // brings freed_ to 3.
  bus_->postMarker(record(0, 2), &tlxDeleteRecord<CountedRecord>);
  bus_->post(record(0, 3));
  EXPECT_EQ(journal_.waitFor(2), (std::vector<std::string>{"A1", "A3"}));
  EXPECT_TRUE(PollUntil([&] { return freed_ == 3; }));
}

TEST_F(TalkBusTest, ARecordPostedByAHandlerComesAfterTheQueuedOnes) {
  Reposter reposter{bus_, &journal_, &freed_};
  Gate gate;
  subscribe(0, &repostingHandler, &reposter);
  // The kind-6 handler blocks the bus until the gate opens, so r1 and r2 queue up behind it.
  subscribe(6, &gateHandler, &gate);
  bus_->post(record(6, 0));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    // Waits up to 20 s for the bus to be held inside the gate handler before anything else is
    // posted.
    ASSERT_TRUE(gate.changed.wait_for(lock, 20s, [&] { return gate.entered; }));
  }
  // r1 and r2 wait in the queue together; r1's handler posts r3.
  bus_->post(record(0, 1));
  bus_->post(record(0, 2));
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    // Opening the gate lets the queue run; r3, posted from r1's handler, lands after the already
    // queued r2. freed_ reaches 4: the gate record plus r1 to r3.
    gate.open = true;
    gate.changed.notify_all();
  }
  EXPECT_EQ(journal_.waitFor(3), (std::vector<std::string>{"r1", "r2", "r3"}));
  EXPECT_TRUE(PollUntil([&] { return freed_ == 4; }));
}

TEST_F(TalkBusTest, TenHandlerLists) {
  TLXSubscription* handle = nullptr;
  // Kinds 10 and 15 are outside the ten lists, so both are refused with -1 and handle stays null.
  // Kind 9 is accepted, and a second unsubscribe of the same handle gives -1.
  EXPECT_EQ(bus_->subscribe(10, &recordHandler, nullptr, &handle), -1);
  EXPECT_EQ(bus_->subscribe(15, &recordHandler, nullptr, &handle), -1);
  EXPECT_EQ(handle, nullptr);
  ASSERT_EQ(bus_->subscribe(9, &recordHandler, nullptr, &handle), 0);
  EXPECT_EQ(bus_->unsubscribe(&handle), 0);
  EXPECT_EQ(bus_->unsubscribe(&handle), -1);
}

TEST_F(TalkBusTest, RecordsOfKindsPastTheListsAreFreedUndeliveredWithAWarning) {
  std::mutex mutex;
  std::string console;
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    console += text;
  });
  // The heartbeat's emergency records and the task timers' records.
  bus_->post(record(12, 20));
  bus_->post(record(14, 2));
  bus_->post(record(4, 0));  // a kind without subscribers: freed quietly
  EXPECT_TRUE(PollUntil([&] { return freed_ == 3; }));
  TLXLogger::instance()->setConsoleSink(nullptr);
  EXPECT_NE(console.find("[WARN]"), std::string::npos);
  EXPECT_NE(console.find("kind 12 event 20"), std::string::npos);
  EXPECT_NE(console.find("kind 14 event 2"), std::string::npos);
  EXPECT_EQ(console.find("kind 4 "), std::string::npos);
}

struct Remover {
  TLXMessageCenter* bus;
  TLXSubscription** neighbour;
  Journal* journal;
};

void removingHandler(void* context, TLXEventRecord* record) {
  auto* r = static_cast<Remover*>(context);
  r->journal->add("remover" + std::to_string(record->event));
  // Unsubscribes the handler that follows this one in the same kind's list while a record is being
  // delivered.
  r->bus->unsubscribe(r->neighbour);
}

TEST_F(TalkBusTest, AHandlerMayUnsubscribeAnotherOfItsKindDuringDelivery) {
  Tagged skipped{&journal_, "skipped"}, last{&journal_, "last"};
  Remover remover{bus_, nullptr, &journal_};
  subscribe(2, &removingHandler, &remover);
  // neighbour is set before any post, so the first record already finds it; the removed handler is
  // skipped for that record and for the next.
  remover.neighbour = subscribe(2, &recordHandler, &skipped);
  subscribe(2, &recordHandler, &last);
  bus_->post(record(2, 1));
  bus_->post(record(2, 2));
  EXPECT_EQ(journal_.waitFor(4),
            (std::vector<std::string>{"remover1", "last1", "remover2", "last2"}));
  EXPECT_TRUE(PollUntil([&] { return freed_ == 2; }));
}

// A task that unsubscribes a handler when signalled, wherever it runs.
struct LateRemover {
  TLXMessageCenter* bus;
  TLXSubscription** target;
  std::atomic<bool> done{false};
};

struct Trigger {
  Task* remover;
  Journal* journal;
};

void triggeringHandler(void* context, TLXEventRecord* record) {
  auto* t = static_cast<Trigger*>(context);
  t->journal->add("first" + std::to_string(record->event));
  // Wakes the remover task from inside delivery, so the unsubscribe may come from another task
  // while this record is still being delivered.
  t->remover->Signal(TaskEvent::Read);
}

TEST_F(TalkBusTest, EveryHandlerOfARecordRunsBeforeAnotherTaskCanChangeTheList) {
  Tagged second{&journal_, "second"};
  LateRemover late{bus_, nullptr};
  std::atomic<bool> deleted{false};
  auto* removerTask = new TestTask(
      [&late](TestTask&, uint32_t events) -> int64_t {
        // done is set only when the unsubscribe succeeds, so the poll below shows that the removal
        // did happen.
        if ((events & TaskEvent::Read) != 0 && late.bus->unsubscribe(late.target) == 0)
          late.done = true;
        return 0;
      },
      &deleted);
  Trigger trigger{removerTask, &journal_};
  subscribe(3, &triggeringHandler, &trigger);
  late.target = subscribe(3, &recordHandler, &second);
  bus_->post(record(3, 1));
  // The removal waits until the record has reached every handler.
  EXPECT_EQ(journal_.waitFor(2), (std::vector<std::string>{"first1", "second1"}));
  EXPECT_TRUE(PollUntil([&] { return late.done.load(); }));
  // Kills the remover task and waits until its deleted flag shows it is gone.
  EXPECT_TRUE(KillAndWait(removerTask, deleted));
}

TEST_F(TalkBusTest, PostsFromManyThreadsAreAllDeliveredAndFreed) {
  std::atomic<int> seen{0};
  subscribe(
      0, [](void* c, TLXEventRecord*) { static_cast<std::atomic<int>*>(c)->fetch_add(1); },
      &seen);
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&] {
      // 4 threads times 20 posts give 80 records, each posted through tlx_postMessage with the
      // CountedRecord deleter.
      for (int i = 0; i < 20; ++i) tlx_postMessage(record(0, 0), &tlxDeleteRecord<CountedRecord>);
    });
  }
  for (auto& p : posters) p.join();
  EXPECT_TRUE(PollUntil([&] { return freed_ == 80; }));
  EXPECT_EQ(seen, 80);
}

// System sources handed to startNetworkRuntime in the child processes: one processor and a
// loopback address only.
std::vector<uint32_t> loopbackOnly() { return {0x7F000001}; }
uint32_t oneProcessor() { return 1; }

void countingHandler(void* context, TLXEventRecord*) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

// In a child process: the task threads start once per process.
TEST(TalkBusStartTest, APostBeforeTheTaskThreadsStartIsDeliveredOnceTheyRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in a child: the record is posted before the task threads exist and is delivered after
  // startNetworkRuntime. Exit code 7 means the handler ran once.
  EXPECT_EXIT(
      {
        std::atomic<int> delivered{0};
        TLXSubscription* handle = nullptr;
        TLXMessageCenter::instance()->subscribe(5, &countingHandler, &delivered, &handle);
        TLXMessageCenter::instance()->post(new TLXEventRecord{5, 1});
        tlxSetSystemSources({&oneProcessor, &loopbackOnly});
        startNetworkRuntime(2, 0);
        _exit(PollUntil([&] { return delivered == 1; }) ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// The talk bus runs on the task threads: once they have stopped, the shutdown wait does not
// wait for it.
TEST(TalkBusStartTest, ShutdownWaitEndsAtOnceWhenTheTaskThreadsHaveStopped) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // After stopNetworkRuntime the wait returns 0 even though a record was posted just before the
  // stop.
  EXPECT_EXIT(
      {
        tlxSetSystemSources({&oneProcessor, &loopbackOnly});
        startNetworkRuntime(2, 0);
        TLXMessageCenter::instance()->post(new TLXEventRecord{5, 1});
        stopNetworkRuntime();
        _exit(tlx_waitForCoreThreads(20000) == 0 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
