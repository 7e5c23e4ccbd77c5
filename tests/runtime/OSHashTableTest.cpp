/*
 * Tests OSHashTable with Number elements and NumberKey keys whose hash is the value itself. The
 * elements chain through their own fNextHashEntry. It checks the bucket index, using the remainder
 * for 1193 and 2747 buckets and the low bits for 256. It also checks lookup and removal in a
 * shared bucket, and that duplicates are kept with the newest found first. The iterator must visit
 * each element once while elements are removed.
 */
#include "runtime/OSHashTable.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

class NumberKey;

// An element filed under a number whose hash is the number itself.
class Number {
 public:
  explicit Number(uint32_t value) : value_(value) {}
  uint32_t value_;

 private:
  friend class OSHashTable<Number, NumberKey>;
  friend class OSHashTableIterator<Number, NumberKey>;
  // Link to the next element in the same bucket; only the table and its iterator, as friends,
  // touch it.
  Number* fNextHashEntry = nullptr;
};

class NumberKey {
 public:
  explicit NumberKey(Number* n) : value_(n->value_) {}
  explicit NumberKey(uint32_t value) : value_(value) {}
  // The identity hash lets each case pick its bucket directly.
  uint32_t GetHashKey() const { return value_; }
  bool operator==(const NumberKey& other) const { return value_ == other.value_; }

 private:
  uint32_t value_;
};

using Table = OSHashTable<Number, NumberKey>;
using Iterator = OSHashTableIterator<Number, NumberKey>;

std::set<Number*> Collect(Table* table) {
  std::set<Number*> seen;
  for (Iterator it(table); !it.IsAtEnd(); it.Next()) {
    EXPECT_TRUE(seen.insert(it.GetCurrent()).second) << "visited twice";
  }
  return seen;
}

TEST(OSHashTableTest, BucketIndexByRemainderOrByMask) {
  struct Case {
    uint32_t buckets;
    uint32_t hash;
    uint32_t index;
  };
  // 2400 % 1193 = 14; with 256 buckets 0xABCD12 keeps its low byte 0x12 and 0x1FF keeps 255.
  const Case cases[] = {
      {1193, 1193, 0}, {1193, 2400, 14}, {1193, 56, 56},
      {256, 256, 0},   {256, 0x1FF, 255}, {256, 0xABCD12, 0x12},
      {2747, 0x7F000001u, 0x7F000001u % 2747},
  };
  for (const Case& c : cases) {
    Table table(c.buckets);
    Number n(c.hash);
    table.Add(&n);
    // A lone element heads its bucket, so GetBucket returns it.
    EXPECT_EQ(table.GetBucket(c.index), &n) << c.buckets << " buckets, hash " << c.hash;
    EXPECT_EQ(table.ComputeIndex(c.hash), c.index);
    table.Remove(&n);
  }
}

TEST(OSHashTableTest, AddMapAndRemove) {
  Table table(16);
  Number a(1), b(17), c(2);  // a and b share a bucket
  table.Add(&a);
  table.Add(&b);
  table.Add(&c);
  EXPECT_EQ(table.GetNumEntries(), 3u);
  EXPECT_EQ(table.GetTableSize(), 16u);

  NumberKey key1(1), key17(17), key3(3);
  EXPECT_EQ(table.Map(&key1), &a);
  EXPECT_EQ(table.Map(&key17), &b);
  EXPECT_EQ(table.Map(&key3), nullptr);

  table.Remove(&a);
  EXPECT_EQ(table.Map(&key1), nullptr);
  EXPECT_EQ(table.Map(&key17), &b);
  EXPECT_EQ(table.GetNumEntries(), 2u);

  // Remove goes by object, not by key: another object with key 17 is ignored and b stays.
  Number stranger(17);  // same key, not in the table
  table.Remove(&stranger);
  EXPECT_EQ(table.GetNumEntries(), 2u);
  EXPECT_EQ(table.Map(&key17), &b);
  table.Remove(&b);
  table.Remove(&c);
  EXPECT_EQ(table.GetNumEntries(), 0u);
}

TEST(OSHashTableTest, DuplicatesAreNotCheckedAndTheNewestIsFound) {
  Table table(4);
  Number first(9), second(9);
  table.Add(&first);
  table.Add(&second);
  NumberKey key(9);
  // The later Add is found first; removing it exposes the earlier one.
  EXPECT_EQ(table.Map(&key), &second);
  table.Remove(&second);
  EXPECT_EQ(table.Map(&key), &first);
  table.Remove(&first);
}

TEST(OSHashTableTest, IteratorVisitsEveryElementOnce) {
  Table empty(31);
  Iterator none(&empty);
  EXPECT_TRUE(none.IsAtEnd());

  Table table(31);
  std::vector<Number> numbers;
  // Multiples of 7 from 0 to 693; since 7 and 31 share no factor, they reach all 31 buckets.
  for (uint32_t i = 0; i < 100; i++) numbers.emplace_back(i * 7);
  std::set<Number*> expected;
  for (Number& n : numbers) {
    table.Add(&n);
    expected.insert(&n);
  }
  EXPECT_EQ(Collect(&table), expected);

  // Removing every other element leaves 50, which the iterator must still find exactly once each.
  for (size_t i = 0; i < numbers.size(); i += 2) table.Remove(&numbers[i]);
  EXPECT_EQ(Collect(&table).size(), 50u);
  for (size_t i = 1; i < numbers.size(); i += 2) table.Remove(&numbers[i]);
  EXPECT_TRUE(Collect(&table).empty());
}

}  // namespace
