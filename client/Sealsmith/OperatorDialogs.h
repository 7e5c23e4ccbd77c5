#pragma once

#include <QString>

class QWidget;

// The file dialogs and message boxes the package tool shows to its operator; tests put
// scripted answers in their place. Used on the GUI thread only.
class OperatorDialogs {
 public:
  virtual ~OperatorDialogs() = default;

  // Returns the chosen existing file, or an empty text when cancelled.
  virtual QString openFileName(QWidget* parent, const QString& caption) = 0;
  // Returns the chosen file to write, or an empty text when cancelled.
  virtual QString saveFileName(QWidget* parent, const QString& caption) = 0;
  // Shows an information box with one OK button and waits until it is closed.
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
};
