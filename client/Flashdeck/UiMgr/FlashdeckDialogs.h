#pragma once

#include <QString>

class QWidget;

// The file dialog and message boxes the update tool shows its operator; tests put scripted
// answers in their place. GUI thread only.
class FlashdeckDialogs {
 public:
  virtual ~FlashdeckDialogs() = default;

  // Returns the chosen existing file, or an empty text when cancelled.
  virtual QString openFileName(QWidget* parent, const QString& caption, const QString& directory,
                               const QString& filter) = 0;
  // Shows a warning with one OK button and waits until it is closed.
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The operator's dialogs as Qt's standard file dialog and message boxes.
class QtFlashdeckDialogs : public FlashdeckDialogs {
 public:
  QString openFileName(QWidget* parent, const QString& caption, const QString& directory,
                       const QString& filter) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
};

// For runs without an operator: no file is chosen, and warnings go to standard error.
class StderrFlashdeckDialogs : public FlashdeckDialogs {
 public:
  QString openFileName(QWidget* parent, const QString& caption, const QString& directory,
                       const QString& filter) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
};
