// The real flashdeck binary with its fixed ports (TCP 59000, UDP 59139 and 3601), started
// inside a private network namespace that the test makes, where a simulated terminal logs
// in and is updated. Nothing leaves the namespace.
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PasswordSetting.h"
#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/SealedPackage.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "support/NetNamespace.h"
#include "support/SimFlashTerminal.h"

namespace {

using std::chrono::seconds;

constexpr uint16_t kListenPort = 59000;
constexpr uint16_t kDataPort = 59139;
constexpr uint16_t kBootPort = 3601;

// Returns true when (any address, port) of `type` is taken.
bool portTaken(int type, uint16_t port) {
  // Any bind failure counts as taken, including one that follows a failed socket().
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  bool taken = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0;
  close(fd);
  return taken;
}

// The scenario, run in the namespace. Returns "" when everything held, else what failed.
std::string updateOneTerminal(const std::string& settings, const std::string& package,
                              const std::vector<uint8_t>& payload) {
  // UDP 3601 must be free before the start, so finding it taken at the end shows that flashdeck
  // bound it.
  if (portTaken(SOCK_DGRAM, kBootPort)) return "port 3601 taken before the start";
  FlashdeckProcess flashdeck;
  // The password on stdin must match the one stored in the settings file.
  if (!flashdeck.start({"--settings", settings, "--password-stdin", "--package", package, "--run",
                        "--update-on-login"},
                       "ns-pass\n")) {
    return "cannot start flashdeck";
  }
  SimFlashTerminal terminal(7, "IP", "1.0");
  // Waits up to 90 seconds for the listener on 59000.
  if (!terminal.connect(kListenPort, seconds(90))) {
    flashdeck.kill();
    return "no listener on 59000; stderr: " + flashdeck.standardError();
  }
  std::string failure;
  SimTlxMessage update;
  // Each step runs only if all earlier ones passed; the first failure is the one reported.
  if (terminal.login() != "TLX/1.0 200 OK") {
    failure = "login not answered";
  } else if (!terminal.receiveRequest(&update)) {
    failure = "no UPDATE";
  } else if (update.startLine != "UPDATE TLX/1.0" || update.header("Type") != "IP" ||
             update.header("Ver") != "V3.1") {
    failure = "wrong UPDATE: " + update.startLine + " " + update.header("Type") + " " +
              update.header("Ver");
  } else if (!terminal.pull(kDataPort)) {
    failure = "the package was not pulled from 59139";
  } else if (terminal.firmware() != payload) {
    failure = "the pulled package differs";
  } else if (terminal.waitForFinish(1) != 1) {
    failure = "no FINISH";
  } else if (!portTaken(SOCK_DGRAM, kBootPort)) {
    failure = "boot control not on UDP 3601";
  }
  // The process is killed on every path, including success.
  flashdeck.kill();
  return failure;
}

TEST(FlashdeckNamespaceTest, FixedPortsServeOneUpdate) {
  TempDir dir;
  std::string settings = dir.file("flashdeck.ini");
  // Stores the password that the process later receives on stdin.
  ASSERT_TRUE(PasswordSetting(QString::fromStdString(settings))
                  .store("ns-pass", PasswordSetting::kMinIterations));
  std::vector<uint8_t> payload = test_package::randomBytes(30000, 7);
  std::string package = dir.file("package.bin");
  // The test is skipped rather than failed when the signing key file is absent.
  if (!std::filesystem::exists(FLASHDECK_PRIVATE_KEY)) {
    GTEST_SKIP() << "the private half of the build's package key is not at "
                 << FLASHDECK_PRIVATE_KEY;
  }
  ASSERT_TRUE(writeSealedPackage(package, payload, "IP", FLASHDECK_PRIVATE_KEY));

  // The scenario runs in its own network namespace; run.said carries its failure text.
  const NamespaceRun run = RunInOwnNetNamespace([&] { return updateOneTerminal(settings, package, payload); });
  // kNotRun is a hard failure; kNoNamespace means the host cannot make namespaces, so the test is
  // skipped.
  ASSERT_NE(run.outcome, NamespaceRun::kNotRun) << run.said;
  if (run.outcome == NamespaceRun::kNoNamespace) GTEST_SKIP() << run.said;
  EXPECT_EQ(run.exitCode, 0) << run.said;
  EXPECT_EQ(run.said, "");
}

}  // namespace
