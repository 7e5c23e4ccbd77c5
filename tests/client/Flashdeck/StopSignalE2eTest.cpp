// The real tool (flashdeck or flashdeck-talk), its output going to a file as under a script
// or a service manager, stopped by a signal after three terminals logged in: a stop signal
// ends it as closing its window does, with 0, and the file holds every login line; after
// SIGKILL it still holds the lines written before. Fixed ports, in a network namespace of
// the test's own.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "PasswordSetting.h"
#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/SealedPackage.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "support/NetNamespace.h"
#include "support/SimFlashTerminal.h"
#include "support/TempDir.h"

namespace {

using std::chrono::seconds;

constexpr uint16_t kStopListenPort = 59000;
constexpr char kStopPassword[] = "stop-pass";
constexpr uint32_t kStoppedTerminals[] = {301, 302, 303};

// Logs the terminals in, sends `signal`, and checks the exit and the log. Returns "" when
// everything held, else what failed.
std::string stopAfterLogins(const std::string& settings, const std::string& package, int signal,
                            int exitCode) {
  FlashdeckProcess tool;
  if (!tool.start({"--settings", settings, "--password-stdin", "--package", package, "--run"},
                  std::string(kStopPassword) + "\n")) {
    return "cannot start the tool";
  }
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
  for (uint32_t id : kStoppedTerminals) {
    terminals.push_back(std::make_unique<SimFlashTerminal>(id, "IP", "1.0"));
    if (!terminals.back()->connect(kStopListenPort, seconds(90))) return "no listener on 59000";
    // The tool logs a login before it answers it.
    if (terminals.back()->login() != "TLX/1.0 200 OK") return "login not answered";
  }
  if (!tool.signal(signal)) return "cannot signal the tool";
  const int exited = tool.wait(seconds(60));
  if (exited != exitCode) {
    return "exit " + std::to_string(exited) + " after signal " + std::to_string(signal) +
           "; stderr: " + tool.standardError();
  }
  const std::string log = tool.standardOutput();
  for (uint32_t id : kStoppedTerminals) {
    if (log.find("UpdateTermSession login: id " + std::to_string(id) + " ") == std::string::npos) {
      return "signal " + std::to_string(signal) + ": no login line of terminal " +
             std::to_string(id) + " in the log:\n" + log;
    }
  }
  return "";
}

TEST(StopSignalTest, LoginLinesReachTheLogFileWhenTheToolIsStopped) {
  if (!std::filesystem::exists(FLASHDECK_PRIVATE_KEY)) {
    GTEST_SKIP() << "the private half of the build's package key is not at "
                 << FLASHDECK_PRIVATE_KEY;
  }
  TempDir dir;
  const std::string settings = dir.file("flashdeck.ini");
  ASSERT_TRUE(PasswordSetting(QString::fromStdString(settings))
                  .store(kStopPassword, PasswordSetting::kMinIterations));
  const std::string package = dir.file("package.bin");
  ASSERT_TRUE(writeSealedPackage(package, test_package::randomBytes(3000, 3), "IP",
                                 FLASHDECK_PRIVATE_KEY));
  struct Case {
    int signal;
    int exitCode;  // FlashdeckProcess::wait: minus the signal for a killed process
  };
  const Case cases[] = {{SIGTERM, 0}, {SIGINT, 0}, {SIGHUP, 0}, {SIGKILL, -SIGKILL}};

  const NamespaceRun run = RunInOwnNetNamespace([&] {
    std::string failures;
    for (const Case& c : cases) {
      failures += stopAfterLogins(settings, package, c.signal, c.exitCode);
    }
    return failures;
  });
  ASSERT_NE(run.outcome, NamespaceRun::kNotRun) << run.said;
  if (run.outcome == NamespaceRun::kNoNamespace) GTEST_SKIP() << run.said;
  EXPECT_EQ(run.said, "");
  EXPECT_EQ(run.exitCode, 0);
}

}  // namespace
