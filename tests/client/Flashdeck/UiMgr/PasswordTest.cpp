// The password setting, the password dialog, the no-echo prompt and the command line.
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FlashdeckCommandLine.h"
#include "PasswordPrompt.h"
#include "PasswordSetting.h"
#include "QXLoginFormCtr.h"
#include "ToolTranslation.h"
#include "client/Flashdeck/SettingsFiles.h"
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "support/TempDir.h"

// Qt's font set-up keeps allocations for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Few iterations keep the tests quick; the tool uses the default.
constexpr int kQuick = PasswordSetting::kMinIterations;
// How long a dialog may take to close after a try, however loaded the machine.
constexpr int kGiveUpMs = 120000;
// How long a shown dialog may take to become the active window.
constexpr int kActivationMs = 30000;
// How the warning tells the operator to set the password of this build's tool.
constexpr const char* kSetPasswordCommand =
    MERVANE_TALK_BUILD ? "flashdeck-talk --set-password" : "flashdeck --set-password";

// Password records the tool cannot have written.
const char* const kDamagedRecords[] = {
    "abcdef",
    "",
    // Iteration counts out of bounds: too weak, or minutes of work.
    "pbkdf2-sha256$99999$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$10000001$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$2000000000$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$99999999999$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$-600000$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$1000$c2FsdHNhbHQ=",
    "pbkdf2-sha256$10$c2FsdHNhbHQ=$AAAA",
    "md5$1000$c2FsdHNhbHQ=$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$600000$!!!$AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",
    "pbkdf2-sha256$600000$c2FsdHNhbHQ=$AAAA"};

// Each test gets a fresh temporary directory, so its settings file starts out missing; the
// QApplication is made once for the suite.
class PasswordTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "flashdeck_password_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }

  // The file itself is not created until something writes to it.
  QString path() const { return QString::fromStdString(dir_.file("flashdeck.ini")); }
  // Puts `record` in the settings file as the password record.
  void writeRecord(const char* record) const {
    // QSettings writes its changes when it is destroyed at the end of this function, so the record
    // is on disk as soon as this returns.
    QSettings settings(path(), QSettings::IniFormat);
    settings.setValue("password", record);
  }

  // Runs the dialog; one that does not close after a try is closed after kGiveUpMs and
  // fails the test.
  static void execOrGiveUp(QXLoginFormCtr& dialog) {
    // A single-shot guard timer that rejects the dialog ends exec() even when the dialog never
    // closes by itself, and the flag it sets turns that hang into a test failure.
    bool gaveUp = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &dialog, [&] {
      gaveUp = true;
      dialog.reject();
    });
    guard.start(kGiveUpMs);
    dialog.exec();
    EXPECT_FALSE(gaveUp) << "the dialog stayed open";
  }

  // Runs the dialog with `typed` entered and the button pressed; returns its flag.
  bool tryPassword(const PasswordSetting& setting, const QString& typed,
                   bool offerToSet = true) {
    // The click is queued with a zero delay, so it runs inside exec()'s event loop once the dialog
    // is up; after the try the password field must be empty.
    QXLoginFormCtr dialog(setting, &dialogs_, offerToSet);
    dialog.passwordEdit()->setText(typed);
    QTimer::singleShot(0, dialog.enterButton(), &QPushButton::click);
    execOrGiveUp(dialog);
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
  // The record names its iteration count, here kQuick, written as 100000, and never holds the
  // typed text.
  EXPECT_NE(text.find("pbkdf2-sha256$100000$"), std::string::npos);
  // The file is readable by its owner only.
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
  // Only the exact text matches; case, length and a leading space all count.
  for (const Case& c : cases) EXPECT_EQ(setting.matches(c.typed), c.matches) << c.typed;
  // An empty password and iteration counts just outside the bounds are refused, and a refused
  // store leaves the earlier record matching.
  EXPECT_FALSE(setting.store("", kQuick));
  EXPECT_FALSE(setting.store("other", PasswordSetting::kMinIterations - 1));
  EXPECT_FALSE(setting.store("other", PasswordSetting::kMaxIterations + 1));
  EXPECT_TRUE(setting.matches("abcdef"));
}

TEST_F(PasswordTest, MalformedRecordsAreDamagedNotMissing) {
  // Each record is written in turn over the same key, and a new setting reads it.
  for (const char* record : kDamagedRecords) {
    writeRecord(record);
    PasswordSetting setting(path());
    EXPECT_EQ(setting.state(), PasswordSetting::State::kDamaged) << record;
    EXPECT_FALSE(setting.isSet()) << record;
    EXPECT_FALSE(setting.matches("abcdef")) << record;
  }
}

TEST_F(PasswordTest, OnlyAFileWithoutAPasswordKeyHasNoRecord) {
  // Neither a missing file nor a file holding only other keys counts as a record.
  EXPECT_EQ(PasswordSetting(path()).state(), PasswordSetting::State::kAbsent);
  {
    QSettings settings(path(), QSettings::IniFormat);
    settings.setValue("other", "value");
  }
  EXPECT_EQ(PasswordSetting(path()).state(), PasswordSetting::State::kAbsent);
  ASSERT_TRUE(PasswordSetting(path()).store("abcdef", kQuick));
  EXPECT_EQ(PasswordSetting(path()).state(), PasswordSetting::State::kValid);
  // A file that exists but cannot be read may hold a record all the same.
  ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::Permissions()));
  // Root can open the file anyway, and then there is nothing to check.
  if (!QFile(path()).open(QIODevice::ReadOnly)) {  // root reads it anyway
    EXPECT_EQ(PasswordSetting(path()).state(), PasswordSetting::State::kDamaged);
  }
  // Permissions are restored so the following steps and the directory clean-up can reach the file.
  QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner);
  // Nor is a file in a folder that cannot be searched taken for a missing one.
  const QString folder = QString::fromStdString(dir_.path());
  // With no search permission on the folder, the file inside cannot even be looked up.
  ASSERT_TRUE(QFile::setPermissions(folder, QFileDevice::Permissions()));
  if (!QFile(path()).open(QIODevice::ReadOnly)) {
    EXPECT_EQ(PasswordSetting(path()).state(), PasswordSetting::State::kDamaged);
  }
  QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(PasswordTest, SettingsPathComesFromOptionThenEnvironment) {
  // An explicit path wins; without one the FLASHDECK_SETTINGS variable is used, and without that a
  // default path under Mervane.
  EXPECT_EQ(PasswordSetting::settingsPath("/x/given.ini"), "/x/given.ini");
  setenv("FLASHDECK_SETTINGS", "/y/env.ini", 1);
  EXPECT_EQ(PasswordSetting::settingsPath(), "/y/env.ini");
  EXPECT_EQ(PasswordSetting::settingsPath("/x/given.ini"), "/x/given.ini");
  unsetenv("FLASHDECK_SETTINGS");
  EXPECT_TRUE(PasswordSetting::settingsPath().endsWith(
      MERVANE_TALK_BUILD ? "/Mervane/flashdeck-talk.ini" : "/Mervane/flashdeck.ini"));
}

TEST_F(PasswordTest, TheSetPasswordCommandNamesAFileThatIsNotTheDefault) {
  const QString program = MERVANE_TALK_BUILD ? "flashdeck-talk" : "flashdeck";
  struct Case {
    QString path;
    QString command;
  };
  // --settings is added only when the path is not the default; a path with spaces or quotes is put
  // in single quotes, each quote inside becoming '\''; a plain relative path is left as it is.
  const Case cases[] = {
      {PasswordSetting::settingsPath(), program + " --set-password"},
      {path(), program + " --set-password --settings " + path()},
      {"given.ini", program + " --set-password --settings given.ini"},
      {"/my settings/it's.ini", program + " --set-password --settings '/my settings/it'\\''s.ini'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QXLoginFormCtr::setPasswordCommand(c.path), c.command) << c.path.toStdString();
  }
  // The default is what the tool would use without --settings.
  setenv("FLASHDECK_SETTINGS", path().toLocal8Bit().constData(), 1);
  EXPECT_EQ(QXLoginFormCtr::setPasswordCommand(path()), program + " --set-password");
  unsetenv("FLASHDECK_SETTINGS");
}

// A device, FIFO, socket or folder is never read nor replaced, and the dialog says so; a
// link to a regular file is followed, and a store through it keeps the link.
TEST_F(PasswordTest, OnlyARegularFileOrALinkToOneIsUsed) {
  for (const SpecialSettingsPath& special : specialSettingsPaths()) {
    // Kinds of node that need root to be made are skipped for other users.
    if (special.needsRoot && geteuid() != 0) continue;
    SCOPED_TRACE(special.name);
    const std::string file = dir_.file(std::string(special.name) + ".ini");
    ASSERT_TRUE(special.make(file));
    // The node is described before and compared after, to show that nothing read or replaced it.
    const std::string node = describeNode(file);
    PasswordSetting setting(QString::fromStdString(file));
    EXPECT_EQ(setting.state(), PasswordSetting::State::kNotRegularFile);
    EXPECT_FALSE(setting.store("Owner1", kQuick));
    dialogs_.warnings.clear();
    {
      QXLoginFormCtr dialog(setting, &dialogs_);
      EXPECT_FALSE(dialog.isSettingPassword());
      EXPECT_FALSE(dialog.passwordEdit()->isEnabled());
      EXPECT_TRUE(dialog.noticeLabel()->text().contains(QString::fromStdString(file) +
                                                        " is not a regular file"));
    }
    // With offerToSet false the dialog cannot switch to setting a password; it refuses the try
    // with one warning naming the file.
    EXPECT_FALSE(tryPassword(setting, "Owner1", false));
    ASSERT_EQ(dialogs_.warnings.size(), 1);
    EXPECT_TRUE(dialogs_.warnings[0].contains(QString::fromStdString(file)));
    EXPECT_EQ(describeNode(file), node);
  }

  const std::string link = dir_.file("link.ini");
  const std::string target = dir_.file("target.ini");
  // The link points to a target that does not exist yet; each pass of the loop below writes its
  // content first.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  PasswordSetting setting(QString::fromStdString(link));
  for (const char* content : {kValidSettingsText.c_str(), "damaged\n"}) {
    SCOPED_TRACE(content);
    dir_.write("target.ini", content);
    // A read through the link sees the target's content: only the valid text matches the known
    // password.
    EXPECT_EQ(setting.matches(kSettingsPassword), content == kValidSettingsText);
    ASSERT_TRUE(setting.store("Owner1", kQuick));
    // A store through the link writes the target and leaves the link itself in place.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(PasswordSetting(QString::fromStdString(target)).matches("Owner1"));
  }
}

// Keys alone fill the first-start form: Tab goes from the password to its confirmation and
// on to the button, Shift+Tab back, and Enter stores what was typed twice.
TEST_F(PasswordTest, TheKeyboardAloneSetsTheFirstPassword) {
  PasswordSetting setting(path());
  QXLoginFormCtr dialog(setting, &dialogs_);
  // With no record the dialog opens in the mode that sets a first password.
  ASSERT_TRUE(dialog.isSettingPassword());
  std::vector<QWidget*> forward;
  std::vector<QWidget*> backward;
  // Queued with a zero delay, so the keys are typed inside exec() while the dialog is shown.
  QTimer::singleShot(0, &dialog, [&] {
    // Keys reach the focus of the active window only.
    if (!QTest::qWaitForWindowActive(&dialog, kActivationMs)) return dialog.reject();
    auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
      QTest::keyClick(QApplication::focusWidget(), key, modifiers);
      return QApplication::focusWidget();
    };
    // The elements of a braced list are evaluated left to right, so the focus is recorded before
    // the first Tab and then after each one.
    forward = {QApplication::focusWidget(), press(Qt::Key_Tab), press(Qt::Key_Tab)};
    backward = {press(Qt::Key_Backtab, Qt::ShiftModifier),
                press(Qt::Key_Backtab, Qt::ShiftModifier)};
    QTest::keyClicks(QApplication::focusWidget(), "Keys1");
    press(Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), "Keys1");
    // Return presses the button, which stores the password typed twice.
    press(Qt::Key_Return);
  });
  execOrGiveUp(dialog);
  QWidget* password = dialog.passwordEdit();
  QWidget* repeat = dialog.repeatEdit();
  EXPECT_EQ(forward, (std::vector<QWidget*>{password, repeat, dialog.enterButton()}));
  EXPECT_EQ(backward, (std::vector<QWidget*>{repeat, password}));
  EXPECT_TRUE(dialogs_.warnings.isEmpty()) << dialogs_.warnings.join("; ").toStdString();
  EXPECT_TRUE(dialog.isAccepted());
  EXPECT_TRUE(setting.matches("Keys1"));
}

TEST_F(PasswordTest, DialogFormTexts) {
  // A temporary setting is enough here, because the test only reads the form's fixed texts and
  // size.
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

  // A right password is accepted without any warning.
  EXPECT_TRUE(tryPassword(setting, "abcdef"));
  EXPECT_TRUE(dialogs_.warnings.isEmpty());

  const char* wrong[] = {"ABCDEF", "", "abcdeg"};
  for (const char* typed : wrong) {
    dialogs_.warnings.clear();
    // A wrong or empty password closes the dialog after one try with a single warning; there is no
    // second chance.
    EXPECT_FALSE(tryPassword(setting, typed)) << typed;
    EXPECT_EQ(dialogs_.warnings, QStringList{"Tips|password erre!"}) << typed;
  }
}

TEST_F(PasswordTest, ClosingTheDialogLeavesTheFlagUnset) {
  PasswordSetting setting(path());
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  QXLoginFormCtr dialog(setting, &dialogs_);
  dialog.passwordEdit()->setText("abcdef");
  // The dialog is rejected before anything is clicked, so the password typed in is never checked.
  QTimer::singleShot(0, &dialog, &QDialog::reject);
  dialog.exec();
  EXPECT_FALSE(dialog.isAccepted());
  EXPECT_TRUE(dialogs_.warnings.isEmpty());
}

TEST_F(PasswordTest, IterationBoundsAreValidRecords) {
  // Both bounds are inclusive, so records at exactly the minimum and at exactly the maximum are
  // valid.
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
  // Without a record a batch dialog cannot set one, so it refuses and names the command that does.
  EXPECT_FALSE(tryPassword(PasswordSetting(path()), "abcdef", false));
  ASSERT_EQ(dialogs_.warnings.size(), 1);
  EXPECT_TRUE(dialogs_.warnings[0].contains(kSetPasswordCommand));
}

TEST_F(PasswordTest, WithoutARecordTheDialogSetsANewPassword) {
  // No file at all, and a file holding other settings only.
  for (bool otherSettings : {false, true}) {
    SCOPED_TRACE(otherSettings);
    QFile::remove(path());
    // The second pass leaves a file with an unrelated key, which must still count as having no
    // record.
    if (otherSettings) QSettings(path(), QSettings::IniFormat).setValue("other", "value");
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
    // Runs inside exec(); the empty entry and the mismatched pair each give a warning and leave
    // the dialog open with no record stored.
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
    // Section 1 of the '$'-separated record is the iteration count: the dialog stores
    // kDefaultIterations, not the quick count used elsewhere.
    EXPECT_EQ(QSettings(path(), QSettings::IniFormat).value("password").toString().section('$', 1, 1),
              QString::number(PasswordSetting::kDefaultIterations));
  }
}

TEST_F(PasswordTest, DamagedRecordIsRefusedNamedAndLeftAsItIs) {
  for (const char* record : kDamagedRecords) {
    // Each damaged record is tried both as the desktop dialog, which may offer to set a password,
    // and as the batch one.
    for (bool offerToSet : {true, false}) {
      SCOPED_TRACE(std::string(record) + (offerToSet ? " (desktop)" : " (batch)"));
      writeRecord(record);
      // The bytes before the try, to show the damaged file is left unchanged.
      const std::vector<uint8_t> before = readBytes(dir_.file("flashdeck.ini"));
      dialogs_.warnings.clear();
      {
        QXLoginFormCtr dialog(PasswordSetting(path()), &dialogs_, offerToSet);
        EXPECT_FALSE(dialog.isSettingPassword());
        EXPECT_FALSE(dialog.repeatEdit()->isVisibleTo(&dialog));
        EXPECT_TRUE(dialog.noticeLabel()->isVisibleTo(&dialog));
        EXPECT_TRUE(dialog.noticeLabel()->text().contains(path() + " is damaged"));
      }
      // Even the desktop dialog will not replace a damaged record: the try fails with one warning
      // naming the file and the command.
      EXPECT_FALSE(tryPassword(PasswordSetting(path()), "abcdef", offerToSet));
      ASSERT_EQ(dialogs_.warnings.size(), 1);
      EXPECT_TRUE(dialogs_.warnings[0].startsWith("Tips|"));
      EXPECT_TRUE(dialogs_.warnings[0].contains("damaged")) << dialogs_.warnings[0].toStdString();
      EXPECT_TRUE(dialogs_.warnings[0].contains(path()));
      EXPECT_TRUE(dialogs_.warnings[0].contains(kSetPasswordCommand));
      EXPECT_EQ(readBytes(dir_.file("flashdeck.ini")), before);
    }
  }
}

// Whole files, not only records: each gets one answer on every read, in the dialog and at
// its button; a damaged one is named and left as it is, and only a store replaces it,
// whole.
TEST_F(PasswordTest, EachSettingsFileGetsOneAnswerOnEveryReadAndPath) {
  using State = PasswordSetting::State;
  const std::string file = dir_.file("flashdeck.ini");
  for (const SettingsFile& settingsFile : settingsFiles()) {
    SCOPED_TRACE(settingsFile.name);
    QFile::remove(path());
    // A missing file is tested by not writing one at all.
    if (settingsFile.present) dir_.write("flashdeck.ini", settingsFile.bytes);
    PasswordSetting setting(path());
    // Qt's reader reports a format error on a process's first read of a file only.
    for (int read = 0; read < 2; ++read) EXPECT_EQ(setting.state(), settingsFile.state);
    EXPECT_EQ(setting.matches(kSettingsPassword), settingsFile.state == State::kValid);

    dialogs_.warnings.clear();
    {
      QXLoginFormCtr dialog(setting, &dialogs_);
      // Only a file with no record puts the dialog into setting mode, and only a damaged one is
      // named in its notice.
      EXPECT_EQ(dialog.isSettingPassword(), settingsFile.state == State::kAbsent);
      EXPECT_EQ(dialog.noticeLabel()->text().contains(path()),
                settingsFile.state == State::kDamaged)
          << dialog.noticeLabel()->text().toStdString();
    }
    // A file with no record is skipped here, since its dialog would ask for a new password instead
    // of checking one.
    if (settingsFile.state != State::kAbsent) {
      EXPECT_EQ(tryPassword(setting, kSettingsPassword), settingsFile.state == State::kValid);
    }
    if (settingsFile.state == State::kDamaged) {
      ASSERT_EQ(dialogs_.warnings.size(), 1);
      EXPECT_TRUE(dialogs_.warnings[0].contains(path() + " is damaged"))
          << dialogs_.warnings[0].toStdString();
    }
    // Reading and trying leave the file as it was, or still missing.
    EXPECT_EQ(QFile::exists(path()), settingsFile.present);
    if (settingsFile.present) {
      const std::vector<uint8_t> after = readBytes(file);
      EXPECT_EQ(std::string(after.begin(), after.end()), settingsFile.bytes);
    }

    // A store works on every kind of file: it rewrites a damaged one whole, while a sound one
    // keeps its other settings, such as "other=1".
    ASSERT_TRUE(setting.store("Owner1", kQuick));
    EXPECT_TRUE(setting.matches("Owner1"));
    // A damaged file is replaced whole; other settings of a sound one stay.
    const std::vector<uint8_t> stored = readBytes(file);
    const std::string text(stored.begin(), stored.end());
    EXPECT_TRUE(text.find("alpha") == std::string::npos &&
                text.find("this line is not ini") == std::string::npos &&
                text.find('\0') == std::string::npos)
        << text;
    EXPECT_EQ(text.find("other=1") != std::string::npos,
              std::string(settingsFile.name) == "OtherSettingsOnly")
        << text;
    // No file with a ".new" suffix is left beside the settings file.
    EXPECT_FALSE(QFile::exists(path() + ".new"));
  }
}

TEST_F(PasswordTest, TheCheckShowsABusyCursorAndKeepsTheDialogAlive) {
  PasswordSetting setting(path());
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  QXLoginFormCtr dialog(setting, &dialogs_);
  dialog.passwordEdit()->setText("abcdef");
  bool busy = false;
  // Both zero-delay timers are queued in this order, so the check below runs straight after the
  // click.
  QTimer::singleShot(0, dialog.enterButton(), &QPushButton::click);
  // Due with the click, so it runs straight after it: it sees the check still running
  // only if the dialog goes on handling events meanwhile, whatever the check's length.
  QTimer::singleShot(0, &dialog, [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    // Busy means a wait cursor is set, the dialog is still shown, its button is disabled, and
    // nothing has been accepted yet.
    busy = cursor != nullptr && cursor->shape() == Qt::WaitCursor && dialog.isVisible() &&
           !dialog.enterButton()->isEnabled() && !dialog.isAccepted();
  });
  execOrGiveUp(dialog);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(dialog.isAccepted());
  // Once the check is done the button is enabled again and the override cursor is gone.
  EXPECT_TRUE(dialog.enterButton()->isEnabled());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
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
  // Qt's own translation is loaded too, as the OK of the message box shows.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), "确定");
  PasswordSetting setting(path());
  {
    QXLoginFormCtr dialog(setting, &dialogs_);
    EXPECT_EQ(dialog.noticeLabel()->text(), "本工具尚未设置密码。请设置新密码，并输入两次。");
    QTimer::singleShot(0, &dialog, [&] {
      // First an empty pair, then "x1" against "x2", giving the empty-password warning and then
      // the differ warning; rejecting the dialog then ends exec().
      for (const char* second : {"", "x2"}) {
        dialog.passwordEdit()->setText(second[0] == '\0' ? "" : "x1");
        dialog.repeatEdit()->setText(second);
        dialog.enterButton()->click();
      }
      dialog.reject();
    });
    dialog.exec();
  }
  // Three more tries follow: no record in batch mode, a wrong password, and a damaged record; with
  // the two above they give the five warnings below, in that order.
  EXPECT_FALSE(tryPassword(setting, "x", false));
  ASSERT_TRUE(setting.store("abcdef", kQuick));
  EXPECT_FALSE(tryPassword(setting, "wrong"));
  writeRecord(kDamagedRecords[0]);
  {
    QXLoginFormCtr dialog(setting, &dialogs_);
    EXPECT_EQ(dialog.noticeLabel()->text(),
              QString("设置文件 %1 已损坏：无法读取其中的密码记录。").arg(path()));
  }
  EXPECT_FALSE(tryPassword(setting, "abcdef"));
  const QString command = QXLoginFormCtr::setPasswordCommand(path());
  EXPECT_EQ(dialogs_.warnings,
            (QStringList{"提示|密码不能为空。", "提示|两次输入的密码不一致。",
                         QString("提示|本工具尚未设置密码。请在命令行用以下命令设置：") + command,
                         "提示|密码错误！",
                         QString("提示|设置文件 %1 已损坏：无法读取其中的密码记录，本工具不能启动。"
                                 "该文件保持原样；只有“%2”才能替换该记录。")
                             .arg(path(), command)}));
  // The translators are removed and deleted so that later tests in this process compare the
  // untranslated texts.
  for (QTranslator* translator : app_->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
}

// Feeds `input` to the prompt through a pipe (not a terminal: read plainly).
std::string prompted(const std::string& input, const PasswordSetting& setting, bool* stored) {
  // fmemopen reads from the string in place; the const_cast only satisfies its signature, since
  // the stream is opened for reading.
  FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
  char* outText = nullptr;
  size_t outSize = 0;
  // open_memstream gathers everything the prompt writes; the buffer is valid after fclose and must
  // be freed.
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
  // Two different entries are refused and the output says they differ.
  std::string said = prompted("one\ntwo\n", setting, &stored);
  EXPECT_FALSE(stored);
  EXPECT_NE(said.find("differ"), std::string::npos);
  // Two empty lines store nothing.
  said = prompted("\n\n", setting, &stored);
  EXPECT_FALSE(stored);
  // A single line with no second one before the end of input also stores nothing.
  said = prompted("only", setting, &stored);
  EXPECT_FALSE(stored);
  EXPECT_FALSE(setting.isSet());

  // A carriage return before the newline is dropped, so both lines read as "Secret" and it is
  // stored.
  said = prompted("Secret\r\nSecret\n", setting, &stored);
  EXPECT_TRUE(stored);
  EXPECT_EQ(said.find("Secret"), std::string::npos);  // never shown
  EXPECT_TRUE(setting.matches("Secret"));
}

TEST(FlashdeckCommandLineTest, ParsesItsOwnOptionsAndLeavesTheRest) {
  const char* argv[] = {"flashdeck", "-platform", "offscreen", "--settings", "/a.ini",
                        "--password-stdin", "--package", "/p.bin", "--run", "--update-on-login"};
  // The count of 10 matches the array; "-platform offscreen" is Qt's and passes through without
  // touching the result.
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
  // An option that needs a value and has none makes parsing fail with an error naming it.
  FlashdeckCommandLine bad = FlashdeckCommandLine::parse(2, missing);
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("--settings"), std::string::npos);
}

TEST(FlashdeckCommandLineTest, RefusesEveryWordThatIsNeitherOursNorQts) {
  struct Case {
    std::vector<const char*> arguments;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {{"-x"}, "unknown option -x"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"-"}, "unknown option -"},
      {{"-help"}, "unknown option -help"},
      {{"--run", "-platformx", "offscreen"}, "unknown option -platformx"},
      {{"stray"}, "unexpected argument stray"},
      {{"--settings", "a.ini", "b.ini"}, "unexpected argument b.ini"},
      {{"--package"}, "--package needs a value"},
      {{"--password-stdin", "--run"}, "--run needs --package FILE"},
      // Qt's own options, with their values, are left to Qt.
      {{"-platform", "offscreen", "-style", "fusion", "-reverse", "--run", "--package", "p"},
       nullptr},
      {{"-style=fusion", "-stylesheet", "x.qss", "-qwindowtitle", "T"}, nullptr},
      {{"-geometry", "640x480", "-title", "T", "-name", "n", "-icon", "i.png", "-visual",
        "TrueColor", "-display", ":0", "-nograb", "-dograb", "-testability"},
       nullptr},
      {{"--platform", "offscreen", "--geometry", "1x1", "-qmljsdebugger=port:1", "-session",
        "s", "-widgetcount", "-stylesheet=x.qss", "-plugin", "p", "-platformtheme", "t"},
       nullptr},
      {{"-platform"}, "-platform needs a value"},
      // Qt takes no value after '=' here, so it would take this for nothing.
      {{"-platform=offscreen"}, "unknown option -platform=offscreen"},
  };
  for (const Case& c : cases) {
    // The program name is put first, as in a real argv, before each case's words.
    std::vector<const char*> argv{"flashdeck"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    FlashdeckCommandLine line =
        FlashdeckCommandLine::parse(static_cast<int>(argv.size()), argv.data());
    SCOPED_TRACE(c.arguments.front());
    EXPECT_EQ(line.ok, c.error == nullptr);
    // An accepted line leaves the error empty.
    EXPECT_EQ(line.error, c.error != nullptr ? c.error : "");
  }
}

TEST(FlashdeckCommandLineTest, UsageExplainsEachOptionOnItsOwnLine) {
  const std::string usage = FlashdeckCommandLine::usage();
  for (const char* option : {"--settings FILE", "--set-password", "--password-stdin",
                             "--package FILE", "--run", "--update-on-login", "-h, --help"}) {
    // The option starts a line, and its explanation follows on that line.
    size_t at = usage.find(std::string("\n  ") + option);
    ASSERT_NE(at, std::string::npos) << option;
    size_t end = usage.find('\n', at + 1);
    // The line must run more than ten characters beyond the option itself, so the explanation is
    // on the same line: for "--run" the line from the newline onward must be longer than 15
    // characters.
    EXPECT_GT(end - at, std::string(option).size() + 10) << option;
  }
}

}  // namespace
