/*
 * Runs the package tool's window. Buttons are wired to slots that fill three line edits with the
 * source, key and destination paths, load a private key into the codec, and then encrypt or
 * decrypt through the codec, logging each step and any failure reason. The key lives in key_ and
 * the codec only borrows it. Encryption checks the fields before touching files; decryption checks
 * only that the source is not a folder and leaves everything else to the codec's error. Paths go
 * to the codec as local file-name bytes, and header texts as local 8-bit text.
 */
#include "Sealsmith.h"

#include <algorithm>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "KeyPairFiles.h"
#include "QtOperatorDialogs.h"
#include "ui_Sealsmith.h"

namespace {

// QFile::encodeName gives the path in the local file-name encoding that the C file calls in the
// key and codec code expect.
std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Copies the text's local 8-bit bytes into a header field: at most 15 bytes, the rest
// of the field zero.
void setHeaderText(char (&field)[UpdatePackageHeader::kTextSize], const QString& text) {
  QByteArray bytes = text.toLocal8Bit();
  // The minus one keeps at least one zero at the end: a 20-byte text keeps its first 15 bytes, and
  // the 16th byte stays zero.
  size_t count = std::min<size_t>(static_cast<size_t>(bytes.size()), sizeof field - 1);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, bytes.constData(), count);
}

}  // namespace

Sealsmith::Sealsmith(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags),
      ui_(std::make_unique<Ui_SealsmithClass>()),
      dialogs_(std::make_unique<QtOperatorDialogs>()) {
  ui_->setupUi(this);
  // The key-generation button is still connected below, but operators never see it.
  ui_->fBtnGenKey->hide();
  connect(ui_->fBtnQuit, &QPushButton::clicked, qApp, &QCoreApplication::quit);
  connect(ui_->fBtnSelectSource, &QPushButton::clicked, this, &Sealsmith::select_source_file);
  connect(ui_->fBtnSelectKey, &QPushButton::clicked, this, &Sealsmith::select_rsa_key);
  connect(ui_->fBtnSelectDst, &QPushButton::clicked, this, &Sealsmith::select_dst_file);
  connect(ui_->fBtnStartEncrypt, &QPushButton::clicked, this, &Sealsmith::start_encrypt);
  connect(ui_->fBtnStartDecrypt, &QPushButton::clicked, this, &Sealsmith::start_decrypt);
  connect(ui_->fBtnGenKey, &QPushButton::clicked, this, &Sealsmith::gen_keys);
  output(tr("请选择源文件"));
}

Sealsmith::~Sealsmith() = default;

void Sealsmith::setDialogs(std::unique_ptr<OperatorDialogs> dialogs) { dialogs_ = std::move(dialogs); }

void Sealsmith::output(const QString& text) { ui_->fTxtOutput->append(text); }

void Sealsmith::select_source_file() {
  QString path = dialogs_->openFileName(this, tr("选择加密文件"));
  // Set even when cancelled, so cancelling clears an earlier source, and start_encrypt then stops
  // at its empty-field check.
  ui_->fLeSource->setText(path);
  if (path.isEmpty()) return;
  output(tr("当前加密文件为: %1\n").arg(path));
  output(tr("请选择私钥文件"));
}

void Sealsmith::select_rsa_key() {
  QString path = dialogs_->openFileName(this, tr("选择私钥文件"));
  // Unlike the source and destination choices, cancelling here keeps the earlier key, the codec's
  // setting and the key path.
  if (path.isEmpty()) return;
  KeyFileProblem problem = KeyFileProblem::kNone;
  RsaKey key = readPrivateKeyFile(localPath(path), &problem);
  if (key.isNull()) {
    // The codec keeps the key it had, and the line edit its text. The reason goes on
    // the line below.
    const QString text = tr("当前私钥文件无效") + '\n' + keyFileReason(problem);
    output(text);
    dialogs_->information(this, tr("警告"), text);
    return;
  }
  output(tr("载入私钥OK.\n"));
  // The codec borrows key_.get(), so key_ must hold the new key before setKey is called. The path
  // is shown only after a successful load.
  key_ = std::move(key);
  codec_.setKey(key_.get());
  ui_->fLeKey->setText(path);
  output(tr("当前私钥文件为: %1\n").arg(path));
  output(tr("请选择存放文件"));
}

void Sealsmith::select_dst_file() {
  QString path = dialogs_->saveFileName(this, tr("选择存放文件"));
  // As with the source, cancelling clears the earlier destination.
  ui_->fLeDst->setText(path);
  if (path.isEmpty()) return;
  output(tr("当前存放文件为: %1\n").arg(path));
  output(tr("可以开始加密"));
}

void Sealsmith::start_encrypt() {
  UpdatePackageHeader header;
  // These checks come before any file access, so nothing is written when a path, the version or
  // the terminal type is missing.
  if (ui_->fLeDst->text().isEmpty() || ui_->fLeKey->text().isEmpty() ||
      ui_->fLeSource->text().isEmpty()) {
    output(tr("文件为空"));
    return;
  }
  if (ui_->fLeVersion->text().isEmpty()) {
    output(tr("版本号为空"));
    return;
  }
  if (ui_->fLeTerminalType->currentText().isEmpty()) {
    output(tr("终端类型为空"));
    return;
  }
  output(tr("正在加密.\n"));
  if (refuseFolderSource(tr("加密失败.\n"))) return;
  // A version text such as "V1.2" fills four bytes, and the rest of the field is zero.
  setHeaderText(header.version, ui_->fLeVersion->text());
  setHeaderText(header.terminalType, ui_->fLeTerminalType->currentText());
  // Whether a key was really loaded is the codec's to decide: it fails without one.
  bool ok = codec_.encryptFileToFile(&header, localPath(ui_->fLeSource->text()),
                                     localPath(ui_->fLeDst->text()));
  // The reason goes on the line below the failure.
  output(ok ? tr("加密完成。\n") : tr("加密失败.\n") + failureReason(codec_.error()));
}

void Sealsmith::start_decrypt() {
  // Filled by the codec from the package; it is read only after decryption succeeds.
  UpdatePackageHeader header;
  output(tr("正在解密.\n"));
  if (refuseFolderSource(tr("解密失败.\n"))) return;
  // Empty paths or a missing key are not checked here; they surface as the codec's error, shown
  // through failureReason.
  if (!codec_.decryptFileToFile(&header, localPath(ui_->fLeSource->text()),
                                localPath(ui_->fLeDst->text()))) {
    output(tr("解密失败.\n") + failureReason(codec_.error()));
    return;
  }
  output(tr("解密完成。\n"));
  // The header texts are read back as local 8-bit text, the same encoding that setHeaderText
  // wrote.
  output(tr("版本号：%1 终端类型： %2")
             .arg(QString::fromLocal8Bit(header.versionText()),
                  QString::fromLocal8Bit(header.terminalTypeText())));
}

void Sealsmith::gen_keys() {
  // Writes both key files into the current directory with the default size; the loaded key and the
  // codec stay as they were.
  if (!generateKeyPair()) {
    output(tr("生成公私钥失败\n"));
    return;
  }
  output(tr("生成公私钥完成\n"));
  output(tr("公钥:%1").arg(kPublicKeyFileName));
  output(tr("私钥:%1").arg(kPrivateKeyFileName));
}

bool Sealsmith::refuseFolderSource(const QString& failureLine) {
  // A folder opens like a file, and the codec would then report its odd length instead.
  if (!QFileInfo(ui_->fLeSource->text()).isDir()) return false;
  output(failureLine + tr("The source is a folder, not a file."));
  return true;
}

QString Sealsmith::keyFileReason(KeyFileProblem problem) const {
  switch (problem) {
    case KeyFileProblem::kNone:
      // kNone gives an empty reason; select_rsa_key asks for a reason only when the key is null.
      break;
    case KeyFileProblem::kUnreadable:
      return tr("The file cannot be read.");
    case KeyFileProblem::kNotAKey:
      return tr("The file is not a key.");
    case KeyFileProblem::kNotPackageKey:
      return tr("The key is not a 1024-bit RSA private key.");
  }
  return QString();
}

QString Sealsmith::failureReason(PackageCodec::Error error) const {
  using Error = PackageCodec::Error;
  switch (error) {
    case Error::kNone:
      // kNone gives an empty reason, as does any value outside the listed errors.
      break;
    case Error::kNoKey:
      return tr("No valid private key is loaded.");
    case Error::kNotPrivateKey:
      return tr("The key cannot write packages: it is not a private key.");
    case Error::kWrongKey:
      return tr("The file is not a package of this key.");
    case Error::kCorruptPackage:
      return tr("The package is damaged or incomplete.");
    case Error::kSourceUnreadable:
      return tr("The source file cannot be read.");
    case Error::kSourceTooLarge:
      return tr("The source file is too large for a package.");
    case Error::kDestinationUnwritable:
      return tr("The destination file cannot be created.");
    case Error::kDiskFull:
      return tr("The disk is full.");
    case Error::kWriteFailed:
      return tr("Writing the destination file failed.");
  }
  return QString();
}
