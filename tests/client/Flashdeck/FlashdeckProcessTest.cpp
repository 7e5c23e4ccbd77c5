// The real flashdeck (or flashdeck-talk) binary: setting the password, the one try of the
// password dialog, damaged settings files and settings paths that are not files, the
// hidden prompts, starts without a display, the usage, the translation and the exit codes.
// Only the --package run gets past the dialog; it ends before the update server starts.
#include <signal.h>

#include <gtest/gtest.h>

#include <QFile>

#include <algorithm>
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

// The command that sets the password of `settings`, which is not the default file.
std::string setPasswordCommand(const std::string& settings) {
  return std::string(kProgram) + " --set-password --settings " + settings;
}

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
      EXPECT_TRUE(contains(said, setPasswordCommand(settings))) << said;
      break;
    case State::kValid:
      EXPECT_TRUE(contains(said, "提示: 密码错误！")) << said;
      break;
    case State::kDamaged:
      EXPECT_TRUE(contains(said, settings + " 已损坏")) << said;
      EXPECT_TRUE(contains(said, setPasswordCommand(settings))) << said;
      break;
    case State::kNotRegularFile:
      ADD_FAILURE() << "not a file of this table";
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
  const std::string shown = console.readTerminalUntil("record.", seconds(60));
  EXPECT_TRUE(contains(shown, settings + " is damaged")) << shown;
  EXPECT_TRUE(contains(shown, setPasswordCommand(settings))) << shown;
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

class SpecialSettingsPathRunTest : public ::testing::TestWithParam<SpecialSettingsPath> {};

// A settings path that is a device, FIFO, socket or folder is refused and named on every
// path, at once, and left as it was: a FIFO is not waited on, a device not replaced.
TEST_P(SpecialSettingsPathRunTest, RefusedOnEveryPathAndLeftAsItWas) {
  const SpecialSettingsPath& special = GetParam();
  if (special.needsRoot && geteuid() != 0) GTEST_SKIP() << "making a device needs root";
  TempDir dir;
  const std::string settings = dir.file("flashdeck.ini");
  ASSERT_TRUE(special.make(settings));
  const std::string node = describeNode(settings);

  FlashdeckProcess batch;
  ASSERT_TRUE(batch.start({"--settings", settings, "--password-stdin"}, "abcdef\n"));
  EXPECT_EQ(batch.wait(seconds(60)), kRefused);
  EXPECT_TRUE(contains(batch.standardError(), "设置文件 " + settings + " 不是普通文件"))
      << batch.standardError();

  FlashdeckProcess console;
  ASSERT_TRUE(console.startOnTerminal({"--settings", settings}));
  const std::string shown = console.readTerminalUntil("FILE.", seconds(60));
  EXPECT_TRUE(contains(shown, settings + " is not a regular file")) << shown;
  EXPECT_EQ(console.wait(seconds(60)), kRefused);

  FlashdeckProcess store;
  ASSERT_TRUE(store.start({"--settings", settings, "--set-password"}, "Owner1\nOwner1\n"));
  EXPECT_EQ(store.wait(seconds(60)), 1);
  EXPECT_TRUE(contains(store.standardError(), settings + " is not a regular file"))
      << store.standardError();
  EXPECT_FALSE(contains(store.standardOutput(), "New password")) << store.standardOutput();

  EXPECT_EQ(describeNode(settings), node);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpecialSettingsPathRunTest,
                         ::testing::ValuesIn(specialSettingsPaths()),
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

  // Two entries that differ store nothing, as --set-password does.
  ASSERT_TRUE(QFile::remove(QString::fromStdString(settings())));
  FlashdeckProcess mismatch;
  ASSERT_TRUE(mismatch.startOnTerminal({"--settings", settings()}));
  mismatch.readTerminalUntil("New password: ", seconds(60));
  ASSERT_TRUE(mismatch.type("Hidden1\n"));
  mismatch.readTerminalUntil("Repeat it: ", seconds(30));
  ASSERT_TRUE(mismatch.type("Hidden2\n"));
  EXPECT_EQ(mismatch.wait(seconds(60)), 1);
  EXPECT_FALSE(std::filesystem::exists(settings()));
}

// Ctrl-C at a hidden prompt, or a signal sent to it, gives the terminal its echo back
// before the signal ends the tool as it ends any process; nothing is stored.
TEST_F(FlashdeckProcessTest, ASignalAtAHiddenPromptGivesTheTerminalItsEchoBack) {
  struct Case {
    bool setPassword;    // else a first start
    const char* typed;   // before the signal: "" leaves it at the first prompt
    const char* keys;    // typed to raise the signal; null: sent with kill
    int signal;
  };
  const Case cases[] = {{true, "", "\x03", SIGINT},
                        {false, "Hidden1\n", "\x03", SIGINT},
                        {false, "", nullptr, SIGTERM},
                        {true, "Hidden1\n", nullptr, SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setPassword ? "--set-password" : "first start") + ", signal " +
                 std::to_string(c.signal) + " after \"" + c.typed + "\"");
    FlashdeckProcess flashdeck;
    std::vector<std::string> arguments{"--settings", settings()};
    if (c.setPassword) arguments.push_back("--set-password");
    ASSERT_TRUE(flashdeck.startOnTerminal(arguments));
    flashdeck.readTerminalUntil("New password: ", seconds(60));
    if (c.typed[0] != '\0') {
      ASSERT_TRUE(flashdeck.type(c.typed));
      flashdeck.readTerminalUntil("Repeat it: ", seconds(30));
    }
    ASSERT_FALSE(flashdeck.terminalEchoes());
    ASSERT_TRUE(c.keys != nullptr ? flashdeck.type(c.keys) : flashdeck.signal(c.signal));
    EXPECT_EQ(flashdeck.wait(seconds(60)), -c.signal);
    EXPECT_TRUE(flashdeck.terminalEchoes());
    EXPECT_FALSE(std::filesystem::exists(settings()));
  }
}

// Without a display only the scripted run goes on (on Qt's offscreen platform): any other
// start that needs a window ends at once with one line that names the ways out, before it
// asks or reads anything. Setting the password and the help need no display.
TEST_F(FlashdeckProcessTest, WithoutADisplayAStartThatNeedsAWindowEndsWithOneLine) {
  ASSERT_TRUE(setting().store("abcdef", PasswordSetting::kMinIterations));
  const std::string fresh = dir_.file("fresh.ini");
  const std::string package = dir_.file("missing.bin");
  struct Case {
    std::vector<std::string> arguments;
    bool onTerminal;
  };
  const Case refused[] = {
      {{"--settings", fresh}, true},
      {{"--settings", settings()}, false},
      {{"--settings", settings(), "--password-stdin"}, false},
      {{"--settings", settings(), "--password-stdin", "--package", package}, false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.arguments.back());
    FlashdeckProcess flashdeck;
    flashdeck.setNoDisplay();
    ASSERT_TRUE(c.onTerminal ? flashdeck.startOnTerminal(c.arguments)
                             : flashdeck.start(c.arguments, "abcdef\n"));
    ASSERT_EQ(flashdeck.wait(seconds(60)), 1);
    // All the terminal showed: it reads to its end once the process is gone.
    const std::string said = c.onTerminal ? flashdeck.readTerminalUntil("\x01", seconds(10))
                                          : flashdeck.standardError();
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(contains(said, "New password")) << said;
    for (const std::string& part :
         {std::string(kProgram) + ": no display", std::string("DISPLAY"), std::string("desktop"),
          std::string("--password-stdin --package FILE --run"),
          std::string("-platform offscreen")}) {
      EXPECT_TRUE(contains(said, part)) << part << " in " << said;
    }
    EXPECT_EQ(flashdeck.standardOutput(), "");
    EXPECT_FALSE(std::filesystem::exists(fresh));
  }

  FlashdeckProcess store;
  store.setNoDisplay();
  ASSERT_TRUE(store.start({"--settings", fresh, "--set-password"}, "Remote1\nRemote1\n"));
  EXPECT_EQ(store.wait(seconds(60)), 0);
  EXPECT_TRUE(PasswordSetting(QString::fromStdString(fresh)).matches("Remote1"));
  FlashdeckProcess help;
  help.setNoDisplay();
  ASSERT_TRUE(help.start({"--help"}, ""));
  EXPECT_EQ(help.wait(seconds(60)), 0);
  EXPECT_TRUE(contains(help.standardOutput(), std::string("usage: ") + kProgram));

  // The scripted run gets past the dialog without a display; its missing package ends it.
  FlashdeckProcess scripted;
  scripted.setNoDisplay();
  ASSERT_TRUE(scripted.start(
      {"--settings", settings(), "--password-stdin", "--package", package, "--run"}, "abcdef\n"));
  EXPECT_EQ(scripted.wait(seconds(60)), 3);
  EXPECT_TRUE(contains(scripted.standardError(), package)) << scripted.standardError();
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
      {{"--settings", "x.ini", "--password-stdin", "--run"}, 2, "--run needs --package FILE"},
      // Qt's options of this platform, with their values, are Qt's.
      {{"-geometry", "640x480", "-title", "T", "-name", "n", "-icon", "i.png", "-visual",
        "TrueColor", "-nograb", "-dograb", "-testability", "--help"},
       0,
       nullptr},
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
  // The warning of the window, on standard error: the file and the reason below it.
  const Case cases[] = {{broken, "该文件不是用本工具的密钥加密的升级包"},
                        {empty, "升级包已损坏或不完整"},
                        {dir_.file("missing.bin"), "无法打开或读取该文件"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package);
    FlashdeckProcess flashdeck;
    ASSERT_TRUE(flashdeck.start(
        {"--settings", settings(), "--password-stdin", "--package", c.package, "--run"},
        "abcdef\n"));
    EXPECT_EQ(flashdeck.wait(seconds(60)), 3);
    const std::string said = flashdeck.standardError();
    EXPECT_TRUE(contains(said, "提示: 打开文件出错！\n" + c.package + ": " + c.why)) << said;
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
