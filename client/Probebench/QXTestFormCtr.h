#pragma once

#include <QByteArray>
#include <QColor>
#include <QDialog>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "RecursiveLock.h"

class QListWidgetItem;
class QXTestControl;
class Ui_TestForm;

// The test tool's dialog: finds a terminal, switches it into test mode and plays the loaded
// script to it line by line with a delay, colouring each line by its outcome and logging
// every reply. The operator can also switch a typed-in terminal into or out of test mode.
//
// Owns its form and its test-run thread; uses the client, which must outlive it. Widgets
// and slots belong to the GUI thread. The test-run thread reads the script lines from a
// copy guarded by a mutex and reaches the widgets only through queued signals; the
// client's reply callback runs on the scheduler thread and logs the same way. Closing the
// dialog ends the client's waiting requests for good and joins the test-run thread.
class QXTestFormCtr : public QDialog {
  Q_OBJECT

 public:
  // Asks the operator for a script file; an empty path means cancelled.
  using ScriptChooser = std::function<QString(QWidget* parent)>;

  static constexpr uint32_t kDefaultDelayMs = 10;

  explicit QXTestFormCtr(QXTestControl* client, QWidget* parent = nullptr);
  QXTestFormCtr(const QXTestFormCtr&) = delete;
  QXTestFormCtr& operator=(const QXTestFormCtr&) = delete;
  ~QXTestFormCtr() override;

  // Adds a line to the log, from any thread.
  void log(const QString& text);
  void logBlankLine();

  // Returns the delay between script lines for the text of the delay field: an unsigned
  // decimal number of 10 up to 2147483647, else 10.
  static uint32_t parseDelay(const QString& text);

  void setScriptChooser(ScriptChooser chooser) { chooser_ = std::move(chooser); }
  // Returns true while a test run's thread exists (GUI thread).
  bool isTestRunning() const { return runner_.joinable(); }

 signals:
  void updateSignal(const QString& text);
  void updateScrollSignal(int generation, int row);
  void updateColorSignal(int generation, int row, const QColor& color);
  void runFinishedSignal();

 public slots:
  void loadScript();
  void testTerminal();
  void updateList(const QString& text);
  void updateScroll(int generation, int row);
  void enterTest();
  void exitTest();

 private slots:
  void updateColor(int generation, int row, const QColor& color);
  void runFinished();

 private:
  static void uiCallback(void* context, const char* text);

  void startRun();
  void requestStop();
  // Test-run thread.
  void runTest();
  // Sleeps for the delay. Returns false when a stop was requested.
  bool sleepDelay();
  void colorLine(int generation, int row, Qt::GlobalColor color);
  // Copies script line `row` and the script's generation. Returns false past the end.
  bool scriptLine(int row, QByteArray* line, int* generation);
  // The script item `row` of `generation`, or null when the script has changed since.
  QListWidgetItem* scriptItem(int generation, int row) const;

  QXTestControl* const client_;
  std::atomic<uint32_t> delayMs_{kDefaultDelayMs};
  std::atomic<bool> stop_{false};
  RecursiveLock signalLock_;  // held around every emission from other threads
  std::unique_ptr<Ui_TestForm> ui_;

  std::thread runner_;            // GUI thread
  bool restartPending_ = false;   // GUI thread: start again once the running test ends

  mutable std::mutex scriptMutex_;
  std::vector<QByteArray> script_;  // guarded by scriptMutex_: the script's bytes as read
  int generation_ = 0;              // guarded by scriptMutex_: bumped by every load

  std::mutex sleepMutex_;  // pairs with stop_ for the delay's wake-up
  std::condition_variable sleepWake_;

  ScriptChooser chooser_;
};
