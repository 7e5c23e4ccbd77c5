#include "QXDownloadStateCtr.h"

#include <string>

#include "QXUpdateFileSource.h"
#include "UpdateTermAccess.h"

QXDownloadStateCtr::QXDownloadStateCtr(int id, QXUpdateFileSource* source)
    : id_(id), source_(source != nullptr ? source : QXUpdateFileSource::instance()) {
  ui_.setupUi(this);
#if MERVANE_TALK_BUILD
  ui_.DownBtn->setText(QCoreApplication::translate("DownloadWidget", "升级"));
#endif
  connect(ui_.DownBtn, &QPushButton::clicked, this, &QXDownloadStateCtr::beginUpdate);
}

void QXDownloadStateCtr::reset() {
  ui_.DownBtn->setEnabled(true);
  ui_.progressBar->setValue(0);
}

void QXDownloadStateCtr::setDisabled(bool disabled) { ui_.DownBtn->setDisabled(disabled); }

void QXDownloadStateCtr::setProgress(uint32_t seek, uint32_t length) {
  if (length == 0) return;
  // The percentage as the terminals' operators know it: computed in double, kept as a
  // float, then truncated.
  float percent = static_cast<float>(seek * 1.0 / length * 100);
  if (!(percent >= 0.0f && percent < 101.0f)) return;
  int value = static_cast<int>(percent);
  if (value > ui_.progressBar->maximum()) return;
  ui_.progressBar->setValue(value);
}

void QXDownloadStateCtr::beginUpdate() {
  ui_.DownBtn->setEnabled(false);
  std::string type = source_->updateType();
  std::string version(source_->version());
  // When the terminal's session is gone nothing is sent; it logs in again to retry.
  startTermUpdate(static_cast<uint32_t>(id_), type.c_str(), version.c_str());
}
