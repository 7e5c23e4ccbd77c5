#include "QXLoginFormCtr.h"

#include "FlashdeckDialogs.h"

QXLoginFormCtr::QXLoginFormCtr(PasswordSetting password, FlashdeckDialogs* dialogs)
    : QDialog(nullptr), password_(std::move(password)), dialogs_(dialogs) {
  if (dialogs_ == nullptr) dialogs_ = ownDialogs_ = new QtFlashdeckDialogs();
  ui_.setupUi(this);
  connect(ui_.EnterBtn, &QPushButton::clicked, this, &QXLoginFormCtr::enter);
}

QXLoginFormCtr::~QXLoginFormCtr() { delete ownDialogs_; }

void QXLoginFormCtr::enter() {
  accepted_ = false;
  if (!password_.isSet()) {
    dialogs_->warning(this, "Tips",
                      tr("No password is set for this tool. Set one on the command line "
                         "with: flashdeck --set-password"));
  } else if (password_.matches(ui_.PassLineEdit->text())) {
    accepted_ = true;
  } else {
    dialogs_->warning(this, "Tips", "password erre!");
  }
  // The typed text is not needed any more.
  ui_.PassLineEdit->clear();
  accept();
}
