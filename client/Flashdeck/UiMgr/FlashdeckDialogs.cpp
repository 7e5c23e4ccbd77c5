/*
 * Implements the operator's dialogs two ways: the Qt one shows the standard file dialog and a
 * modal one-button warning, the other chooses no file and prints each warning as "title: text" on
 * standard error.
 */
#include "FlashdeckDialogs.h"

#include <QFileDialog>
#include <QMessageBox>

#include <cstdio>

QString QtFlashdeckDialogs::openFileName(QWidget* parent, const QString& caption,
                                         const QString& directory, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, caption, directory, filter);
}

void QtFlashdeckDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text, QMessageBox::Ok);
}

QString StderrFlashdeckDialogs::openFileName(QWidget*, const QString&, const QString&,
                                             const QString&) {
  return QString();
}

void StderrFlashdeckDialogs::warning(QWidget*, const QString& title, const QString& text) {
  // Both texts are converted to the locale's 8-bit encoding.
  std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(),
               text.toLocal8Bit().constData());
}
