#pragma once

#include <QString>
#include <QStringList>

#include "TMessenger.h"

// Records the message boxes instead of showing them; questions get a set answer.
class RecordingMessenger : public TMessenger {
 public:
  void ShowMessage(QWidget*, const QString& text) override { messages << text; }
  bool Confirm(QWidget*, const QString& text) override {
    questions << text;
    return confirmAnswer;
  }

  QStringList messages;
  QStringList questions;
  bool confirmAnswer = true;
};
