// The process clock is started once per process, so these tests have a binary of their own.
#include <gtest/gtest.h>

#include "runtime/AssertCapture.h"
#include "runtime/OS.h"

namespace {

uint32_t gTick = 0xFFFFFFF0u;
int64_t FakeWall() { return 1000; }
uint32_t FakeTick() { return gTick; }

TEST(OSProcessClockTest, InjectedSourcesDriveTheProcessClock) {
  OS::InitializeClock(&FakeTick, &FakeWall);
  EXPECT_EQ(OS::NowMilliseconds(), 1000000);
  gTick += 0x20;  // crosses the wrap
  EXPECT_EQ(OS::NowMilliseconds(), 1000032);
  EXPECT_EQ(OS::ElapsedMicroseconds(), 32000);

  ScopedAssertCapture capture;
  OS::InitializeClock();
  EXPECT_EQ(capture.Count(), 1u) << "a second start is an assertion";
  EXPECT_EQ(OS::NowMilliseconds(), 1000032) << "and changes nothing";
}

}  // namespace
