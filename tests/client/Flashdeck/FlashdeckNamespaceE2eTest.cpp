// The real flashdeck binary with its fixed ports (TCP 59000, UDP 59139 and 3601), started
// inside a private network namespace that the test makes, where a simulated terminal logs
// in and is updated. Nothing leaves the namespace.
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "PackageCodec.h"
#include "PasswordSetting.h"
#include "RsaKey.h"
#include "client/Flashdeck/FlashdeckProcess.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "support/NetNamespace.h"
#include "support/SimFlashTerminal.h"

namespace {

using std::chrono::seconds;

constexpr int kNamespaceUnavailable = 77;
constexpr uint16_t kListenPort = 59000;
constexpr uint16_t kDataPort = 59139;
constexpr uint16_t kBootPort = 3601;

// Seals `payload` into a package that the binary's embedded key opens.
bool writePackage(const std::string& path, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> der = readBytes(FLASHDECK_PRIVATE_KEY);
  RsaKey key = RsaKey::fromPrivateDer(der.data(), der.size());
  if (key.isNull()) return false;
  UpdatePackageHeader header;
  std::string("IP").copy(header.terminalType, UpdatePackageHeader::kTextSize);
  std::string("V3.1").copy(header.version, UpdatePackageHeader::kTextSize);
  std::string firmware = path + ".firmware";
  writeBytes(firmware, payload);
  PackageCodec codec(key.get());
  bool ok = codec.encryptFileToFile(&header, firmware, path);
  std::filesystem::remove(firmware);
  return ok;
}

// Returns true when (any address, port) of `type` is taken.
bool portTaken(int type, uint16_t port) {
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
  if (portTaken(SOCK_DGRAM, kBootPort)) return "port 3601 taken before the start";
  FlashdeckProcess flashdeck;
  if (!flashdeck.start({"--settings", settings, "--password-stdin", "--package", package, "--run",
                        "--update-on-login"},
                       "ns-pass\n")) {
    return "cannot start flashdeck";
  }
  SimFlashTerminal terminal(7, "IP", "1.0");
  if (!terminal.connect(kListenPort, seconds(90))) {
    flashdeck.kill();
    return "no listener on 59000; stderr: " + flashdeck.standardError();
  }
  std::string failure;
  SimTlxMessage update;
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
  flashdeck.kill();
  return failure;
}

TEST(FlashdeckNamespaceTest, FixedPortsServeOneUpdate) {
  TempDir dir;
  std::string settings = dir.file("flashdeck.ini");
  ASSERT_TRUE(PasswordSetting(QString::fromStdString(settings))
                  .store("ns-pass", PasswordSetting::kMinIterations));
  std::vector<uint8_t> payload = test_package::randomBytes(30000, 7);
  std::string package = dir.file("package.bin");
  if (!std::filesystem::exists(FLASHDECK_PRIVATE_KEY)) {
    GTEST_SKIP() << "the private half of the build's package key is not at "
                 << FLASHDECK_PRIVATE_KEY;
  }
  ASSERT_TRUE(writePackage(package, payload));

  int report[2];
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    if (!EnterOwnNetNamespace()) {
      std::string why = std::string("network namespaces unavailable: ") + std::strerror(errno);
      (void)!write(report[1], why.data(), why.size());
      _exit(kNamespaceUnavailable);
    }
    std::string failure = updateOneTerminal(settings, package, payload);
    (void)!write(report[1], failure.data(), failure.size());
    _exit(failure.empty() ? 0 : 1);
  }
  close(report[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof(buffer))) > 0;) {
    said.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNamespaceUnavailable) GTEST_SKIP() << said;
  EXPECT_EQ(WEXITSTATUS(status), 0) << said;
  EXPECT_EQ(said, "");
}

}  // namespace
