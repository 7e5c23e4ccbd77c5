#include "QXLoginFormCtr.h"

#include "FlashdeckDialogs.h"

QXLoginFormCtr::QXLoginFormCtr(PasswordSetting password, FlashdeckDialogs* dialogs,
                               bool offerToSet)
    : QDialog(nullptr), password_(std::move(password)), dialogs_(dialogs) {
  if (dialogs_ == nullptr) dialogs_ = ownDialogs_ = new QtFlashdeckDialogs();
  ui_.setupUi(this);
  settingPassword_ = offerToSet && !password_.isSet();
  ui_.NoticeLabel->setVisible(settingPassword_);
  ui_.repeatWidget->setVisible(settingPassword_);
  if (settingPassword_) {
    ui_.NoticeLabel->setText(
        tr("No password is set for this tool yet. Choose one and type it twice."));
  }
  connect(ui_.EnterBtn, &QPushButton::clicked, this, &QXLoginFormCtr::enter);
}

QXLoginFormCtr::~QXLoginFormCtr() { delete ownDialogs_; }

void QXLoginFormCtr::enter() {
  accepted_ = false;
  if (settingPassword_) {
    setPassword();
    return;
  }
  if (!password_.isSet()) {
#if MERVANE_TALK_BUILD
    dialogs_->warning(this, tr("Tips"),
                      tr("No password is set for this tool. Set one on the command line "
                         "with: flashdeck-talk --set-password"));
#else
    dialogs_->warning(this, tr("Tips"),
                      tr("No password is set for this tool. Set one on the command line "
                         "with: flashdeck --set-password"));
#endif
  } else if (password_.matches(ui_.PassLineEdit->text())) {
    accepted_ = true;
  } else {
    dialogs_->warning(this, tr("Tips"), tr("password erre!"));
  }
  clearTyped();
  accept();
}

void QXLoginFormCtr::setPassword() {
  const QString first = ui_.PassLineEdit->text();
  const QString second = ui_.RepeatLineEdit->text();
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
