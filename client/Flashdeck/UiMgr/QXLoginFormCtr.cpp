/*
 * Runs the one-try password dialog. The constructor reads the record's state once to choose
 * between asking for a new password and checking one, and enter() reads it again on every press. A
 * valid record is checked by startCheck on a worker thread, whose result comes back to the GUI
 * thread through a queued call to finishCheck. Other states are refused through refuse(). Both
 * paths close with accept(), so isAccepted(), not the dialog's result, tells the caller whether
 * the password passed.
 */
#include "QXLoginFormCtr.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>

#include "FlashdeckDialogs.h"
#include "FlashdeckCommandLine.h"

namespace {

// Returns `path` as a shell word: as it is when it holds only characters no shell treats
// specially, else in single quotes.
QString shellWord(const QString& path) {
  // Static, so the pattern is compiled once. "/tmp/a b.ini" becomes '/tmp/a b.ini', and it's
  // becomes 'it'\''s': each quote ends the quoting, adds an escaped quote and reopens it.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
  if (plain.match(path).hasMatch()) return path;
  QString quoted = path;
  return '\'' + quoted.replace('\'', QStringLiteral("'\\''")) + '\'';
}

}  // namespace

QXLoginFormCtr::QXLoginFormCtr(PasswordSetting password, FlashdeckDialogs* dialogs,
                               bool offerToSet)
    : QDialog(nullptr), password_(std::move(password)), dialogs_(dialogs) {
  if (dialogs_ == nullptr) dialogs_ = ownDialogs_ = new QtFlashdeckDialogs();
  ui_.setupUi(this);
  const PasswordSetting::State state = password_.state();
  // With offerToSet false and no record, no notice shows; the first press of enter refuses with
  // the set-password command.
  settingPassword_ = offerToSet && state == PasswordSetting::State::kAbsent;
  ui_.NoticeLabel->setVisible(false);
  ui_.repeatWidget->setVisible(settingPassword_);
  if (settingPassword_) {
    showNotice(tr("No password is set for this tool yet. Choose one and type it twice."));
  } else if (state == PasswordSetting::State::kDamaged) {
    // No password can be right: there is nothing to type.
    showNotice(tr("The settings file %1 is damaged: its password record cannot be read.")
                   .arg(password_.path()));
    ui_.PassLineEdit->setEnabled(false);
  } else if (state == PasswordSetting::State::kNotRegularFile) {
    showNotice(tr("The settings file %1 is not a regular file.").arg(password_.path()));
    ui_.PassLineEdit->setEnabled(false);
  }
  connect(ui_.EnterBtn, &QPushButton::clicked, this, &QXLoginFormCtr::enter);
}

QXLoginFormCtr::~QXLoginFormCtr() {
  // Joining first means the worker no longer touches `this`; a finishCheck still queued then never
  // runs, so the cursor it would have restored is restored here.
  if (checker_.joinable()) checker_.join();
  if (checking_) QGuiApplication::restoreOverrideCursor();
  delete ownDialogs_;
}

QString QXLoginFormCtr::setPasswordCommand(const QString& settingsPath) {
  QString command = QString::fromLatin1(FlashdeckCommandLine::programName()) + " --set-password";
  // Without --settings the command would set the password of the default file.
  const QString defaultPath = QFileInfo(PasswordSetting::settingsPath()).absoluteFilePath();
  if (QFileInfo(settingsPath).absoluteFilePath() != defaultPath) {
    command += " --settings " + shellWord(settingsPath);
  }
  return command;
}

QString QXLoginFormCtr::damagedRecordText(const QString& settingsPath) {
  return tr("The settings file %1 is damaged: its password record cannot be read, so the "
            "tool does not start. The file is left as it is; only \"%2\" replaces the "
            "record.")
      .arg(settingsPath, setPasswordCommand(settingsPath));
}

QString QXLoginFormCtr::notRegularFileText(const QString& settingsPath) {
  return tr("The settings file %1 is not a regular file but a device, FIFO, socket or "
            "folder, so the tool does not start; it neither reads nor replaces it. Name a "
            "regular file with --settings FILE.")
      .arg(settingsPath);
}

void QXLoginFormCtr::showNotice(const QString& text) {
  ui_.NoticeLabel->setText(text);
  ui_.NoticeLabel->setVisible(true);
}

void QXLoginFormCtr::enter() {
  // Keeps a second worker from starting while one runs, since enter() is a public slot and can be
  // called while the button is disabled.
  if (checking_) return;
  accepted_ = false;
  if (settingPassword_) {
    setPassword();
    return;
  }
  // Read again rather than kept from the constructor, so a record written or damaged meanwhile is
  // seen.
  switch (password_.state()) {
    case PasswordSetting::State::kAbsent:
      refuse(tr("No password is set for this tool. Set one on the command line with: %1")
                 .arg(setPasswordCommand(password_.path())));
      break;
    case PasswordSetting::State::kDamaged:
      refuse(damagedRecordText(password_.path()));
      break;
    case PasswordSetting::State::kNotRegularFile:
      refuse(notRegularFileText(password_.path()));
      break;
    case PasswordSetting::State::kValid:
      startCheck();
      break;
  }
}

void QXLoginFormCtr::refuse(const QString& text) {
  clearTyped();
  dialogs_->warning(this, tr("Tips"), text);
  accept();
}

void QXLoginFormCtr::startCheck() {
  QString typed = ui_.PassLineEdit->text();
  clearTyped();
  checking_ = true;
  ui_.EnterBtn->setEnabled(false);
  ui_.PassLineEdit->setEnabled(false);
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  // A joinable std::thread must be joined before a new one is assigned to it, or the assignment
  // calls std::terminate.
  if (checker_.joinable()) checker_.join();  // an earlier check, long finished
  // The destructor joins this thread before the dialog goes, so `this` outlives it; a
  // result posted to a dialog that is gone is dropped with the dialog.
  checker_ = std::thread([this, password = password_, typed = std::move(typed)] {
    const bool matched = password.matches(typed);
    QMetaObject::invokeMethod(
        this, [this, matched] { finishCheck(matched); }, Qt::QueuedConnection);
  });
}

void QXLoginFormCtr::finishCheck(bool matched) {
  checking_ = false;
  // Pairs with the setOverrideCursor in startCheck; checking_ being false tells the destructor not
  // to restore it a second time.
  QGuiApplication::restoreOverrideCursor();
  ui_.EnterBtn->setEnabled(true);
  ui_.PassLineEdit->setEnabled(true);
  // Closed while the check ran: the try is over.
  if (!isVisible()) return;
  if (matched) {
    accepted_ = true;
  } else {
    dialogs_->warning(this, tr("Tips"), tr("password erre!"));
  }
  accept();
}

void QXLoginFormCtr::setPassword() {
  const QString first = ui_.PassLineEdit->text();
  const QString second = ui_.RepeatLineEdit->text();
  // Cleared before the checks, so after any warning the operator types both entries again.
  clearTyped();
  if (first.isEmpty()) {
    dialogs_->warning(this, tr("Tips"), tr("An empty password is not allowed."));
  } else if (first != second) {
    dialogs_->warning(this, tr("Tips"), tr("The two entries differ."));
  } else if (!password_.store(first)) {
    dialogs_->warning(this, tr("Tips"),
                      tr("Cannot write the settings file %1.").arg(password_.path()));
  } else {
    accepted_ = true;
    accept();
  }
}

void QXLoginFormCtr::clearTyped() {
  // The typed text is not needed any more.
  ui_.PassLineEdit->clear();
  ui_.RepeatLineEdit->clear();
}
