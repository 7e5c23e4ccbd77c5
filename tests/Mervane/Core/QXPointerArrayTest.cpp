/*
 * Tests a growable table of pointers: add puts a pointer in a free slot and reports its index,
 * find looks a pointer up, get reads a slot by index and gives null past the end or on an empty
 * slot, and remove empties a slot. The second test traces the growth rule for several starting
 * capacities.
 */
#include "Mervane/Core/QXPointerArray.h"

#include <gtest/gtest.h>

namespace {

TEST(QXPointerArrayTest, AddFindGetRemove) {
  QXPointerArray array(2);
  int a = 0, b = 0, c = 0;
  uint32_t index = 99;
  EXPECT_EQ(array.add(&a, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(array.add(&b, &index), 0);
  EXPECT_EQ(index, 1u);
  // Both slots are in use and `a` is already stored, and this add returns -6 instead of growing
  // the table.
  EXPECT_EQ(array.add(&a, &index), -6);

  EXPECT_EQ(array.find(&b, &index), 0);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(array.find(&c, &index), -5);
  EXPECT_EQ(array.get(0), &a);
  EXPECT_EQ(array.get(2), nullptr);

  EXPECT_EQ(array.remove(&a), 0);
  EXPECT_EQ(array.remove(&a), -5);
  EXPECT_EQ(array.get(0), nullptr);
  // The freed slot is reused before the table grows.
  EXPECT_EQ(array.add(&c, &index), 0);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(array.capacity(), 2u);
}

TEST(QXPointerArrayTest, GrowsByHalfItsCapacityAtLeastOne) {
  struct Case {
    uint32_t initial;
    uint32_t grown;
  };
  // Each case is the capacity before and after one extra add: 4 grows by 4 / 2 to 6, 10 by 5 to
  // 15, while 0 and 1 grow by the minimum of one, to 1 and 2.
  for (const Case& c : {Case{0, 1}, Case{1, 2}, Case{4, 6}, Case{10, 15}}) {
    QXPointerArray array(c.initial);
    // Static, so the addresses stay valid across cases; the largest case uses items[10].
    static int items[16];
    for (uint32_t i = 0; i < c.initial; i++) ASSERT_EQ(array.add(&items[i], nullptr), 0);
    uint32_t index = 0;
    ASSERT_EQ(array.add(&items[c.initial], &index), 0);
    EXPECT_EQ(index, c.initial);
    EXPECT_EQ(array.capacity(), c.grown) << "from " << c.initial;
    EXPECT_EQ(array.get(c.initial), &items[c.initial]);
  }
}

}  // namespace
