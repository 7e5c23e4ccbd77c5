/*
 * Tests an intrusive FIFO queue whose elements carry a pointer to an object and to the queue
 * holding them. Enqueue appends, Dequeue takes from the head and gives nullptr when empty, Remove
 * unlinks one element, and OSQueueIterator walks head to tail. The cases pin down misuse: an
 * element already in this queue is not added twice, and one in another queue raises an assertion
 * and stays where it is. Remove ignores elements that are not its own. Each test drains what
 * remains.
 */
#include "runtime/OSQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/AssertCapture.h"

namespace {

// Collects the elements in iteration order, head first, so a whole queue compares in one
// expectation.
std::vector<OSQueueElem*> Walk(OSQueue* queue) {
  std::vector<OSQueueElem*> seen;
  for (OSQueueIterator it(queue); !it.IsAtEnd(); it.Next()) seen.push_back(it.GetCurrent());
  return seen;
}

// Unlinks whatever is left so that element destructors find them in no queue.
void Drain(OSQueue* queue) {
  while (queue->Dequeue() != nullptr) {
  }
}

TEST(OSQueueTest, FirstInFirstOut) {
  OSQueue queue;
  int objects[3];
  OSQueueElem a(&objects[0]), b(&objects[1]), c(&objects[2]);
  queue.Enqueue(&a);
  queue.Enqueue(&b);
  queue.Enqueue(&c);
  EXPECT_EQ(queue.GetLength(), 3u);
  EXPECT_EQ(queue.GetHead(), &a);
  EXPECT_EQ(queue.GetTail(), &c);
  EXPECT_EQ(Walk(&queue), (std::vector<OSQueueElem*>{&a, &b, &c}));
  EXPECT_TRUE(b.IsInQueue());
  EXPECT_EQ(b.Queue(), &queue);

  EXPECT_EQ(queue.Dequeue(), &a);
  EXPECT_FALSE(a.IsInQueue());
  EXPECT_EQ(a.GetObject(), &objects[0]);
  EXPECT_EQ(queue.Dequeue(), &b);
  EXPECT_EQ(queue.Dequeue(), &c);
  // An empty queue gives nullptr rather than asserting, and head and tail both reset to nullptr.
  EXPECT_EQ(queue.Dequeue(), nullptr);
  EXPECT_EQ(queue.GetLength(), 0u);
  EXPECT_EQ(queue.GetHead(), nullptr);
  EXPECT_EQ(queue.GetTail(), nullptr);
}

TEST(OSQueueTest, EmptyQueueIteratorIsAtEndAtOnce) {
  OSQueue queue;
  OSQueueIterator it(&queue);
  EXPECT_TRUE(it.IsAtEnd());
  EXPECT_EQ(it.GetCurrent(), nullptr);
}

TEST(OSQueueTest, EnqueueTwiceIntoTheSameQueueChangesNothing) {
  OSQueue queue;
  OSQueueElem a, b;
  queue.Enqueue(&a);
  queue.Enqueue(&b);
  // a is already in this queue, so its place and the length stay as they were.
  queue.Enqueue(&a);
  EXPECT_EQ(queue.GetLength(), 2u);
  EXPECT_EQ(Walk(&queue), (std::vector<OSQueueElem*>{&a, &b}));
  Drain(&queue);
}

TEST(OSQueueTest, EnqueueWhileInAnotherQueueIsAnAssertionAndLeavesBothIntact) {
  OSQueue first, second;
  OSQueueElem a, b;
  first.Enqueue(&a);
  second.Enqueue(&b);
  {
    ScopedAssertCapture capture;
    second.Enqueue(&a);
    EXPECT_EQ(capture.Count(), 1u);
  }
  EXPECT_EQ(a.Queue(), &first);
  EXPECT_EQ(Walk(&first), (std::vector<OSQueueElem*>{&a}));
  EXPECT_EQ(Walk(&second), (std::vector<OSQueueElem*>{&b}));
  Drain(&first);
  Drain(&second);
}

TEST(OSQueueTest, RemoveFromTheMiddleAndFromOtherQueues) {
  OSQueue queue, other;
  OSQueueElem a, b, c, stranger;
  queue.Enqueue(&a);
  queue.Enqueue(&b);
  queue.Enqueue(&c);
  other.Enqueue(&stranger);

  queue.Remove(&b);
  EXPECT_FALSE(b.IsInQueue());
  EXPECT_EQ(Walk(&queue), (std::vector<OSQueueElem*>{&a, &c}));

  // Both calls are no-ops: b is in no queue, and the stranger belongs to other.
  queue.Remove(&b);         // in no queue
  queue.Remove(&stranger);  // in another queue
  EXPECT_EQ(queue.GetLength(), 2u);
  EXPECT_EQ(stranger.Queue(), &other);

  queue.Remove(&c);
  // b was unlinked earlier, so it can be enqueued again and goes to the tail after a.
  queue.Enqueue(&b);
  EXPECT_EQ(Walk(&queue), (std::vector<OSQueueElem*>{&a, &b}));
  Drain(&queue);
  Drain(&other);
}

}  // namespace
