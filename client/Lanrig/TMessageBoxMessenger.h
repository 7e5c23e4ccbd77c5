#pragma once

#include "TMessenger.h"

// The tool's messenger: modal message boxes titled with the tool's title, which it owns.
// GUI thread only.
class TMessageBoxMessenger : public TMessenger {
 public:
  explicit TMessageBoxMessenger(const QString& title) : m_title(title) {}
  TMessageBoxMessenger(const TMessageBoxMessenger&) = delete;
  TMessageBoxMessenger& operator=(const TMessageBoxMessenger&) = delete;

  void ShowMessage(QWidget* parent, const QString& text) override;
  bool Confirm(QWidget* parent, const QString& text) override;

 private:
  const QString m_title;
};
