// The real flashdeck binary: setting the password, the one try of the password dialog and
// its exit codes. None of these runs gets past the dialog, so no socket is opened.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
    EXPECT_NE(flashdeck.standardError().find("Tips: password erre!"), std::string::npos);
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

TEST_F(FlashdeckProcessTest, OptionWithoutItsValueIsAUsageError) {
  FlashdeckProcess flashdeck;
  ASSERT_TRUE(flashdeck.start({"--settings"}, ""));
  EXPECT_EQ(flashdeck.wait(seconds(60)), 2);
  EXPECT_NE(flashdeck.standardError().find("usage: flashdeck"), std::string::npos);
}

}  // namespace
