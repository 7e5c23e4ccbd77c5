// The talk build's core start-up and shutdown. Each case runs in a child process of its own
// (death-test style), since start-up happens once per process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "Mervane/Core/BroadcastTaskRecord.h"
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskLevels.h"
#include "Mervane/Core/TLXBroadcastTaskInterface.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "runtime/TaskThreadGroup.h"

namespace {

uint32_t twoProcessors() { return 2; }
std::vector<uint32_t> oneAddress() { return {0x7F000001}; }

class TalkStartupTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(TalkTaskThreadCount, IsTwicePlusTwoWithoutAFloor) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 4}, {2, 6}, {4, 10}};
  for (auto [processors, threads] : cases) {
    EXPECT_EQ(tlxTaskThreadCount(processors), threads) << processors << " processors";
  }
}

// A daily task that never runs by itself (its only run time is far off), disabled or not.
BroadcastTaskRecord dormantRecord(uint8_t enabled) {
  static BroadcastRunTime runTime{};
  BroadcastTaskRecord record;
  record.enabled = enabled;
  record.validFrom = 0;
  record.runTimes = &runTime;
  record.runTimeCount = 1;
  record.messageKind = 13;
  return record;
}

// Exit code 0 when start-up made what it must and shutdown ended every task; else the step.
TEST_F(TalkStartupTest, InitMakesTheTaskServicesAndExitEndsEveryTask) {
  EXPECT_EXIT(
      {
        alarm(30);  // a shutdown that waits for ever ends the child
        tlxSetSystemSources({&twoProcessors, &oneAddress});
        if (tlx_initSystem() != 0) _exit(100);
        if (TaskThreadGroup::GetNumThreads() != 6) _exit(101);
        if (QXMsgNotify::instance() == nullptr) _exit(102);
        if (QXStartTask::instance() == nullptr) _exit(103);
        if (!QXTaskLevels().available()) _exit(104);
        if (tlx_setPortRange(42000, 64) != 0) _exit(105);

        BroadcastTaskRecord enabled = dormantRecord(1);
        BroadcastTaskRecord disabled = dormantRecord(0);
        if (tlx_createBroadcastTask(&enabled) != 0) _exit(106);
        if (tlx_createBroadcastTask(&disabled) != 0) _exit(107);
        if (tlx_startBroadcastTask(&enabled) != 0) _exit(108);

        if (tlx_exitSystem() != 0) _exit(110);
        if (QXBroadcastTask::table()->GetCount() != 0) _exit(111);
        if (tlx_isBroadcastTaskRunning(&enabled) != 0) _exit(112);
        if (QXStartTask::instance() != nullptr) _exit(113);
        if (QXTaskLevels().available()) _exit(114);
        if (QXMsgNotify::instance() != nullptr) _exit(115);
        if (TLXPortGenerate::instance() != nullptr) _exit(116);
        if (TaskThreadGroup::GetNumThreads() != 0) _exit(117);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
