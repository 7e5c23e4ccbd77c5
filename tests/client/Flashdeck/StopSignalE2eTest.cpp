// The real tool (flashdeck or flashdeck-talk) in its scripted run, its output going to a
// file as under a script or a service manager. Stopped by a signal after three terminals
// logged in, with or without a display: a stop signal ends it as closing its window does,
// with 0, and the file holds every login line; after SIGKILL it still holds the lines
// written before. A server that cannot start ends it with 1. Fixed ports, in a network
// namespace of the test's own.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/SealedRunTest.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "support/SimFlashTerminal.h"

namespace {

using std::chrono::seconds;

constexpr uint16_t kStopListenPort = 59000;
constexpr uint32_t kStoppedTerminals[] = {301, 302, 303};

// Logs the terminals in, sends `signal`, and checks the exit and the log. Returns "" when
// everything held, else what failed.
std::string stopAfterLogins(const std::string& settings, const std::string& package, int signal,
                            int exitCode, bool display) {
  FlashdeckProcess tool;
  if (!display) tool.setNoDisplay();
  if (!tool.start({"--settings", settings, "--password-stdin", "--package", package, "--run"},
                  std::string(kSealedRunPassword) + "\n")) {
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

// A package of type "IP", which the terminals log in with.
class ScriptedRunTest : public SealedRunTest {
 protected:
  void SetUp() override {
    SealedRunTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sealPackage(test_package::randomBytes(3000, 3), "IP");
  }
};

TEST_F(ScriptedRunTest, LoginLinesReachTheLogFileWhenTheToolIsStopped) {
  struct Case {
    int signal;
    int exitCode;  // FlashdeckProcess::wait: minus the signal for a killed process
    bool display;  // false: none named, so the run is on Qt's offscreen platform
  };
  const Case cases[] = {{SIGTERM, 0, true},
                        {SIGINT, 0, true},
                        {SIGHUP, 0, true},
                        {SIGKILL, -SIGKILL, true},
                        {SIGTERM, 0, false}};
  expectQuietRun([&] {
    std::string failures;
    for (const Case& c : cases) {
      failures += stopAfterLogins(settings_, package_, c.signal, c.exitCode, c.display);
    }
    return failures;
  });
}

// Another program holds one of the server's ports: the scripted run ends with 1 and says
// which port and why, instead of running on without a server.
TEST_F(ScriptedRunTest, AServerThatCannotStartEndsTheRunWithOne) {
  struct Case {
    int type;
    uint16_t port;
    const char* named;
  };
  const Case cases[] = {{SOCK_STREAM, kStopListenPort, "TCP 端口 59000"},
                        {SOCK_DGRAM, 59139, "UDP 端口 59139"}};
  expectQuietRun([&] {
    std::string failures;
    for (const Case& c : cases) {
      const int holder = socket(AF_INET, c.type | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      local.sin_port = htons(c.port);
      if (bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
          (c.type == SOCK_STREAM && listen(holder, 1) != 0)) {
        return std::string("cannot hold port ") + std::to_string(c.port);
      }
      FlashdeckProcess tool;
      if (!tool.start({"--settings", settings_, "--password-stdin", "--package", package_,
                       "--run"},
                      std::string(kSealedRunPassword) + "\n")) {
        return std::string("cannot start the tool");
      }
      const int exited = tool.wait(seconds(60));
      const std::string said = tool.standardError();
      if (exited != 1 || said.find(c.named) == std::string::npos ||
          said.find("Address already in use") == std::string::npos) {
        failures += "port " + std::to_string(c.port) + " held: exit " + std::to_string(exited) +
                    "; stderr: " + said + "\n";
      }
      close(holder);
    }
    return failures;
  });
}

}  // namespace
