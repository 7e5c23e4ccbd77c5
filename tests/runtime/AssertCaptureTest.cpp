// The check hook that every test binary carries: a failed check fails the running test, and
// one that GoogleTest cannot count ends its process with a failure instead of passing unseen.
#include "runtime/AssertCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/OSAssert.h"
#include "support/ChildRun.h"

namespace {

// Set in a copy of this binary that fails a check once its tests have ended.
constexpr char kCheckAfterRunVariable[] = "MERVANE_TEST_CHECK_AFTER_RUN";
// What the hook writes when it ends a process for the check below.
constexpr char kUncountedCheckText[] =
    "unexpected assertion outside a running test: _Assert: Late.cpp, 3";

void FailLateCheck() { OSAssertFailed("Late.cpp", 3); }

// In the copy: fails a check after GoogleTest has decided the run's result.
class CheckAfterRun : public testing::EmptyTestEventListener {
  void OnTestProgramEnd(const testing::UnitTest&) override { FailLateCheck(); }
};

const bool kCheckAfterRunArmed = [] {
  if (std::getenv(kCheckAfterRunVariable) != nullptr) {
    testing::UnitTest::GetInstance()->listeners().Append(new CheckAfterRun);
  }
  return true;
}();

TEST(AssertCaptureTest, CheckOnAnotherThreadFailsTheRunningTest) {
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread(FailLateCheck).join(),
                                         "unexpected assertion: _Assert: Late.cpp, 3");
}

TEST(AssertCaptureTest, CheckAfterTheTestsEndedFailsTheProcess) {
  // This binary again, without tests; the copy inherits the variable.
  setenv(kCheckAfterRunVariable, "1", 1);
  const ChildRun run = RunToEnd({"/proc/self/exe", "--gtest_filter=-*"});
  unsetenv(kCheckAfterRunVariable);
  EXPECT_EQ(run.exitCode, kUncountedCheckExit) << run.out << run.err;
  EXPECT_NE(run.err.find(kUncountedCheckText), std::string::npos) << run.err;
}

TEST(AssertCaptureTest, CheckInAForkedChildFailsTheChild) {
  const ChildRun run = RunForked([] {
    FailLateCheck();
    return 0;
  });
  EXPECT_EQ(run.exitCode, kUncountedCheckExit) << run.err;
}

TEST(AssertCaptureTest, CheckInADeathTestChildFailsTheChild) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        FailLateCheck();
        std::exit(0);
      },
      testing::ExitedWithCode(kUncountedCheckExit), kUncountedCheckText);
}

}  // namespace
