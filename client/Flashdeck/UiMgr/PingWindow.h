#pragma once

#include <QProcess>
#include <QStringDecoder>
#include <QWidget>

#include "ui_PingWindow.h"

// A small read-only window of the update tool that shows the system ping's output as it
// comes: the tool's own console for one press of the ping button. It owns its ping process
// and ends it when the window closes; the window deletes itself on closing. GUI thread only.
class PingWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kStartTimeoutMs = 5000;
  static constexpr int kStopTimeoutMs = 2000;

  // Starts `program` (found in PATH) for `count` echo requests to `address` and shows its
  // output in a new window over `parent`. Returns the window; null for an address or count
  // that pingArguments refuses, or when the program cannot be started, which then puts
  // the reason in `*startError` when given.
  static PingWindow* start(const char* address, int count, QWidget* parent,
                           const QString& program = QStringLiteral("ping"),
                           QString* startError = nullptr);

  PingWindow(const PingWindow&) = delete;
  PingWindow& operator=(const PingWindow&) = delete;
  ~PingWindow() override;

  // Returns the text shown so far.
  QString output() const;
  const QProcess& process() const { return process_; }

 private:
  explicit PingWindow(QWidget* parent);
  void appendOutput();

  QProcess process_;
  // ping writes in the locale's encoding; a character may span two reads.
  QStringDecoder decoder_{QStringDecoder::System};
  Ui::PingWindow ui_;
};
