/*
 * Tests OSThread through a subclass whose Entry loops, sleeping 1 per round, until a stop is
 * requested. It records the thread that Current reports and marks when it ends. The checks cover
 * Entry running on the new thread, stop and join ending it, deletion joining it, a second Join
 * asserting, and an unstarted thread joining at once.
 */
#include "runtime/OSThread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runtime/AssertCapture.h"
#include "runtime/ThreadTestUtil.h"

namespace {

class LoopingThread : public OSThread {
 public:
  // Joining here keeps Entry from running on after this object's members are gone.
  ~LoopingThread() override { RequestStopAndJoin(); }

  void Entry() override {
    current_ = OSThread::Current();
    while (!StopRequested()) {
      rounds_++;
      OSThread::Sleep(1);
    }
    finished_ = true;
    if (externalFinished_ != nullptr) *externalFinished_ = true;
  }

  // Set by the deleting test, since finished_ is destroyed with the object.
  std::atomic<bool>* externalFinished_ = nullptr;

  std::atomic<OSThread*> current_{nullptr};
  std::atomic<int> rounds_{0};
  std::atomic<bool> finished_{false};
};

TEST(OSThreadTest, EntryRunsOnItsOwnThreadUntilStopped) {
  EXPECT_EQ(OSThread::Current(), nullptr) << "the test's thread was not started by the runtime";
  LoopingThread thread;
  thread.Start();
  ASSERT_TRUE(WaitUntil([&] { return thread.rounds_ > 2; }));
  EXPECT_EQ(thread.current_.load(), &thread);
  EXPECT_FALSE(thread.StopRequested());

  thread.RequestStopAndJoin();
  EXPECT_TRUE(thread.StopRequested());
  EXPECT_TRUE(thread.finished_);
}

TEST(OSThreadTest, DeletingTheObjectJoinsTheThread) {
  std::atomic<bool> finished{false};
  auto* thread = new LoopingThread;
  thread->externalFinished_ = &finished;
  thread->Start();
  ASSERT_TRUE(WaitUntil([&] { return thread->rounds_ > 0; }));
  delete thread;
  EXPECT_TRUE(finished) << "the destructor returned before Entry ended";
}

TEST(OSThreadTest, SecondJoinIsAnAssertion) {
  LoopingThread thread;
  thread.Start();
  thread.RequestStop();
  thread.Join();
  EXPECT_TRUE(thread.finished_);
  ScopedAssertCapture capture;
  thread.Join();
  EXPECT_EQ(capture.Count(), 1u);
}

TEST(OSThreadTest, AThreadNeverStartedJoinsAtOnce) {
  LoopingThread thread;
  thread.RequestStopAndJoin();
  EXPECT_FALSE(thread.finished_);
}

}  // namespace
