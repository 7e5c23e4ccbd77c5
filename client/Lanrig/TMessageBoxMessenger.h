#pragma once

#include "TMessenger.h"

// The tool's messenger: modal message boxes titled with the application's name.
// GUI thread only.
class TMessageBoxMessenger : public TMessenger {
 public:
  TMessageBoxMessenger() = default;
  TMessageBoxMessenger(const TMessageBoxMessenger&) = delete;
  TMessageBoxMessenger& operator=(const TMessageBoxMessenger&) = delete;

  void ShowMessage(QWidget* parent, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& text) override;
};
