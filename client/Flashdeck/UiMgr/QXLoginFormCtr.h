#pragma once

#include <QDialog>

#include "PasswordSetting.h"
#include "ui_LoginForm.h"

class FlashdeckDialogs;

// The modal password dialog shown before anything else starts. One try: the right
// password sets the accepted flag, anything else shows a warning; either way the dialog
// closes. Without a stored password every try is refused with a message saying how to set
// one. The typed text is never logged or kept. GUI thread only.
class QXLoginFormCtr : public QDialog {
  Q_OBJECT

 public:
  // `dialogs` shows the warnings (null: Qt's message boxes) and outlives the dialog.
  explicit QXLoginFormCtr(PasswordSetting password, FlashdeckDialogs* dialogs = nullptr);
  ~QXLoginFormCtr() override;

  // Returns true when the typed password matched.
  bool isAccepted() const { return accepted_; }

  // The form's widgets, for tests and for typing a password given on standard input.
  QLineEdit* passwordEdit() const { return ui_.PassLineEdit; }
  QPushButton* enterButton() const { return ui_.EnterBtn; }

 public slots:
  // Compares the typed text with the password setting, warns when it differs and closes.
  void enter();

 private:
  PasswordSetting password_;
  FlashdeckDialogs* dialogs_;
  FlashdeckDialogs* ownDialogs_ = nullptr;
  bool accepted_ = false;
  Ui::LoginForm ui_;
};
