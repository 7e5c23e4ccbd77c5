/*
 * Maps each operator dialog to Qt's static file dialog or message box, each of which waits for the
 * operator's answer.
 */
#include "QtOperatorDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

QString QtOperatorDialogs::openFileName(QWidget* parent, const QString& caption) {
  return QFileDialog::getOpenFileName(parent, caption);
}

QString QtOperatorDialogs::saveFileName(QWidget* parent, const QString& caption) {
  return QFileDialog::getSaveFileName(parent, caption);
}

void QtOperatorDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}
