/*
 * Tests OSClock through injected tick and wall-clock functions. Start pairs the wall time in
 * seconds with the 32-bit millisecond tick. Later readings add the tick's progress, carried past
 * its wraps, to that base. Wall-clock changes after Start are ignored. Each test begins with the
 * tick 256 ms before a wrap.
 */
#include "runtime/OSClock.h"

#include <gtest/gtest.h>

namespace {

uint32_t gTick = 0;
int64_t gWallSeconds = 0;

uint32_t FakeTick() { return gTick; }
int64_t FakeWall() { return gWallSeconds; }

class OSClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gTick = 0xFFFFFF00u;  // 256 ms before the 32-bit tick wraps
    gWallSeconds = 1700000000;
  }
  // Both test functions read the globals, so the tests steer the clock by changing gTick and
  // gWallSeconds.
  OSClock clock_{&FakeTick, &FakeWall};
};

TEST_F(OSClockTest, CountsUpwardAcrossTheTickWrap) {
  ASSERT_TRUE(clock_.Start());
  const int64_t start = 1700000000LL * 1000;
  EXPECT_EQ(clock_.NowMilliseconds(), start);

  // Counted as +256 ms, not as a jump back of almost 2^32 ms.
  gTick += 0x100;  // wraps to 0
  EXPECT_EQ(clock_.NowMilliseconds(), start + 256);
  gTick += 1000;
  EXPECT_EQ(clock_.NowMilliseconds(), start + 1256);
  // 1256 ms since Start, reported in microseconds.
  EXPECT_EQ(clock_.ElapsedMicroseconds(), 1256 * 1000);
}

TEST_F(OSClockTest, ElapsedTimeStaysRightPastFortyNineDays) {
  ASSERT_TRUE(clock_.Start());
  // Read the clock twice per wrap, as the runtime's threads do far more often.
  const int kWraps = 3;
  for (int half = 0; half < kWraps * 2; half++) {
    // Half a wrap per step gives two readings per wrap; after six steps the tick is back at its
    // start value, three wraps later.
    gTick += 0x80000000u;
    clock_.NowMilliseconds();
  }
  gTick += 5;
  // 3 * 2^32 ms plus the final 5 ms.
  const int64_t elapsedMs = (int64_t{kWraps} << 32) + 5;
  EXPECT_EQ(clock_.ElapsedMicroseconds(), elapsedMs * 1000);
  EXPECT_EQ(clock_.NowMilliseconds(), 1700000000LL * 1000 + elapsedMs);
}

TEST_F(OSClockTest, IgnoresLaterWallClockChanges) {
  ASSERT_TRUE(clock_.Start());
  gWallSeconds -= 3600;
  gTick += 10;
  EXPECT_EQ(clock_.NowMilliseconds(), 1700000000LL * 1000 + 10);
}

TEST_F(OSClockTest, StartsOnlyOnce) {
  ASSERT_TRUE(clock_.Start());
  gTick += 50;
  gWallSeconds += 99;
  EXPECT_FALSE(clock_.Start());
  EXPECT_EQ(clock_.NowMilliseconds(), 1700000000LL * 1000 + 50);
}

TEST_F(OSClockTest, BeforeStartGivesTheExtendedTick) {
  // Without Start there is no wall base, so the reading is the extended tick alone: 0xFFFFFF00,
  // then 0x200 more across the wrap.
  EXPECT_EQ(clock_.NowMilliseconds(), int64_t{0xFFFFFF00});
  gTick += 0x200;
  EXPECT_EQ(clock_.NowMilliseconds(), int64_t{0xFFFFFF00} + 0x200);
}

TEST(OSClockSystemTest, SystemClockDoesNotGoBackwards) {
  OSClock clock;
  ASSERT_TRUE(clock.Start());
  int64_t previous = clock.NowMilliseconds();
  EXPECT_GT(previous, 1600000000LL * 1000) << "milliseconds since 1970";
  for (int i = 0; i < 1000; i++) {
    int64_t now = clock.NowMilliseconds();
    EXPECT_GE(now, previous);
    previous = now;
  }
  EXPECT_GE(clock.ElapsedMicroseconds(), 0);
}

}  // namespace
