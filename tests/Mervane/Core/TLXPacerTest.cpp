// The send schedule: whole milliseconds with the remainder carried, and lateness taken off.
#include <gtest/gtest.h>

#include <vector>

#include "Mervane/Core/TLXPacer.h"

namespace {

TEST(TLXPacerTest, CarryAddsAMillisecondWhenItPassesOneThousand) {
  TLXPacer pacer;
  int64_t now = 5'000'000;
  std::vector<int64_t> delays;
  for (int k = 0; k < 9; k++) {
    delays.push_back(pacer.delayFor(26122, now));
    now += 26122;  // every packet goes out exactly on time
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{26, 26, 26, 26, 26, 26, 26, 26, 27}));
  EXPECT_EQ(pacer.carry(), 98);
}

TEST(TLXPacerTest, LatenessIsTakenOffWithAFloorOfOneMillisecond) {
  struct Case {
    int64_t lateMicros;
    int64_t delay;
  };
  for (const Case& c : {Case{0, 32}, Case{999, 32}, Case{5'400, 27}, Case{31'000, 1},
                        Case{90'000, 1}}) {
    SCOPED_TRACE(c.lateMicros);
    TLXPacer pacer;
    ASSERT_EQ(pacer.delayFor(31562, 1'000'000), 31);  // the second one carries 1124 us: 32
    EXPECT_EQ(pacer.delayFor(31562, 1'000'000 + 31562 + c.lateMicros), c.delay);
  }
}

TEST(TLXPacerTest, RestartForgetsTheScheduleButKeepsTheCarry) {
  TLXPacer pacer;
  pacer.delayFor(26122, 1'000'000);
  pacer.restart();
  // Ten seconds later, without restart this send would be late by ten seconds.
  EXPECT_EQ(pacer.delayFor(26122, 11'000'000), 26);
  EXPECT_EQ(pacer.carry(), 244);
  EXPECT_EQ(pacer.nextSend(), 11'000'000 + 26122);
  pacer.reset();
  EXPECT_EQ(pacer.carry(), 0);
  EXPECT_EQ(pacer.nextSend(), 0);
}

// A sender woken before its time (a join, a stray datagram) learns how long is left.
TEST(TLXPacerTest, RemainingTimeRunsDownToTheDueSendAndRoundsUp) {
  TLXPacer pacer;
  EXPECT_EQ(pacer.remainingMs(1'000'000), 0);
  ASSERT_EQ(pacer.delayFor(31562, 1'000'000), 31);
  EXPECT_EQ(pacer.remainingMs(1'000'000), 31);
  EXPECT_EQ(pacer.remainingMs(1'000'001), 31);
  EXPECT_EQ(pacer.remainingMs(1'030'500), 1);
  EXPECT_EQ(pacer.remainingMs(1'031'000), 0);
  pacer.restart();
  EXPECT_EQ(pacer.remainingMs(1'000'000), 0);
}

}  // namespace
