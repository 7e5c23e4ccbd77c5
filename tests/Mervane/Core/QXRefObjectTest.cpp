/*
 * Tests the intrusive reference count: a new object starts at zero, addRef and release move the
 * count, and the release that brings it from one to zero deletes the object. Counted adds one to
 * an atomic the test owns when it is destroyed, so a deletion can be seen after the object is
 * gone. A release with no reference held is reported through the assertion capture, and holders
 * racing on several threads must leave exactly one deletion.
 */
#include "Mervane/Core/QXRefObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "runtime/AssertCapture.h"

namespace {

// Counts its own destructions.
class Counted : public QXRefObject {
 public:
  explicit Counted(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Counted() override { deleted_->fetch_add(1); }

 private:
  std::atomic<int>* deleted_;
};

TEST(QXRefObjectTest, LastReleaseDeletes) {
  std::atomic<int> deleted{0};
  auto* object = new Counted(&deleted);
  EXPECT_EQ(object->refCount(), 0u);
  object->addRef();
  object->addRef();
  EXPECT_EQ(object->refCount(), 2u);
  object->release();
  EXPECT_EQ(object->refCount(), 1u);
  EXPECT_EQ(deleted.load(), 0);
  object->release();
  EXPECT_EQ(deleted.load(), 1);
}

TEST(QXRefObjectTest, ReleaseWithoutAReferenceIsReportedAndDeletesNothing) {
  std::atomic<int> deleted{0};
  // On the stack with no reference taken, so release starts from a count of zero.
  Counted object(&deleted);
  ScopedAssertCapture asserts;
  object.release();
  EXPECT_EQ(asserts.Count(), 1u);
  EXPECT_EQ(object.refCount(), 0u);
  EXPECT_EQ(deleted.load(), 0);
}

// Holders on several threads take and drop references at once; the object goes exactly
// once, after the last of them.
TEST(QXRefObjectTest, HoldersOnManyThreadsDeleteOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 5000;
  for (int trial = 0; trial < 20; trial++) {
    std::atomic<int> deleted{0};
    auto* object = new Counted(&deleted);
    // One reference per holder is taken before any thread starts, so the count cannot reach zero
    // until every holder has dropped its own.
    for (int i = 0; i < kThreads; i++) object->addRef();
    std::latch start(kThreads);
    std::vector<std::thread> holders;
    for (int i = 0; i < kThreads; i++) {
      holders.emplace_back([object, &start] {
        // Each thread waits here until all of them have arrived, so their addRef and release
        // rounds overlap.
        start.arrive_and_wait();
        for (int r = 0; r < kRounds; r++) {
          object->addRef();
          object->release();
        }
        object->release();  // this holder's own reference
      });
    }
    for (std::thread& holder : holders) holder.join();
    EXPECT_EQ(deleted.load(), 1);
  }
}

}  // namespace
