// The check hook that every test binary carries: a failed check fails the running test, and
// one that GoogleTest cannot count ends its process with a failure instead of passing unseen.
#include "runtime/AssertCapture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "runtime/OSAssert.h"

extern char** environ;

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

struct ProcessEnd {
  int status = -1;     // as waitpid reports it
  std::string output;  // its standard output and error
};

// Runs this binary without tests and with `variable` set; returns how it ended.
ProcessEnd RunSelfWithoutTests(const std::string& variable) {
  ProcessEnd end;
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return end;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::vector<std::string> environment = {variable + "=1"};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char noTests[] = "--gtest_filter=-*";
  char* argv[] = {program, noTests, nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  char buffer[4096];
  for (ssize_t got; spawned == 0 && (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
    end.output.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  if (spawned == 0) waitpid(child, &end.status, 0);
  return end;
}

TEST(AssertCaptureTest, CheckOnAnotherThreadFailsTheRunningTest) {
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(std::thread(FailLateCheck).join(),
                                         "unexpected assertion: _Assert: Late.cpp, 3");
}

TEST(AssertCaptureTest, CheckAfterTheTestsEndedFailsTheProcess) {
  const ProcessEnd end = RunSelfWithoutTests(kCheckAfterRunVariable);
  ASSERT_TRUE(WIFEXITED(end.status)) << end.output;
  EXPECT_EQ(WEXITSTATUS(end.status), kUncountedCheckExit) << end.output;
  EXPECT_NE(end.output.find(kUncountedCheckText), std::string::npos) << end.output;
}

TEST(AssertCaptureTest, CheckInAForkedChildFailsTheChild) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FailLateCheck();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kUncountedCheckExit);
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
