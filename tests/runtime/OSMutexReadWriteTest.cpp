/*
 * Tests the reader-writer lock. Readers share it and shut out writers, and a writer shuts out
 * everyone. A waiting writer goes before readers that arrive later, and on a writer's release it
 * also goes before a reader that waited longer. Under load readers never see a half-done write.
 * Journal records in which order blocked threads got the lock, and waiting counts confirm each
 * thread is blocked before the next step.
 */
#include "runtime/OSMutexReadWrite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ThreadTestUtil.h"

namespace {

// Records the order in which threads got the lock.
class Journal {
 public:
  void Add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
  }
  // Returns a copy, so callers compare it without holding the journal's mutex.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

TEST(OSMutexReadWriteTest, ReadersShareAndExcludeWriters) {
  OSMutexReadWrite rw;
  rw.LockRead();
  EXPECT_EQ(rw.TryLockRead(), 0);
  // A refused try returns 16, while success returns 0.
  EXPECT_EQ(rw.TryLockWrite(), 16);
  rw.Unlock();
  // Two Unlocks match the two read holds; only then can the writer try succeed.
  rw.Unlock();
  EXPECT_EQ(rw.TryLockWrite(), 0);
  EXPECT_EQ(rw.TryLockRead(), 16);
  EXPECT_EQ(rw.TryLockWrite(), 16);
  rw.Unlock();
  EXPECT_EQ(rw.TryLockRead(), 0);
  rw.Unlock();
}

TEST(OSMutexReadWriteTest, WaitingWriterGoesBeforeANewReader) {
  OSMutexReadWrite rw;
  Journal journal;
  rw.LockRead();  // the reader that holds it first

  std::thread writer([&] {
    OSMutexWriteLocker locker(&rw);
    journal.Add("writer");
  });
  ASSERT_TRUE(WaitUntil([&] { return rw.GetWaitingWriters() == 1; }));
  // With a writer waiting, a new reader is refused, although only a reader holds the lock.
  EXPECT_EQ(rw.TryLockRead(), 16);

  std::thread reader([&] {
    OSMutexReadLocker locker(&rw);
    journal.Add("reader");
  });
  ASSERT_TRUE(WaitUntil([&] { return rw.GetWaitingReaders() == 1; }));
  // Neither blocked thread has got the lock yet.
  EXPECT_TRUE(journal.Entries().empty());

  // Releasing the first reader lets the writer in first; the reader follows once the writer
  // unlocks.
  rw.Unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"writer", "reader"}));
}

TEST(OSMutexReadWriteTest, SecondWriterWaitsForTheFirst) {
  OSMutexReadWrite rw;
  std::atomic<bool> secondGotIt{false};
  rw.LockWrite();
  std::thread second([&] {
    OSMutexWriteLocker locker(&rw);
    secondGotIt = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return rw.GetWaitingWriters() == 1; }));
  EXPECT_FALSE(secondGotIt);
  rw.Unlock();
  second.join();
  EXPECT_TRUE(secondGotIt);
  EXPECT_EQ(rw.TryLockWrite(), 0);
  rw.Unlock();
}

TEST(OSMutexReadWriteTest, ReleasingWriterHandsOverToWaitingWriterFirst) {
  OSMutexReadWrite rw;
  Journal journal;
  rw.LockWrite();
  std::thread reader([&] {
    OSMutexReadLocker locker(&rw);
    journal.Add("reader");
  });
  ASSERT_TRUE(WaitUntil([&] { return rw.GetWaitingReaders() == 1; }));
  std::thread writer([&] {
    OSMutexWriteLocker locker(&rw);
    journal.Add("writer");
  });
  ASSERT_TRUE(WaitUntil([&] { return rw.GetWaitingWriters() == 1; }));
  // The reader waited longer, yet the writer is served first.
  rw.Unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"writer", "reader"}));
}

TEST(OSMutexReadWriteTest, WritersSeeConsistentDataUnderLoad) {
  OSMutexReadWrite rw;
  int a = 0, b = 0;  // a writer keeps them equal; plain ints, guarded by rw
  std::atomic<int> mismatches{0};
  constexpr int kReaders = 3, kWriters = 2, kRounds = 2000;
  std::latch go(kReaders + kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; i++) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int r = 0; r < kRounds; r++) {
        OSMutexWriteLocker locker(&rw);
        a++;
        b++;
      }
    });
  }
  for (int i = 0; i < kReaders; i++) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int r = 0; r < kRounds; r++) {
        OSMutexReadLocker locker(&rw);
        // a and b differ only inside a writer's section, so a mismatch would mean a reader ran
        // during a write.
        if (a != b) mismatches++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(mismatches, 0);
  // Every write counted: 2 writers * 2000 rounds = 4000.
  EXPECT_EQ(a, kWriters * kRounds);
}

}  // namespace
