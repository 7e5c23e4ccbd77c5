/*
 * Test helper that watches one settings dialog through an event filter; each show bumps `shown`,
 * and the dialog still shows normally because the filter returns false.
 */
#pragma once

#include <QEvent>
#include <QObject>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "TFormOptions.h"

// Runs `onShow` and then presses 确认 each time the settings dialog opens.
class AutoConfirm : public QObject {
 public:
  AutoConfirm(TFormOptions* dialog, std::function<void(TFormOptions*)> onShow)
      : dialog_(dialog), onShow_(std::move(onShow)) {
    dialog_->installEventFilter(this);
  }
  int shown = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == dialog_ && event->type() == QEvent::Show) {
      ++shown;
      // A zero-delay timer runs the callback and the click after the show has finished, not inside
      // it.
      QTimer::singleShot(0, dialog_, [this] {
        onShow_(dialog_);
        dialog_->findChild<QPushButton*>("Button1")->click();
      });
    }
    return false;
  }

 private:
  TFormOptions* dialog_;
  std::function<void(TFormOptions*)> onShow_;
};
