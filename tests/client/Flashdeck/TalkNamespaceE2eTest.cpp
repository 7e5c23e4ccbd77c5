// The real flashdeck-talk binary with its fixed ports (TCP 59000, UDP 59139 and 3601),
// started inside a private network namespace that the test makes. Six simulated terminals
// of different types, one without a Type, log in; each is listed, told to update to the
// package of type "ip" and pulls it. A fleet of 32 pulls a larger package at once and
// each gets FINISH soon after its last chunk. Nothing leaves the namespace.
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/SealedRunTest.h"
#include "client/Flashdeck/TalkFinishFleet.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "support/SimFlashTerminal.h"

namespace {

using std::chrono::seconds;

std::string sha256(const std::vector<uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// One terminal's whole update. Returns "" when everything held, else what failed.
std::string updateTerminal(SimFlashTerminal* terminal, const std::string& payloadDigest) {
  if (!terminal->connect(kTalkListenPort, seconds(90))) return "no listener on 59000";
  if (terminal->login() != "TLX/1.0 200 OK") return "login not answered";
  SimTlxMessage update;
  if (!terminal->receiveRequest(&update, 60000)) return "no UPDATE";
  if (update.startLine != "UPDATE TLX/1.0" || update.header("Type") != "IP" ||
      update.header("Ver") != "V3.1") {
    return "wrong UPDATE: " + update.startLine + " " + update.header("Type") + " " +
           update.header("Ver");
  }
  if (!terminal->pull(kTalkDataPort, seconds(60))) return "the package was not pulled from 59139";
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
                  std::string(kSealedRunPassword) + "\n")) {
    return "cannot start flashdeck-talk";
  }
  const char* types[] = {"IP", "ip", "MIC", "XYZ", "--", nullptr};
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
  std::vector<std::future<std::string>> runs;
  const std::string digest = sha256(payload);
  for (uint32_t i = 0; i < 6; i++) {
    terminals.push_back(std::make_unique<SimFlashTerminal>(
        100 + i, types[i] != nullptr ? types[i] : "", "1.0", kTalkFirstTerminalAddress + i));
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

// Packages of type "ip", which every terminal is told to update to.
class TalkNamespaceTest : public SealedRunTest {
 protected:
  void sealPackage(const std::vector<uint8_t>& payload) {
    SealedRunTest::sealPackage(payload, "ip");
  }
};

TEST_F(TalkNamespaceTest, EveryTerminalTypeIsListedAndUpdated) {
  std::vector<uint8_t> payload = test_package::randomBytes(20000, 9);
  sealPackage(payload);
  expectQuietRun([&] { return updateSixTerminals(settings_, package_, payload); });
}

// The talk bus hands on one record every 10 ms. With a record per 1 KiB chunk, 32 MiB
// pulled at once queue up for minutes: FINISH, which follows a terminal's last record,
// would come long after the 60-s session time-out, and a login would wait behind them.
TEST_F(TalkNamespaceTest, ThirtyTwoTerminalsGetFinishSoonAfterTheirLastChunk) {
  constexpr int kTerminals = 32;
  TalkFinishFleetOptions options;
  options.settings = settings_;
  options.password = kSealedRunPassword;
  options.package = package_;
  options.payload = test_package::randomBytes(1 << 20, 11);
  options.terminals = kTerminals;
  // Generous against the 5 s that a terminal should wait, and well inside the session's
  // 60-s time-out.
  options.finishWait = seconds(30);
  options.lateUpdateWait = seconds(15);
  sealPackage(options.payload);

  expectQuietRun([&]() -> std::string {
    TalkFinishFleetResult result = RunTalkFinishFleet(options);
    if (!result.failure.empty()) return result.failure;
    std::string said;
    if (result.finished != kTerminals) {
      said += std::to_string(result.finished) + " of 32 got FINISH within 30 s of their last chunk; ";
    }
    if (result.exact != kTerminals) {
      said += std::to_string(result.exact) + " of 32 pulled the package byte-exact; ";
    }
    if (result.lateUpdateSeconds < 0) said += "the terminal that logged in got no UPDATE within 15 s; ";
    if (!said.empty()) said += "\n" + result.problems;
    return said;
  });
}

}  // namespace
