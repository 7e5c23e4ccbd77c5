#pragma once

#include "OperatorDialogs.h"

// The operator's dialogs as Qt's standard file dialogs and message boxes.
class QtOperatorDialogs : public OperatorDialogs {
 public:
  QString openFileName(QWidget* parent, const QString& caption) override;
  QString saveFileName(QWidget* parent, const QString& caption) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
};
