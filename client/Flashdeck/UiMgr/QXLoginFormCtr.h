#pragma once

#include <QDialog>

#include <thread>

#include "PasswordSetting.h"
#include "ui_LoginForm.h"

class FlashdeckDialogs;

// The modal password dialog shown before anything else starts. One try: the right
// password sets the accepted flag, anything else shows a warning; either way the dialog
// closes. Without a stored password the dialog asks for a new one, typed twice, and stores
// it as --set-password does; a dialog that may not offer that refuses every try with a
// message saying how to set one. A damaged password record, or a settings path that is not
// a regular file, is refused with a message naming the file, which is left as it is. The
// typed text is never logged or kept. GUI thread; the typed password is checked on a
// thread of its own, under a busy cursor, so that a record of many iterations does not
// freeze the dialog.
class QXLoginFormCtr : public QDialog {
  Q_OBJECT

 public:
  // `dialogs` shows the warnings (null: Qt's message boxes) and outlives the dialog.
  // `offerToSet`: ask for a new password when none is set.
  explicit QXLoginFormCtr(PasswordSetting password, FlashdeckDialogs* dialogs = nullptr,
                          bool offerToSet = true);
  QXLoginFormCtr(const QXLoginFormCtr&) = delete;
  QXLoginFormCtr& operator=(const QXLoginFormCtr&) = delete;
  // Waits for a check that is still running.
  ~QXLoginFormCtr() override;

  // Returns the command that sets the password of `settingsPath`, as the operator would
  // type it: with --settings unless it is the default file.
  static QString setPasswordCommand(const QString& settingsPath);
  // Returns the message that refuses the damaged password record in `settingsPath`.
  static QString damagedRecordText(const QString& settingsPath);
  // Returns the message that refuses a `settingsPath` that is not a regular file.
  static QString notRegularFileText(const QString& settingsPath);

  // Returns true when the typed password matched or a new one was stored.
  bool isAccepted() const { return accepted_; }
  // Returns true while the dialog asks for a new password.
  bool isSettingPassword() const { return settingPassword_; }

  // The form's widgets, for tests and for typing a password given on standard input.
  QLineEdit* passwordEdit() const { return ui_.PassLineEdit; }
  QLineEdit* repeatEdit() const { return ui_.RepeatLineEdit; }
  QLabel* noticeLabel() const { return ui_.NoticeLabel; }
  QPushButton* enterButton() const { return ui_.EnterBtn; }

 public slots:
  // Starts the check of the typed text against the password setting, which warns when it
  // differs and closes; or stores a new password and closes, or warns why not and lets
  // the operator retry; or refuses a missing or damaged record and closes.
  void enter();

 private:
  void showNotice(const QString& text);
  void setPassword();
  // Refuses the try with `text` and closes.
  void refuse(const QString& text);
  void startCheck();
  void finishCheck(bool matched);
  void clearTyped();

  PasswordSetting password_;
  FlashdeckDialogs* dialogs_;
  FlashdeckDialogs* ownDialogs_ = nullptr;
  bool accepted_ = false;
  bool settingPassword_ = false;
  bool checking_ = false;
  std::thread checker_;
  Ui::LoginForm ui_;
};
