// The password setting, the password dialog, the no-echo prompt and the command line.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FlashdeckCommandLine.h"
#include "PasswordPrompt.h"
#include "PasswordSetting.h"
#include "QXLoginFormCtr.h"
#include "ToolTranslation.h"
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "support/TempDir.h"

// Qt's font set-up keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Few iterations keep the tests quick; the tool uses the default.
constexpr int kQuick = PasswordSetting::kMinIterations;
// How the warning tells the operator to set the password of this build's tool.
constexpr const char* kSetPasswordCommand =
    MERVANE_TALK_BUILD ? "flashdeck-talk --set-password" : "flashdeck --set-password";

class PasswordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "flashdeck_password_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }

  QString path() const { return QString::fromStdString(dir_.file("flashdeck.ini")); }

  // Runs the dialog with `typed` entered and the button pressed; returns its flag.
  bool tryPassword(const PasswordSetting& setting, const QString& typed,
                   bool offerToSet = true) {
    QXLoginFormCtr dialog(setting, &dialogs_, offerToSet);
    dialog.passwordEdit()->setText(typed);
    QTimer::singleShot(0, dialog.enterButton(), &QPushButton::click);
    dialog.exec();
    EXPECT_TRUE(dialog.passwordEdit()->text().isEmpty());
    return dialog.isAccepted();
  }

  static QApplication* app_;
  TempDir dir_;
  ScriptedDialogs dialogs_;
};

QApplication* PasswordTest::app_ = nullptr;

TEST_F(PasswordTest, StoredAsSaltedHashNeverClearText) {
  PasswordSetting setting(path());
  EXPECT_FALSE(setting.isSet());
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  EXPECT_TRUE(setting.isSet());

  std::vector<uint8_t> file = readBytes(dir_.file("flashdeck.ini"));
  std::string text(file.begin(), file.end());
  EXPECT_EQ(text.find("abcdef"), std::string::npos);
  EXPECT_NE(text.find("pbkdf2-sha256$100000$"), std::string::npos);
  EXPECT_EQ(QFile::permissions(path()) & (QFile::ReadGroup | QFile::ReadOther), 0);

  // The same password again gets a new salt.
  QString first = QSettings(path(), QSettings::IniFormat).value("password").toString();
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  EXPECT_NE(QSettings(path(), QSettings::IniFormat).value("password").toString(), first);
}

TEST_F(PasswordTest, MatchesOnlyTheExactText) {
  PasswordSetting setting(path());
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  struct Case {
    const char* typed;
    bool matches;
  };
  const Case cases[] = {{"abcdef", true},  {"ABCDEF", false}, {"Abcdef", false},
                        {"abcde", false},  {"abcdefg", false}, {"", false},
                        {" abcdef", false}};
  for (const Case& c : cases) EXPECT_EQ(setting.matches(c.typed), c.matches) << c.typed;
  EXPECT_FALSE(setting.store("", kQuick));
  EXPECT_FALSE(setting.store("other", PasswordSetting::kMinIterations - 1));
  EXPECT_FALSE(setting.store("other", PasswordSetting::kMaxIterations + 1));
  EXPECT_TRUE(setting.matches("abcdef"));
}

TEST_F(PasswordTest, MalformedRecordsCountAsNoPassword) {
  const char* records[] = {"abcdef",
                           // Iteration counts out of bounds: too weak, or minutes of work.
                           "pbkdf2-sha256$99999$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                           "pbkdf2-sha256$10000001$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                           "pbkdf2-sha256$2000000000$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                           "pbkdf2-sha256$1000$c2FsdHNhbHQ=",
                           "pbkdf2-sha256$10$c2FsdHNhbHQ=$AAAA",
                           "md5$1000$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
                           "pbkdf2-sha256$1000$!!!$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="};
  for (const char* record : records) {
    {
      QSettings settings(path(), QSettings::IniFormat);
      settings.setValue("password", record);
    }
    PasswordSetting setting(path());
    EXPECT_FALSE(setting.isSet()) << record;
    EXPECT_FALSE(setting.matches("abcdef")) << record;
  }
}

TEST_F(PasswordTest, SettingsPathComesFromOptionThenEnvironment) {
  EXPECT_EQ(PasswordSetting::settingsPath("/x/given.ini"), "/x/given.ini");
  setenv("FLASHDECK_SETTINGS", "/y/env.ini", 1);
  EXPECT_EQ(PasswordSetting::settingsPath(), "/y/env.ini");
  EXPECT_EQ(PasswordSetting::settingsPath("/x/given.ini"), "/x/given.ini");
  unsetenv("FLASHDECK_SETTINGS");
  EXPECT_TRUE(PasswordSetting::settingsPath().endsWith(
      MERVANE_TALK_BUILD ? "/Mervane/flashdeck-talk.ini" : "/Mervane/flashdeck.ini"));
}

TEST_F(PasswordTest, DialogFormTexts) {
  QXLoginFormCtr dialog(PasswordSetting(path()), &dialogs_);
  EXPECT_EQ(dialog.windowTitle(), "登陆");
  EXPECT_EQ(dialog.size(), QSize(367, 147));
  EXPECT_EQ(dialog.findChild<QLabel*>("label")->text(), "密码：");
  EXPECT_EQ(dialog.enterButton()->text(), "进入");
  EXPECT_EQ(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(dialog.isAccepted());
}

TEST_F(PasswordTest, DialogGivesOneTry) {
  PasswordSetting setting(path());
  ASSERT_TRUE(setting.store("abcdef", kQuick));

  EXPECT_TRUE(tryPassword(setting, "abcdef"));
  EXPECT_TRUE(dialogs_.warnings.isEmpty());

  const char* wrong[] = {"ABCDEF", "", "abcdeg"};
  for (const char* typed : wrong) {
    dialogs_.warnings.clear();
    EXPECT_FALSE(tryPassword(setting, typed)) << typed;
    EXPECT_EQ(dialogs_.warnings, QStringList{"Tips|password erre!"}) << typed;
  }
}

TEST_F(PasswordTest, ClosingTheDialogLeavesTheFlagUnset) {
  PasswordSetting setting(path());
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  QXLoginFormCtr dialog(setting, &dialogs_);
  dialog.passwordEdit()->setText("abcdef");
  QTimer::singleShot(0, &dialog, &QDialog::reject);
  dialog.exec();
  EXPECT_FALSE(dialog.isAccepted());
  EXPECT_TRUE(dialogs_.warnings.isEmpty());
}

TEST_F(PasswordTest, IterationBoundsAreValidRecords) {
  for (int iterations : {PasswordSetting::kMinIterations, PasswordSetting::kMaxIterations}) {
    {
      QSettings settings(path(), QSettings::IniFormat);
      settings.setValue("password", QString("pbkdf2-sha256$%1$c2FsdHNhbHQ=$"
                                            "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")
                                        .arg(iterations));
    }
    EXPECT_TRUE(PasswordSetting(path()).isSet()) << iterations;
  }
}

TEST_F(PasswordTest, WithoutASettingABatchDialogSaysHowToSetOne) {
  EXPECT_FALSE(tryPassword(PasswordSetting(path()), "abcdef", false));
  ASSERT_EQ(dialogs_.warnings.size(), 1);
  EXPECT_TRUE(dialogs_.warnings[0].contains(kSetPasswordCommand));
}

TEST_F(PasswordTest, WithoutAValidSettingTheDialogSetsANewPassword) {
  // No file at all, and a record the tool refuses.
  for (bool invalidRecord : {false, true}) {
    SCOPED_TRACE(invalidRecord);
    QFile::remove(path());
    if (invalidRecord) {
      QSettings settings(path(), QSettings::IniFormat);
      settings.setValue("password", "pbkdf2-sha256$2000000000$c2FsdHNhbHQ=$"
                                    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    }
    PasswordSetting setting(path());
    dialogs_.warnings.clear();
    QXLoginFormCtr dialog(setting, &dialogs_);
    ASSERT_TRUE(dialog.isSettingPassword());
    EXPECT_TRUE(dialog.noticeLabel()->isVisibleTo(&dialog));
    EXPECT_TRUE(dialog.repeatEdit()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.repeatEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.noticeLabel()->text().contains("type it twice"));

    // Mistakes are explained and may be corrected; the dialog stays open until it stores.
    auto enter = [&](const char* first, const char* second) {
      dialog.passwordEdit()->setText(first);
      dialog.repeatEdit()->setText(second);
      dialog.enterButton()->click();
      EXPECT_TRUE(dialog.passwordEdit()->text().isEmpty());
      EXPECT_TRUE(dialog.repeatEdit()->text().isEmpty());
    };
    QTimer::singleShot(0, &dialog, [&] {
      enter("", "");
      enter("Desk1", "Desk2");
      EXPECT_TRUE(dialog.isVisible());
      EXPECT_FALSE(setting.isSet());
      enter("Desk1", "Desk1");
    });
    dialog.exec();
    EXPECT_TRUE(dialog.isAccepted());
    EXPECT_EQ(dialogs_.warnings, (QStringList{"Tips|An empty password is not allowed.",
                                              "Tips|The two entries differ."}));
    EXPECT_TRUE(setting.matches("Desk1"));
    EXPECT_EQ(QSettings(path(), QSettings::IniFormat).value("password").toString().section('$', 1, 1),
              QString::number(PasswordSetting::kDefaultIterations));
  }
}

TEST_F(PasswordTest, WithASettingTheDialogAsksOnlyForIt) {
  PasswordSetting setting(path());
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  QXLoginFormCtr dialog(setting, &dialogs_);
  EXPECT_FALSE(dialog.isSettingPassword());
  EXPECT_FALSE(dialog.noticeLabel()->isVisibleTo(&dialog));
  EXPECT_FALSE(dialog.repeatEdit()->isVisibleTo(&dialog));
}

TEST_F(PasswordTest, EveryMessageOfTheDialogIsTranslated) {
  // The tool's translation, as the process entry installs it before the dialog, with
  // Qt's own for the message-box buttons.
  ASSERT_TRUE(installToolTranslations(*app_));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), "确定");
  PasswordSetting setting(path());
  {
    QXLoginFormCtr dialog(setting, &dialogs_);
    EXPECT_EQ(dialog.noticeLabel()->text(), "本工具尚未设置密码。请设置新密码，并输入两次。");
    QTimer::singleShot(0, &dialog, [&] {
      for (const char* second : {"", "x2"}) {
        dialog.passwordEdit()->setText(second[0] == '\0' ? "" : "x1");
        dialog.repeatEdit()->setText(second);
        dialog.enterButton()->click();
      }
      dialog.reject();
    });
    dialog.exec();
  }
  EXPECT_FALSE(tryPassword(setting, "x", false));
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  EXPECT_FALSE(tryPassword(setting, "wrong"));
  EXPECT_EQ(dialogs_.warnings,
            (QStringList{"提示|密码不能为空。", "提示|两次输入的密码不一致。",
                         QString("提示|本工具尚未设置密码。请在命令行用以下命令设置：") + kSetPasswordCommand,
                         "提示|密码错误！"}));
  for (QTranslator* translator : app_->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

// Feeds `input` to the prompt through a pipe (not a terminal: read plainly).
std::string prompted(const std::string& input, const PasswordSetting& setting, bool* stored) {
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  char* outText = nullptr;
  size_t outSize = 0;
  FILE* out = open_memstream(&outText, &outSize);
  *stored = setPasswordInteractively(setting, in, out);
  std::fclose(in);
  std::fclose(out);
  std::string text(outText, outSize);
  free(outText);
  return text;
}

TEST_F(PasswordTest, PromptAsksTwiceAndStoresOnlyMatchingEntries) {
  PasswordSetting setting(path());
  bool stored = false;
  std::string said = prompted("one\ntwo\n", setting, &stored);
  EXPECT_FALSE(stored);
  EXPECT_NE(said.find("differ"), std::string::npos);
  said = prompted("\n\n", setting, &stored);
  EXPECT_FALSE(stored);
  said = prompted("only", setting, &stored);
  EXPECT_FALSE(stored);
  EXPECT_FALSE(setting.isSet());

  said = prompted("Secret\r\nSecret\n", setting, &stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(said.find("Secret"), std::string::npos);  // never shown
  EXPECT_TRUE(setting.matches("Secret"));
}

TEST(FlashdeckCommandLineTest, ParsesItsOwnOptionsAndLeavesTheRest) {
  const char* argv[] = {"flashdeck", "-platform", "offscreen", "--settings", "/a.ini",
                        "--password-stdin", "--package", "/p.bin", "--run", "--update-on-login"};
  FlashdeckCommandLine line = FlashdeckCommandLine::parse(10, argv);
  EXPECT_TRUE(line.ok);
  EXPECT_EQ(line.settingsPath, "/a.ini");
  EXPECT_TRUE(line.passwordFromStdin);
  EXPECT_EQ(line.packagePath, "/p.bin");
  EXPECT_TRUE(line.runServer);
  EXPECT_TRUE(line.updateOnLogin);
  EXPECT_FALSE(line.setPassword);

  const char* setPassword[] = {"flashdeck", "--set-password"};
  EXPECT_TRUE(FlashdeckCommandLine::parse(2, setPassword).setPassword);
  const char* missing[] = {"flashdeck", "--settings"};
  FlashdeckCommandLine bad = FlashdeckCommandLine::parse(2, missing);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("--settings"), std::string::npos);
}

}  // namespace
