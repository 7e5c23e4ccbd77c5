/*
 * Drives the Sealsmith window through its slots without any real dialogs. ScriptedDialogs takes
 * the place of the file and message dialogs, so each test queues the file paths to return and then
 * reads the captions and boxes that were recorded. The tests check the log text the window writes
 * at each step, check the packages it writes by opening them with PackageCodec and the public key
 * file, check that only a 1024-bit private key file is loaded, and check the failure reasons in
 * English and, when a translation is built, in Chinese. One QApplication is created on first use
 * and kept for the rest of the process.
 */
#include <unistd.h>

#include <deque>
#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTextEdit>
#include <QTranslator>

#include <gtest/gtest.h>

#include "KeyPairFiles.h"
#include "PackageCodec.h"
#include "Sealsmith.h"
#include "support/TempDir.h"

// Fontconfig keeps its font cache until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using Bytes = std::vector<uint8_t>;

// Answers the window's dialogs from a script and records its message boxes.
class ScriptedDialogs : public OperatorDialogs {
 public:
  // Each open or save call takes the front path. When the queue is empty, the call returns an
  // empty QString, which the window treats as a cancelled dialog.
  std::deque<QString> answers;
  QStringList captions;
  QStringList boxes;  // "title|text"

  QString openFileName(QWidget*, const QString& caption) override { return next(caption); }
  QString saveFileName(QWidget*, const QString& caption) override { return next(caption); }
  // Records the box instead of showing it, so no test waits on a modal window.
  void information(QWidget*, const QString& title, const QString& text) override {
    boxes << title + "|" + text;
  }

 private:
  // Records the caption even when no answer is queued, so captions holds every call in order.
  QString next(const QString& caption) {
    captions << caption;
    QString answer = answers.empty() ? QString() : answers.front();
    if (!answers.empty()) answers.pop_front();
    return answer;
  }
};

QApplication& application() {
  // Function-local statics: Qt needs argc and argv to stay valid for as long as the QApplication
  // exists.
  static int argc = 1;
  static char name[] = "sealsmith_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: Qt's keyboard device, made by the first key event, would be freed
  // after the registry it leaves at exit is gone.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

class SealsmithWindowTest : public ::testing::Test {
 protected:
  SealsmithWindowTest() {
    // A widget cannot be made before a QApplication exists, so application() runs first.
    application();
    newWindow();
  }

  // Replaces both the window and its dialogs. dialogs_ points into the object the window now owns,
  // and stays valid until the next newWindow or the end of the fixture.
  void newWindow() {
    window_ = std::make_unique<Sealsmith>();
    auto dialogs = std::make_unique<ScriptedDialogs>();
    dialogs_ = dialogs.get();
    window_->setDialogs(std::move(dialogs));
  }

  template <typename T>
  T* child(const char* name) {
    T* widget = window_->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QLineEdit* edit(const char* name) { return child<QLineEdit>(name); }
  QString log() { return child<QTextEdit>("fTxtOutput")->toPlainText(); }

  // Runs a slot and returns the log paragraphs it added.
  template <typename Slot>
  QStringList logged(Slot slot) {
    // The paragraph count is taken before the slot runs. The whole text is then split on '\n' and
    // that many leading paragraphs are dropped. For example, the opening log "请选择源文件" is one
    // block, so before is 1 and only the slot's paragraphs remain. A slot that writes nothing
    // yields an empty list, and each empty string is a blank paragraph.
    int before = child<QTextEdit>("fTxtOutput")->document()->blockCount();
    (window_.get()->*slot)();
    QStringList lines = log().split('\n');
    return lines.mid(before);
  }

  void answer(const QString& path) { dialogs_->answers.push_back(path); }
  // Returns the path of a file in the test's directory; an absolute name stays as it is.
  QString path(const std::string& name) {
    // Absolute names such as "/dev/full" or "/proc/self/mem" are passed through unchanged, so the
    // cases can point outside the temp directory.
    return QString::fromStdString(name.starts_with('/') ? name : dir_.file(name));
  }

  // Runs every failure that the operator can meet and checks the reason logged below
  // the failure line, in English or, with the translation installed, in Chinese.
  void expectFailureReasons(bool chinese);
  // Chooses key files that hold no package key and checks the reason given for each.
  void expectKeyFileReasons(bool chinese);

  // Loads a fresh private key through the key dialog.
  void loadKey() {
    // Generates the pair into the root of the test directory and loads it the way the operator
    // would, through the queued key dialog.
    ASSERT_TRUE(generateKeyPair(dir_.path()));
    answer(path("rsa_private.key"));
    window_->select_rsa_key();
    ASSERT_EQ(edit("fLeKey")->text(), path("rsa_private.key"));
  }

  // Members are destroyed in reverse order, so the window is gone before the temp directory is
  // removed.
  TempDir dir_;
  std::unique_ptr<Sealsmith> window_;
  ScriptedDialogs* dialogs_ = nullptr;
};

// The generate-key button stays hidden even after show(). The terminal-type combo holds exactly
// these seven entries, and the log starts with the prompt to choose a source file.
TEST_F(SealsmithWindowTest, StartsWithTheFormAndAHiddenKeyButton) {
  EXPECT_EQ(window_->windowTitle(), "Sealsmith");
  EXPECT_EQ(window_->size(), QSize(600, 512));
  EXPECT_TRUE(child<QPushButton>("fBtnGenKey")->isHidden());
  window_->show();
  EXPECT_FALSE(child<QPushButton>("fBtnGenKey")->isVisible());
  EXPECT_TRUE(child<QPushButton>("fBtnStartEncrypt")->isVisible());
  QComboBox* types = child<QComboBox>("fLeTerminalType");
  QStringList items;
  for (int i = 0; i < types->count(); ++i) items << types->itemText(i);
  EXPECT_EQ(items, (QStringList{"01", "IP", "PR", "MIC", "CAP", "SW", "FR"}));
  EXPECT_TRUE(child<QTextEdit>("fTxtOutput")->isReadOnly());
  EXPECT_EQ(log(), "请选择源文件");
}

TEST_F(SealsmithWindowTest, EncryptThenDecryptGivesBackTheFirmware) {
  Bytes firmware(1000);
  // i * 7 is cut to one byte, which gives varied content, so a round trip that reorders or drops
  // bytes shows up.
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 7);
  writeBytes(dir_.file("fw.bin"), firmware);

  answer(path("fw.bin"));
  // Each selection logs the chosen path, a blank line and the prompt for the next step. The
  // captions check below shows the three dialogs were opened in this order.
  EXPECT_EQ(logged(&Sealsmith::select_source_file),
            (QStringList{"当前加密文件为: " + path("fw.bin"), "", "请选择私钥文件"}));
  EXPECT_EQ(edit("fLeSource")->text(), path("fw.bin"));
  ASSERT_TRUE(generateKeyPair(dir_.path()));
  answer(path("rsa_private.key"));
  EXPECT_EQ(logged(&Sealsmith::select_rsa_key),
            (QStringList{"载入私钥OK.", "", "当前私钥文件为: " + path("rsa_private.key"), "",
                         "请选择存放文件"}));
  answer(path("fw.pkg"));
  EXPECT_EQ(logged(&Sealsmith::select_dst_file),
            (QStringList{"当前存放文件为: " + path("fw.pkg"), "", "可以开始加密"}));
  EXPECT_EQ(dialogs_->captions, (QStringList{"选择加密文件", "选择私钥文件", "选择存放文件"}));

  // The version and terminal type chosen here go into the package header and are read back from it
  // below.
  edit("fLeVersion")->setText("V2.1.0");
  child<QComboBox>("fLeTerminalType")->setCurrentText("MIC");
  EXPECT_EQ(logged(&Sealsmith::start_encrypt), (QStringList{"正在加密.", "", "加密完成。", ""}));

  // The package opens with the public key file alone.
  RsaKey publicKey = loadPublicKeyFile(dir_.path());
  UpdatePackageHeader header;
  Bytes payload;
  ASSERT_TRUE(PackageCodec(publicKey.get()).decryptFileToBuffer(&header, dir_.file("fw.pkg"), &payload));
  EXPECT_EQ(payload, firmware);
  EXPECT_EQ(header.terminalTypeText(), "MIC");
  EXPECT_EQ(header.versionText(), "V2.1.0");

  // Decryption reuses the same fields: the source becomes the package and the destination a new
  // file. Its log ends with the version and type taken from the header.
  edit("fLeSource")->setText(path("fw.pkg"));
  edit("fLeDst")->setText(path("fw.out"));
  EXPECT_EQ(logged(&Sealsmith::start_decrypt),
            (QStringList{"正在解密.", "", "解密完成。", "", "版本号：V2.1.0 终端类型： MIC"}));
  EXPECT_EQ(readBytes(dir_.file("fw.out")), firmware);
}

// With no queued answers, every dialog is cancelled. The source and destination boxes are emptied,
// the key box keeps its text, and nothing is logged.
TEST_F(SealsmithWindowTest, CancelledDialogsEmptyTheirFieldsSilently) {
  edit("fLeSource")->setText("old-source");
  edit("fLeDst")->setText("old-destination");
  edit("fLeKey")->setText("old-key");
  EXPECT_TRUE(logged(&Sealsmith::select_source_file).isEmpty());
  EXPECT_TRUE(logged(&Sealsmith::select_dst_file).isEmpty());
  EXPECT_TRUE(logged(&Sealsmith::select_rsa_key).isEmpty());
  EXPECT_EQ(edit("fLeSource")->text(), "");
  EXPECT_EQ(edit("fLeDst")->text(), "");
  EXPECT_EQ(edit("fLeKey")->text(), "old-key");
}

TEST_F(SealsmithWindowTest, EncryptChecksItsFieldsInTurn) {
  // The checks run in turn: any empty source, key or destination box gives "文件为空", then an empty
  // version, then an empty terminal type. The combo has to be made editable before its text can be
  // emptied. No output file is written on any of these refusals.
  EXPECT_EQ(logged(&Sealsmith::start_encrypt), QStringList{"文件为空"});
  edit("fLeSource")->setText("a");
  edit("fLeKey")->setText("b");
  EXPECT_EQ(logged(&Sealsmith::start_encrypt), QStringList{"文件为空"});
  edit("fLeDst")->setText(path("out.pkg"));
  EXPECT_EQ(logged(&Sealsmith::start_encrypt), QStringList{"版本号为空"});
  QComboBox* types = child<QComboBox>("fLeTerminalType");
  types->setEditable(true);
  types->setEditText("");
  edit("fLeVersion")->setText("1.0");
  EXPECT_EQ(logged(&Sealsmith::start_encrypt), QStringList{"终端类型为空"});
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out.pkg")));
}

TEST_F(SealsmithWindowTest, LongVersionIsCutToFifteenBytes) {
  loadKey();
  writeBytes(dir_.file("fw.bin"), {1, 2, 3});
  edit("fLeSource")->setText(path("fw.bin"));
  edit("fLeDst")->setText(path("fw.pkg"));
  // Twenty characters of version text keep only the first 15. The type is never chosen here, so it
  // is the combo's first entry, "01".
  edit("fLeVersion")->setText("0123456789ABCDEFGHIJ");
  window_->start_encrypt();
  UpdatePackageHeader header;
  Bytes payload;
  RsaKey publicKey = loadPublicKeyFile(dir_.path());
  ASSERT_TRUE(PackageCodec(publicKey.get()).decryptFileToBuffer(&header, dir_.file("fw.pkg"), &payload));
  EXPECT_EQ(header.versionText(), "0123456789ABCDE");
  EXPECT_EQ(header.terminalTypeText(), "01");
}

TEST_F(SealsmithWindowTest, InvalidKeyFileIsReportedAndTheOldKeyKept) {
  loadKey();
  writeBytes(dir_.file("junk.key"), Bytes(100, 0x11));
  answer(path("junk.key"));
  // A refused key file logs two lines, and the box joins the same two lines with a newline. The
  // key box keeps the path of the key loaded before.
  EXPECT_EQ(logged(&Sealsmith::select_rsa_key), (QStringList{"当前私钥文件无效", "The file is not a key."}));
  EXPECT_EQ(dialogs_->boxes, QStringList{"警告|当前私钥文件无效\nThe file is not a key."});
  EXPECT_EQ(edit("fLeKey")->text(), path("rsa_private.key"));

  // The previously loaded key still writes packages.
  writeBytes(dir_.file("fw.bin"), {4, 5, 6});
  edit("fLeSource")->setText(path("fw.bin"));
  edit("fLeDst")->setText(path("fw.pkg"));
  edit("fLeVersion")->setText("1.0");
  EXPECT_TRUE(logged(&Sealsmith::start_encrypt).contains("加密完成。"));
}

void SealsmithWindowTest::expectFailureReasons(bool chinese) {
  const Bytes firmware(1000, 0x5A);
  writeBytes(dir_.file("fw.bin"), firmware);
  ASSERT_TRUE(generateKeyPair(dir_.path()));
  RsaKey key = loadPrivateKeyFile(dir_.path());
  UpdatePackageHeader header;
  ASSERT_TRUE(PackageCodec(key.get()).encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("fw.pkg")));
  Bytes package = readBytes(dir_.file("fw.pkg"));
  // The cut package lacks its last 60 bytes. other.pkg is sealed with a second 1024-bit key, so it
  // does not open with rsa_private.key.
  writeBytes(dir_.file("cut.pkg"), Bytes(package.begin(), package.end() - 60));
  writeBytes(dir_.file("junk"), Bytes(256, 0x77));
  std::filesystem::create_directory(dir_.file("folder"));
  RsaKey otherKey = RsaKey::generate(1024, 3);
  ASSERT_TRUE(PackageCodec(otherKey.get()).encryptFileToFile(&header, dir_.file("fw.bin"), dir_.file("other.pkg")));

  struct Case {
    const char* name;
    bool encrypt;  // else decrypt
    bool keyLoaded;
    std::string source;
    std::string destination;
    QString reason;
    QString reasonZh;
  };
  const QString noKey = "No valid private key is loaded.";
  const QString noKeyZh = "未载入有效的私钥。";
  const QString wrongKey = "The file is not a package of this key.";
  const QString wrongKeyZh = "该文件不是用此密钥加密的升级包。";
  const QString diskFull = "The disk is full.";
  const QString diskFullZh = "磁盘已满。";
  const QString folder = "The source is a folder, not a file.";
  const QString folderZh = "源文件是文件夹，不是文件。";
  const Case cases[] = {
      {"encrypt without a key", true, false, "fw.bin", "out.pkg", noKey, noKeyZh},
      {"missing source", true, true, "missing.bin", "out.pkg", "The source file cannot be read.",
       "无法读取源文件。"},
      {"destination in a missing directory", true, true, "fw.bin", "no-such-dir/out.pkg",
       "The destination file cannot be created.", "无法创建目标文件。"},
      {"encrypt onto a full disk", true, true, "fw.bin", "/dev/full", diskFull, diskFullZh},
      {"encrypt a folder", true, true, "folder", "out.pkg", folder, folderZh},
      {"decrypt without a key", false, false, "fw.pkg", "fw.out", noKey, noKeyZh},
      {"package of another key", false, true, "other.pkg", "fw.out", wrongKey, wrongKeyZh},
      {"not a package", false, true, "junk", "fw.out", wrongKey, wrongKeyZh},
      {"package cut short", false, true, "cut.pkg", "fw.out", "The package is damaged or incomplete.",
       "升级包已损坏或不完整。"},
      {"decrypt onto a full disk", false, true, "fw.pkg", "/dev/full", diskFull, diskFullZh},
      {"decrypt a folder", false, true, "folder", "fw.out", folder, folderZh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh window, so no key carries over from an earlier case. The key box is
    // set to "typed" afterwards, so the outcome depends on the key actually loaded, not on the box
    // text.
    newWindow();
    if (c.keyLoaded) {
      answer(path("rsa_private.key"));
      window_->select_rsa_key();
    }
    edit("fLeSource")->setText(path(c.source));
    edit("fLeDst")->setText(path(c.destination));
    edit("fLeKey")->setText("typed");
    edit("fLeVersion")->setText("1.0");
    QString reason = chinese ? c.reasonZh : c.reason;
    if (c.encrypt) {
      // A failure logs the start line, a blank line, the failure line and then the reason, with no
      // blank line after the reason.
      EXPECT_EQ(logged(&Sealsmith::start_encrypt), (QStringList{"正在加密.", "", "加密失败.", reason}));
    } else {
      EXPECT_EQ(logged(&Sealsmith::start_decrypt), (QStringList{"正在解密.", "", "解密失败.", reason}));
    }
  }
  // None of the cases may leave an output file behind at the plain destinations.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("out.pkg")));
  EXPECT_FALSE(std::filesystem::exists(dir_.file("fw.out")));
}

TEST_F(SealsmithWindowTest, FailuresSayWhy) { expectFailureReasons(false); }

TEST_F(SealsmithWindowTest, FailureReasonsAreTranslated) {
#ifndef SEALSMITH_TRANSLATION
  GTEST_SKIP() << "the translations are not part of this build";
#else
  QTranslator translator;
  // SEALSMITH_TRANSLATION names the translation file. The translator is removed after the call, so
  // later tests see the untranslated text; a failed ASSERT inside the helper only returns from the
  // helper, so the removal still runs.
  ASSERT_TRUE(translator.load(SEALSMITH_TRANSLATION));
  QCoreApplication::installTranslator(&translator);
  expectFailureReasons(true);
  QCoreApplication::removeTranslator(&translator);
#endif
}

// Chooses each kind of file that holds no package key, in a fresh window, and checks
// the reason given below "当前私钥文件无效" in the log and in the box; the key box
// stays empty, since no key is loaded.
void SealsmithWindowTest::expectKeyFileReasons(bool chinese) {
  // Makes one pair of each size, each in its own subdirectory named after its bit count.
  for (int bits : {512, 1024, 2048}) {
    const std::string directory = dir_.file(std::to_string(bits));
    std::filesystem::create_directory(directory);
    ASSERT_TRUE(generateKeyPair(directory, bits));
  }
  writeBytes(dir_.file("junk.key"), Bytes(300, 0x30));
  writeBytes(dir_.file("empty.key"), {});
  std::filesystem::create_directory(dir_.file("folder.key"));

  struct Case {
    std::string file;
    QString reason;
    QString reasonZh;
  };
  const QString notPackageKey = "The key is not a 1024-bit RSA private key.";
  const QString notPackageKeyZh = "该密钥不是1024位RSA私钥。";
  const QString notAKey = "The file is not a key.";
  const QString notAKeyZh = "该文件不是密钥文件。";
  const QString unreadable = "The file cannot be read.";
  const QString unreadableZh = "无法读取该文件。";
  // Three groups of reasons: a parsed key of the wrong size or the public half is "not a 1024-bit
  // RSA private key"; bytes that do not parse, including an empty file, are "not a key"; a folder,
  // a missing file or an unreadable file "cannot be read".
  const Case cases[] = {
      {"512/rsa_private.key", notPackageKey, notPackageKeyZh},
      {"2048/rsa_private.key", notPackageKey, notPackageKeyZh},
      {"1024/rsa_public.key", notPackageKey, notPackageKeyZh},  // the wrong half of the pair
      {"junk.key", notAKey, notAKeyZh},
      {"empty.key", notAKey, notAKeyZh},
      {"folder.key", unreadable, unreadableZh},
      {"missing.key", unreadable, unreadableZh},
      {"/proc/self/mem", unreadable, unreadableZh},  // opens, but reading it fails even for root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A fresh window for each case means boxes holds only this case's box and the key box starts
    // empty.
    newWindow();
    answer(path(c.file));
    const QString reason = chinese ? c.reasonZh : c.reason;
    EXPECT_EQ(logged(&Sealsmith::select_rsa_key), (QStringList{"当前私钥文件无效", reason}));
    EXPECT_EQ(dialogs_->boxes, QStringList{"警告|当前私钥文件无效\n" + reason});
    EXPECT_EQ(edit("fLeKey")->text(), "");
  }
}

TEST_F(SealsmithWindowTest, RefusedKeyFilesSayWhy) { expectKeyFileReasons(false); }

TEST_F(SealsmithWindowTest, KeyFileReasonsAreTranslated) {
#ifndef SEALSMITH_TRANSLATION
  GTEST_SKIP() << "the translations are not part of this build";
#else
  QTranslator translator;
  ASSERT_TRUE(translator.load(SEALSMITH_TRANSLATION));
  QCoreApplication::installTranslator(&translator);
  expectKeyFileReasons(true);
  QCoreApplication::removeTranslator(&translator);
#endif
}

// Types the text into the widget key by key.
void typeInto(QWidget* widget, const QString& text) {
  // Sends a press and a release for each character, with key code 0 and the character as the event
  // text.
  for (QChar c : text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, 0, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(widget, &event);
    }
  }
}

// The key box shows the file of the key in use and nothing else: typing into it changes
// nothing, a refused file leaves it as it was.
TEST_F(SealsmithWindowTest, KeyBoxShowsAPathOnlyWhenAKeyIsLoaded) {
  QLineEdit* keyBox = edit("fLeKey");
  typeInto(edit("fLeVersion"), "1.0");
  ASSERT_EQ(edit("fLeVersion")->text(), "1.0");  // typing does reach an open box
  typeInto(keyBox, "/tmp/typed.key");
  EXPECT_EQ(keyBox->text(), "");
  writeBytes(dir_.file("junk.key"), Bytes(100, 0x11));
  answer(path("junk.key"));
  window_->select_rsa_key();
  EXPECT_EQ(keyBox->text(), "");

  // Once a key is loaded, typing into the key box still changes nothing, and a refused file leaves
  // the loaded path in place.
  loadKey();
  typeInto(keyBox, "x");
  EXPECT_EQ(keyBox->text(), path("rsa_private.key"));
  answer(path("junk.key"));
  window_->select_rsa_key();
  EXPECT_EQ(keyBox->text(), path("rsa_private.key"));
}

// Packages are 128-byte blocks: a key file of another size is invalid, and the key loaded
// before it stays in use.
TEST_F(SealsmithWindowTest, OnlyA1024BitKeyFileIsLoaded) {
  // The fields are set once and the cases build on each other, in this order. At 512 bits nothing
  // is loaded yet, so encryption fails for lack of a key and writes no file. At 1024 bits the key
  // loads. At 2048 bits the key is refused but the 1024-bit key stays loaded, so encryption still
  // succeeds.
  writeBytes(dir_.file("fw.bin"), {1, 2, 3});
  edit("fLeSource")->setText(path("fw.bin"));
  edit("fLeDst")->setText(path("fw.pkg"));
  edit("fLeKey")->setText("typed");
  edit("fLeVersion")->setText("1.0");
  struct Case {
    int bits;
    bool loads;
    QString encryptResult;  // the log line below the failure line, or the success line
  };
  const Case cases[] = {
      {512, false, "No valid private key is loaded."},
      {1024, true, "加密完成。"},
      {2048, false, "加密完成。"},  // still with the 1024-bit key
  };
  const QString key1024 = path("1024/rsa_private.key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::string directory = dir_.file(std::to_string(c.bits));
    std::filesystem::create_directory(directory);
    ASSERT_TRUE(generateKeyPair(directory, c.bits));
    dialogs_->boxes.clear();
    answer(path(std::to_string(c.bits) + "/rsa_private.key"));
    QStringList lines = logged(&Sealsmith::select_rsa_key);
    if (c.loads) {
      EXPECT_EQ(lines.value(0), "载入私钥OK.");
      EXPECT_TRUE(dialogs_->boxes.isEmpty());
    } else {
      const QString reason = "The key is not a 1024-bit RSA private key.";
      EXPECT_EQ(lines, (QStringList{"当前私钥文件无效", reason}));
      EXPECT_EQ(dialogs_->boxes, QStringList{"警告|当前私钥文件无效\n" + reason});
    }
    // Before 1024 bits no key has loaded, so the box still shows "typed". From then on it shows
    // the 1024-bit file, even after the 2048-bit refusal.
    EXPECT_EQ(edit("fLeKey")->text(), c.bits < 1024 ? "typed" : key1024);

    // Removing the previous package makes the exists and size checks describe this encryption
    // alone.
    std::filesystem::remove(dir_.file("fw.pkg"));
    EXPECT_TRUE(logged(&Sealsmith::start_encrypt).contains(c.encryptResult));
    if (c.encryptResult == "加密完成。") {
      // One 128-byte block that the 1024-bit pair's public half opens.
      EXPECT_EQ(std::filesystem::file_size(dir_.file("fw.pkg")), 128u);
      UpdatePackageHeader header;
      Bytes payload;
      // The package opens with the 1024-bit public half, which shows that the 2048 case still
      // sealed with the 1024-bit key.
      RsaKey publicKey = loadPublicKeyFile(dir_.file("1024"));
      EXPECT_TRUE(PackageCodec(publicKey.get()).decryptFileToBuffer(&header, dir_.file("fw.pkg"), &payload));
      EXPECT_EQ(payload, (Bytes{1, 2, 3}));
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir_.file("fw.pkg")));
    }
  }
}

TEST_F(SealsmithWindowTest, KeyPairIsGeneratedIntoTheWorkingDirectory) {
  std::filesystem::path previous = std::filesystem::current_path();
  // gen_keys writes into the current directory, so the test switches to the temp directory. It
  // switches back before any check, so later tests run in the original directory.
  std::filesystem::current_path(dir_.path());
  QStringList lines = logged(&Sealsmith::gen_keys);
  std::filesystem::current_path(previous);
  EXPECT_EQ(lines, (QStringList{"生成公私钥完成", "", "公钥:rsa_public.key", "私钥:rsa_private.key"}));
  EXPECT_FALSE(loadPrivateKeyFile(dir_.path()).isNull());
  EXPECT_FALSE(loadPublicKeyFile(dir_.path()).isNull());
}

}  // namespace
