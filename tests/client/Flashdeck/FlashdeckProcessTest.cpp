// The real flashdeck binary: setting the password, the one try of the password dialog,
// the usage, the translation and the exit codes. Only the --package run gets past the
// dialog; it ends before the update server starts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "PasswordSetting.h"
#include "client/Flashdeck/FlashdeckProcess.h"
#include "support/TempDir.h"

namespace {

using std::chrono::seconds;

constexpr int kRefused = 255;  // the process's -1

class FlashdeckProcessTest : public ::testing::Test {
 protected:
  std::string settings() const { return dir_.file("flashdeck.ini"); }
  PasswordSetting setting() const { return PasswordSetting(QString::fromStdString(settings())); }

  TempDir dir_;
};

TEST_F(FlashdeckProcessTest, WrongPasswordOrLetterCaseEndsTheProcess) {
  ASSERT_TRUE(setting().store("abcdef", PasswordSetting::kMinIterations));
  for (const char* typed : {"ABCDEF\n", "abcdeg\n", "\n"}) {
    FlashdeckProcess flashdeck;
    ASSERT_TRUE(flashdeck.start({"--settings", settings(), "--password-stdin"}, typed));
    EXPECT_EQ(flashdeck.wait(seconds(60)), kRefused) << typed;
    // The dialog is translated: the translation is installed before it.
    EXPECT_NE(flashdeck.standardError().find("提示: 密码错误！"), std::string::npos)
        << flashdeck.standardError();
    // The core never started: it would have listed the local addresses.
    EXPECT_EQ(flashdeck.standardOutput().find("127.0.0.1"), std::string::npos);
    // The typed text is not shown anywhere.
    std::string all = flashdeck.standardOutput() + flashdeck.standardError();
    EXPECT_EQ(all.find("ABCDEF"), std::string::npos);
    EXPECT_EQ(all.find("abcdeg"), std::string::npos);
  }
}

TEST_F(FlashdeckProcessTest, WithoutAPasswordSettingTheDialogRefusesAndSaysWhy) {
  FlashdeckProcess flashdeck;
  ASSERT_TRUE(flashdeck.start({"--settings", settings(), "--password-stdin"}, "abcdef\n"));
  EXPECT_EQ(flashdeck.wait(seconds(60)), kRefused);
  EXPECT_NE(flashdeck.standardError().find("flashdeck --set-password"), std::string::npos);
}

TEST_F(FlashdeckProcessTest, SetPasswordStoresOnlyAHash) {
  FlashdeckProcess mismatch;
  ASSERT_TRUE(mismatch.start({"--settings", settings(), "--set-password"}, "one\ntwo\n"));
  EXPECT_EQ(mismatch.wait(seconds(60)), 1);
  EXPECT_FALSE(setting().isSet());

  FlashdeckProcess flashdeck;
  ASSERT_TRUE(flashdeck.start({"--settings", settings(), "--set-password"}, "Tr1ck\nTr1ck\n"));
  EXPECT_EQ(flashdeck.wait(seconds(60)), 0);
  EXPECT_TRUE(setting().matches("Tr1ck"));
  std::vector<uint8_t> file = readBytes(settings());
  EXPECT_EQ(std::string(file.begin(), file.end()).find("Tr1ck"), std::string::npos);
}

TEST_F(FlashdeckProcessTest, FirstStartOnATerminalAsksForAPasswordWithoutEcho) {
  FlashdeckProcess flashdeck;
  ASSERT_TRUE(flashdeck.startOnTerminal({"--settings", settings()}));
  std::string shown = flashdeck.readTerminalUntil("New password: ", seconds(60));
  ASSERT_NE(shown.find("No password is set"), std::string::npos) << shown;
  ASSERT_TRUE(flashdeck.type("Hidden1\n"));
  shown = flashdeck.readTerminalUntil("Repeat it: ", seconds(30));
  ASSERT_TRUE(flashdeck.type("Hidden1\n"));
  shown += flashdeck.readTerminalUntil("Password stored", seconds(30));
  EXPECT_NE(shown.find("Password stored"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Hidden1"), std::string::npos) << shown;
  // The password dialog follows; nobody answers it here.
  flashdeck.kill();
  EXPECT_TRUE(setting().matches("Hidden1"));
}

TEST_F(FlashdeckProcessTest, UsageErrorsAndHelpPrintTheUsageAndExitWithTwo) {
  struct Case {
    std::vector<std::string> arguments;
    const char* why;  // on standard error; null: the usage goes to standard output
  };
  const Case cases[] = {
      {{"--settings"}, "--settings needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--settings", "x.ini", "--run", "--pasword-stdin"}, "unknown option --pasword-stdin"},
      {{"--help"}, nullptr},
      {{"-h"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    FlashdeckProcess flashdeck;
    // Nothing answers a dialog here: a run that opened one would not end.
    ASSERT_TRUE(flashdeck.start(c.arguments, ""));
    ASSERT_EQ(flashdeck.wait(seconds(60)), 2);
    if (c.why != nullptr) {
      EXPECT_NE(flashdeck.standardError().find(c.why), std::string::npos);
      EXPECT_NE(flashdeck.standardError().find("usage: flashdeck"), std::string::npos);
    } else {
      EXPECT_NE(flashdeck.standardOutput().find("usage: flashdeck"), std::string::npos);
    }
  }
}

TEST_F(FlashdeckProcessTest, PackageThatFailsToLoadEndsTheProcess) {
  ASSERT_TRUE(setting().store("abcdef", PasswordSetting::kMinIterations));
  std::string broken = dir_.file("broken.bin");
  writeBytes(broken, std::vector<uint8_t>(300, 0x5A));
  for (const std::string& package : {broken, dir_.file("missing.bin")}) {
    FlashdeckProcess flashdeck;
    ASSERT_TRUE(flashdeck.start(
        {"--settings", settings(), "--password-stdin", "--package", package, "--run"},
        "abcdef\n"));
    EXPECT_EQ(flashdeck.wait(seconds(60)), 3) << package;
    EXPECT_NE(flashdeck.standardError().find("提示: 打开文件出错！"), std::string::npos)
        << flashdeck.standardError();
  }
}

TEST_F(FlashdeckProcessTest, TranslationIsFoundBesideTheExecutable) {
  ASSERT_TRUE(setting().store("abcdef", PasswordSetting::kMinIterations));
  FlashdeckProcess flashdeck;
  // No translate/ directory where it runs.
  flashdeck.setWorkingDirectory(dir_.path());
  ASSERT_TRUE(flashdeck.start({"--settings", settings(), "--password-stdin"}, "wrong\n"));
  EXPECT_EQ(flashdeck.wait(seconds(60)), kRefused);
  EXPECT_NE(flashdeck.standardError().find("提示: 密码错误！"), std::string::npos)
      << flashdeck.standardError();
}

}  // namespace
