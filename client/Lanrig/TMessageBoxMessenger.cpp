#include "TMessageBoxMessenger.h"

#include <QMessageBox>

namespace {

// The texts break lines with a carriage return; Qt labels break on a line feed.
QString ForDisplay(const QString& text) {
  QString shown = text;
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}

}  // namespace

void TMessageBoxMessenger::ShowMessage(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, m_title, ForDisplay(text));
}

bool TMessageBoxMessenger::Confirm(QWidget* parent, const QString& text) {
  return QMessageBox::question(parent, m_title, ForDisplay(text),
                               QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}
