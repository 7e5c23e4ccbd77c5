// The real flashdeck (or flashdeck-talk) binary: setting the password, the one try of the
// password dialog, damaged settings files, the usage, the translation and the exit
// codes. Only the --package run gets past the dialog; it ends before the update server
// starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "PasswordSetting.h"
#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/SettingsFiles.h"
#include "support/TempDir.h"

namespace {

using std::chrono::seconds;

constexpr int kRefused = 255;  // the process's -1
constexpr const char* kProgram = MERVANE_TALK_BUILD ? "flashdeck-talk" : "flashdeck";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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
  EXPECT_NE(flashdeck.standardError().find(std::string(kProgram) + " --set-password"),
            std::string::npos);
}

TEST_F(FlashdeckProcessTest, EmptyPasswordInputIsRefusedWithAReason) {
  ASSERT_TRUE(setting().store("abcdef", PasswordSetting::kMinIterations));
  FlashdeckProcess flashdeck;
  ASSERT_TRUE(flashdeck.start({"--settings", settings(), "--password-stdin"}, ""));
  EXPECT_EQ(flashdeck.wait(seconds(60)), kRefused);
  EXPECT_TRUE(contains(flashdeck.standardError(), "no password on standard input"))
      << flashdeck.standardError();
}

class SettingsFileRunTest : public ::testing::TestWithParam<SettingsFile> {};

// Each settings file through the real binary on every path: without an operator
// (--password-stdin), at a terminal, and --set-password. A damaged file is refused and
// named, even with the password of the record it holds, and its bytes stay as they were;
// only --set-password replaces it.
TEST_P(SettingsFileRunTest, OneAnswerOnEveryPathAndADamagedFileStaysAsItIs) {
  using State = PasswordSetting::State;
  const SettingsFile& file = GetParam();
  TempDir dir;
  const std::string settings = dir.file("flashdeck.ini");
  if (file.present) dir.write("flashdeck.ini", file.bytes);
  auto unchanged = [&] {
    if (!file.present) return !std::filesystem::exists(settings);
    const std::vector<uint8_t> now = readBytes(settings);
    return std::string(now.begin(), now.end()) == file.bytes;
  };

  // A valid record's own password would start the tool; a wrong one shows it was checked.
  FlashdeckProcess batch;
  const std::string typed =
      file.state == State::kValid ? "wrong1\n" : std::string(kSettingsPassword) + "\n";
  ASSERT_TRUE(batch.start({"--settings", settings, "--password-stdin"}, typed));
  EXPECT_EQ(batch.wait(seconds(60)), kRefused);
  const std::string said = batch.standardError();
  switch (file.state) {
    case State::kAbsent:
      EXPECT_TRUE(contains(said, std::string(kProgram) + " --set-password")) << said;
      break;
    case State::kValid:
      EXPECT_TRUE(contains(said, "提示: 密码错误！")) << said;
      break;
    case State::kDamaged:
      EXPECT_TRUE(contains(said, settings + " 已损坏")) << said;
      break;
  }
  EXPECT_EQ(contains(said, "已损坏"), file.state == State::kDamaged) << said;
  EXPECT_TRUE(unchanged());
  if (file.state == State::kValid) return;  // at a terminal only the dialog would follow

  FlashdeckProcess console;
  ASSERT_TRUE(console.startOnTerminal({"--settings", settings}));
  if (file.state == State::kAbsent) {
    const std::string shown = console.readTerminalUntil("New password: ", seconds(60));
    EXPECT_TRUE(contains(shown, "No password is set")) << shown;
    console.kill();
    EXPECT_TRUE(unchanged());
    return;
  }
  const std::string shown = console.readTerminalUntil("--set-password", seconds(60));
  EXPECT_TRUE(contains(shown, settings + " is damaged")) << shown;
  EXPECT_FALSE(contains(shown, "New password")) << shown;
  EXPECT_EQ(console.wait(seconds(60)), kRefused);
  EXPECT_TRUE(unchanged());

  FlashdeckProcess replace;
  ASSERT_TRUE(replace.start({"--settings", settings, "--set-password"}, "Owner1\nOwner1\n"));
  EXPECT_EQ(replace.wait(seconds(60)), 0);
  EXPECT_TRUE(PasswordSetting(QString::fromStdString(settings)).matches("Owner1"));
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsFileRunTest, ::testing::ValuesIn(settingsFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST_F(FlashdeckProcessTest, HelpExitsWithZeroAndUsageErrorsWithTwo) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* why;  // on standard error; null: the usage goes to standard output
  };
  const Case cases[] = {
      {{"--help"}, 0, nullptr},
      {{"-h"}, 0, nullptr},
      {{"-platform", "offscreen", "--help"}, 0, nullptr},
      {{"--settings"}, 2, "--settings needs a value"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"-x"}, 2, "unknown option -x"},
      {{"--settings", "x.ini", "-x", "--password-stdin"}, 2, "unknown option -x"},
      {{"--settings", "x.ini", "--run", "--pasword-stdin"}, 2, "unknown option --pasword-stdin"},
      {{"stray"}, 2, "unexpected argument stray"},
  };
  const std::string usage = std::string("usage: ") + kProgram;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    FlashdeckProcess flashdeck;
    // Nothing answers a dialog here: a run that opened one would not end.
    ASSERT_TRUE(flashdeck.start(c.arguments, ""));
    ASSERT_EQ(flashdeck.wait(seconds(60)), c.exitCode);
    if (c.why != nullptr) {
      EXPECT_TRUE(contains(flashdeck.standardError(), c.why)) << flashdeck.standardError();
      EXPECT_TRUE(contains(flashdeck.standardError(), usage));
      EXPECT_EQ(flashdeck.standardOutput(), "");
    } else {
      EXPECT_TRUE(contains(flashdeck.standardOutput(), usage));
      EXPECT_TRUE(contains(flashdeck.standardOutput(), "--password-stdin"));
      EXPECT_EQ(flashdeck.standardError(), "");
    }
  }
}

TEST_F(FlashdeckProcessTest, PackageThatFailsToLoadEndsTheProcessAndSaysWhy) {
  ASSERT_TRUE(setting().store("abcdef", PasswordSetting::kMinIterations));
  struct Case {
    std::string package;
    const char* why;
  };
  std::string broken = dir_.file("broken.bin");
  writeBytes(broken, std::vector<uint8_t>(300, 0x5A));
  std::string empty = dir_.file("empty.bin");
  writeBytes(empty, {});
  const Case cases[] = {{broken, "not a package of this tool's key"},
                        {empty, "damaged or incomplete"},
                        {dir_.file("missing.bin"), "cannot be opened or read"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    FlashdeckProcess flashdeck;
    ASSERT_TRUE(flashdeck.start(
        {"--settings", settings(), "--password-stdin", "--package", c.package, "--run"},
        "abcdef\n"));
    EXPECT_EQ(flashdeck.wait(seconds(60)), 3);
    const std::string said = flashdeck.standardError();
    EXPECT_TRUE(contains(said, "提示: 打开文件出错！")) << said;
    EXPECT_TRUE(contains(said, "cannot load the package " + c.package + ": ")) << said;
    EXPECT_TRUE(contains(said, c.why)) << said;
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
