/*
 * Tests OSHeap, a min-heap of OSHeapElem entries keyed by 64-bit values. RemoveMin yields
 * ascending keys. Remove takes an element from anywhere and returns null for one it does not hold.
 * Inserting an element that another heap holds is an assertion and changes nothing. Capacity
 * starts at least 2 and grows when exceeded. A long random run is checked against std::multiset at
 * every step.
 */
#include "runtime/OSHeap.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "runtime/AssertCapture.h"

namespace {

std::vector<int64_t> DrainKeys(OSHeap* heap) {
  std::vector<int64_t> keys;
  // RemoveMin returns null once the heap is empty, which ends the loop; each returned element must
  // no longer count as in a heap.
  while (OSHeapElem* elem = heap->RemoveMin()) {
    EXPECT_FALSE(elem->IsInHeap());
    keys.push_back(elem->Key());
  }
  return keys;
}

TEST(OSHeapTest, RemovesInAscendingKeyOrder) {
  OSHeap heap(1024);
  OSHeapElem e5, e3, e8, e1;
  e5.SetKey(5);
  e3.SetKey(3);
  e8.SetKey(8);
  e1.SetKey(1);
  for (OSHeapElem* e : {&e5, &e3, &e8, &e1}) heap.Insert(e);
  EXPECT_EQ(heap.CurrentHeapSize(), 4u);
  EXPECT_EQ(heap.Min(), &e1);
  EXPECT_TRUE(e8.IsInHeap());
  EXPECT_EQ(DrainKeys(&heap), (std::vector<int64_t>{1, 3, 5, 8}));
  EXPECT_EQ(heap.Min(), nullptr);
  EXPECT_EQ(heap.RemoveMin(), nullptr);
}

TEST(OSHeapTest, RemovingFromTheMiddleKeepsTheOrder) {
  OSHeap heap(4);
  std::vector<std::unique_ptr<OSHeapElem>> elems;
  for (int64_t key : {50, 10, 40, 20, 30, 60, -5}) {
    elems.push_back(std::make_unique<OSHeapElem>());
    elems.back()->SetKey(key);
    heap.Insert(elems.back().get());
  }
  // Removals from inside the heap, after seven inserts have already outgrown the capacity of 4.
  EXPECT_EQ(heap.Remove(elems[2].get()), elems[2].get());  // 40
  EXPECT_EQ(heap.Remove(elems[0].get()), elems[0].get());  // 50
  EXPECT_EQ(DrainKeys(&heap), (std::vector<int64_t>{-5, 10, 20, 30, 60}));
}

TEST(OSHeapTest, RemovingAnAbsentElementChangesNothing) {
  OSHeap heap(8);
  OSHeapElem in, out, other;
  in.SetKey(1);
  EXPECT_EQ(heap.Remove(&out), nullptr);  // empty heap
  heap.Insert(&in);
  EXPECT_EQ(heap.Remove(&out), nullptr);

  OSHeap otherHeap(8);
  otherHeap.Insert(&other);
  // other belongs to otherHeap, so this heap refuses it and leaves it where it is.
  EXPECT_EQ(heap.Remove(&other), nullptr);
  EXPECT_TRUE(other.IsInHeap());
  EXPECT_EQ(heap.CurrentHeapSize(), 1u);
  // Neither index removes the one element held; it is still there for RemoveMin below.
  EXPECT_EQ(heap.RemoveAt(0), nullptr);
  EXPECT_EQ(heap.RemoveAt(2), nullptr);
  EXPECT_EQ(heap.RemoveMin(), &in);
  EXPECT_EQ(otherHeap.RemoveMin(), &other);
}

TEST(OSHeapTest, InsertingAnElementOfAnotherHeapIsAnAssertion) {
  OSHeap a(8), b(8);
  OSHeapElem elem;
  a.Insert(&elem);
  {
    ScopedAssertCapture capture;
    // elem is still in a, so this raises one assertion and b stays empty.
    b.Insert(&elem);
    EXPECT_EQ(capture.Count(), 1u);
  }
  EXPECT_EQ(b.CurrentHeapSize(), 0u);
  EXPECT_EQ(a.RemoveMin(), &elem);
}

TEST(OSHeapTest, GrowsOnceFrom1024To2048AndKeepsEveryElement) {
  OSHeap heap(1024);
  std::vector<OSHeapElem> elems(1025);
  for (size_t i = 0; i < elems.size(); i++) {
    // Keys fall from 1025 to 1, so each insert brings the new smallest key to the top.
    elems[i].SetKey(static_cast<int64_t>(elems.size() - i));
    heap.Insert(&elems[i]);
  }
  // 1025 elements exceed the starting 1024, and one doubling gives 2048.
  EXPECT_EQ(heap.GetCapacity(), 2048u);
  EXPECT_EQ(heap.CurrentHeapSize(), 1025u);
  std::vector<int64_t> keys = DrainKeys(&heap);
  ASSERT_EQ(keys.size(), 1025u);
  for (size_t i = 0; i < keys.size(); i++) EXPECT_EQ(keys[i], static_cast<int64_t>(i + 1));
}

TEST(OSHeapTest, SmallCapacityBecomesTwo) {
  OSHeap heap(0);
  // A requested capacity of 0 becomes 2, so the third insert needs the heap to grow.
  EXPECT_EQ(heap.GetCapacity(), 2u);
  OSHeapElem a, b, c;
  a.SetKey(3);
  b.SetKey(1);
  c.SetKey(2);
  heap.Insert(&a);
  heap.Insert(&b);
  heap.Insert(&c);
  EXPECT_EQ(DrainKeys(&heap), (std::vector<int64_t>{1, 2, 3}));
}

// Random inserts, minimum removals and removals from the middle, checked step by step
// against std::multiset; the small start capacity makes the heap grow several times.
TEST(OSHeapTest, MatchesMultisetOnRandomOperations) {
  // The fixed seed makes a failure repeat on the next run.
  std::mt19937_64 random(20240611);
  std::uniform_int_distribution<int64_t> keyDist(-1000, 1000);  // many equal keys
  std::vector<OSHeapElem> elems(3000);
  std::vector<OSHeapElem*> spare, inHeap;
  for (OSHeapElem& elem : elems) spare.push_back(&elem);
  std::multiset<int64_t> model;
  OSHeap heap(2);

  for (int step = 0; step < 20000; step++) {
    int action = static_cast<int>(random() % 10);
    // Insert on about 60% of steps, or when the heap is empty, while spare elements remain; 30%
    // remove the minimum and 10% remove a random element.
    if ((action < 6 || inHeap.empty()) && !spare.empty()) {
      OSHeapElem* elem = spare.back();
      spare.pop_back();
      elem->SetKey(keyDist(random));
      heap.Insert(elem);
      inHeap.push_back(elem);
      model.insert(elem->Key());
    } else if (action < 9) {
      OSHeapElem* min = heap.RemoveMin();
      ASSERT_NE(min, nullptr);
      ASSERT_EQ(min->Key(), *model.begin());
      model.erase(model.begin());
      std::erase(inHeap, min);
      spare.push_back(min);
    } else {
      size_t pick = random() % inHeap.size();
      OSHeapElem* victim = inHeap[pick];
      ASSERT_EQ(heap.Remove(victim), victim);
      // find then erase drops one copy of a repeated key, whereas erase by value would drop them
      // all.
      model.erase(model.find(victim->Key()));
      inHeap.erase(inHeap.begin() + static_cast<long>(pick));
      spare.push_back(victim);
    }
    ASSERT_EQ(heap.CurrentHeapSize(), model.size());
    if (!model.empty()) {
      ASSERT_EQ(heap.Min()->Key(), *model.begin());
    }
  }
  // Starting from 2, the heap must have grown to hold the most elements the run kept at once.
  EXPECT_GT(heap.GetCapacity(), 2u);
  std::vector<int64_t> rest = DrainKeys(&heap);
  EXPECT_EQ(rest, std::vector<int64_t>(model.begin(), model.end()));
}

}  // namespace
