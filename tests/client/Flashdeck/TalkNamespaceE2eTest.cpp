// The real flashdeck-talk binary with its fixed ports (TCP 59000, UDP 59139 and 3601),
// started inside a private network namespace that the test makes. Six simulated terminals
// of different types, one without a Type, log in; each is listed, told to update to the
// package of type "ip" and pulls it. Nothing leaves the namespace.
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "PackageCodec.h"
#include "PasswordSetting.h"
#include "RsaKey.h"
#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "support/NetNamespace.h"
#include "support/SimFlashTerminal.h"
#include "support/TempDir.h"

namespace {

using std::chrono::seconds;

constexpr int kNamespaceUnavailable = 77;
constexpr uint16_t kListenPort = 59000;
constexpr uint16_t kDataPort = 59139;
constexpr uint32_t kFirstTerminalAddress = 0x7F000002;  // 127.0.0.2, one per terminal

// Seals `payload` as a package of terminal type "ip", version V3.1.
bool writePackage(const std::string& path, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> der = readBytes(FLASHDECK_PRIVATE_KEY);
  RsaKey key = RsaKey::fromPrivateDer(der.data(), der.size());
  if (key.isNull()) return false;
  UpdatePackageHeader header;
  std::string("ip").copy(header.terminalType, UpdatePackageHeader::kTextSize);
  std::string("V3.1").copy(header.version, UpdatePackageHeader::kTextSize);
  std::string firmware = path + ".firmware";
  writeBytes(firmware, payload);
  PackageCodec codec(key.get());
  bool ok = codec.encryptFileToFile(&header, firmware, path);
  std::filesystem::remove(firmware);
  return ok;
}

std::string sha256(const std::vector<uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// One terminal's whole update. Returns "" when everything held, else what failed.
std::string updateTerminal(SimFlashTerminal* terminal, const std::string& payloadDigest) {
  if (!terminal->connect(kListenPort, seconds(90))) return "no listener on 59000";
  if (terminal->login() != "TLX/1.0 200 OK") return "login not answered";
  SimTlxMessage update;
  if (!terminal->receiveRequest(&update, 60000)) return "no UPDATE";
  if (update.startLine != "UPDATE TLX/1.0" || update.header("Type") != "IP" ||
      update.header("Ver") != "V3.1") {
    return "wrong UPDATE: " + update.startLine + " " + update.header("Type") + " " +
           update.header("Ver");
  }
  if (!terminal->pull(kDataPort, seconds(60))) return "the package was not pulled from 59139";
  if (sha256(terminal->firmware()) != payloadDigest) return "the pulled package differs";
  if (terminal->waitForFinish(1, 60000) != 1) return "no FINISH";
  return "";
}

// The scenario, run in the namespace. Returns "" when everything held, else what failed.
std::string updateSixTerminals(const std::string& settings, const std::string& package,
                               const std::vector<uint8_t>& payload) {
  FlashdeckProcess tool;
  if (!tool.start({"--settings", settings, "--password-stdin", "--package", package, "--run",
                   "--update-on-login"},
                  "ns-pass\n")) {
    return "cannot start flashdeck-talk";
  }
  const char* types[] = {"IP", "ip", "MIC", "XYZ", "--", nullptr};
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
  std::vector<std::future<std::string>> runs;
  const std::string digest = sha256(payload);
  for (uint32_t i = 0; i < 6; i++) {
    terminals.push_back(std::make_unique<SimFlashTerminal>(
        100 + i, types[i] != nullptr ? types[i] : "", "1.0", kFirstTerminalAddress + i));
    if (types[i] == nullptr) terminals.back()->omitTypeHeader();
    runs.push_back(std::async(std::launch::async, updateTerminal, terminals.back().get(), digest));
  }
  std::string failure;
  for (uint32_t i = 0; i < 6; i++) {
    std::string result = runs[i].get();
    if (!result.empty()) {
      failure += std::string("terminal of Type ") + (types[i] != nullptr ? types[i] : "(none)") +
                 ": " + result + "; ";
    }
  }
  tool.kill();
  if (!failure.empty()) failure += "stderr: " + tool.standardError();
  return failure;
}

TEST(TalkNamespaceTest, EveryTerminalTypeIsListedAndUpdated) {
  if (!std::filesystem::exists(FLASHDECK_PRIVATE_KEY)) {
    GTEST_SKIP() << "the private half of the build's package key is not at "
                 << FLASHDECK_PRIVATE_KEY;
  }
  TempDir dir;
  std::string settings = dir.file("flashdeck-talk.ini");
  ASSERT_TRUE(PasswordSetting(QString::fromStdString(settings))
                  .store("ns-pass", PasswordSetting::kMinIterations));
  std::vector<uint8_t> payload = test_package::randomBytes(20000, 9);
  std::string package = dir.file("package.bin");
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
    std::string failure = updateSixTerminals(settings, package, payload);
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
