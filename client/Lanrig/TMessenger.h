#pragma once

#include <QString>

class QWidget;

// Where the tool's message boxes go. Windows hold a reference to one messenger; tests
// give them a recording one. GUI thread only.
class TMessenger {
 public:
  virtual ~TMessenger() = default;

  // Shows an information message and returns when the operator has read it.
  virtual void ShowMessage(QWidget* parent, const QString& text) = 0;

  // Asks an OK/Cancel question; returns true for OK.
  virtual bool Confirm(QWidget* parent, const QString& text) = 0;
};
