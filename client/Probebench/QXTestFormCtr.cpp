/*
 * Runs the test dialog. loadScript() replaces the script copy and bumps its generation.
 * testTerminal() either starts runTest() on its own thread or asks a running run to stop and
 * restart. runTest() checks for a terminal, enters test mode and sends each line after the delay.
 * The run thread and the reply callback reach widgets only through signals emitted under
 * signalLock_. Colour and scroll signals carry the generation, so a reloaded script ignores stale
 * ones, and runFinished() on the GUI thread joins the thread.
 */
#include "QXTestFormCtr.h"

#include <QFile>
#include <QFileDialog>
#include <QListWidgetItem>

#include <chrono>
#include <climits>
#include <string_view>

#include "QXTestControl.h"
#include "ScriptFile.h"
#include "ScriptText.h"
#include "ui_TestForm.h"

namespace {

QString chooseScriptFile(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QXTestFormCtr::tr("Open Script"), ".",
                                      QXTestFormCtr::tr("Txt Files (*.txt)"));
}

}  // namespace

QXTestFormCtr::QXTestFormCtr(QXTestControl* client, QWidget* parent)
    : QDialog(parent), client_(client), ui_(std::make_unique<Ui_TestForm>()), chooser_(chooseScriptFile) {
  client_->setTextCallback(&QXTestFormCtr::uiCallback, this);
  ui_->setupUi(this);
  connect(ui_->LoadBtn, &QPushButton::clicked, this, &QXTestFormCtr::loadScript);
  connect(ui_->TestBtn, &QPushButton::clicked, this, &QXTestFormCtr::testTerminal);
  connect(this, &QXTestFormCtr::updateSignal, this, &QXTestFormCtr::updateList);
  connect(this, &QXTestFormCtr::updateScrollSignal, this, &QXTestFormCtr::updateScroll);
  connect(ui_->EnterBtn, &QPushButton::clicked, this, &QXTestFormCtr::enterTest);
  connect(ui_->ExitBtn, &QPushButton::clicked, this, &QXTestFormCtr::exitTest);
  connect(this, &QXTestFormCtr::updateColorSignal, this, &QXTestFormCtr::updateColor);
  connect(this, &QXTestFormCtr::runFinishedSignal, this, &QXTestFormCtr::runFinished);
}

QXTestFormCtr::~QXTestFormCtr() {
  // Nothing may call into this dialog once it is gone: first the scheduler thread's
  // callback (waits for a running one), then the test-run thread.
  client_->setTextCallback(nullptr, nullptr);
  // Cleared so that no restart is left pending; the stop wakes the delay and the cancel ends a
  // waiting reply, so the join returns promptly.
  restartPending_ = false;
  requestStop();
  client_->cancelRequests();
  if (runner_.joinable()) runner_.join();
}

void QXTestFormCtr::uiCallback(void* context, const char* text) {
  // Runs on the scheduler thread; the text is decoded for display and goes to the log through a
  // signal.
  if (context != nullptr) static_cast<QXTestFormCtr*>(context)->log(replyTextForDisplay(QByteArray(text)));
}

void QXTestFormCtr::log(const QString& text) {
  std::lock_guard<RecursiveLock> hold(signalLock_);
  emit updateSignal(text);
}

void QXTestFormCtr::logBlankLine() { log(QString()); }

uint32_t QXTestFormCtr::parseDelay(const QString& text) {
  bool ok = false;
  qulonglong value = text.toULongLong(&ok);
  // "5" and "abc" both give 10, "2000" gives 2000, and anything above INT_MAX gives 10.
  if (!ok || value < kDefaultDelayMs || value > static_cast<qulonglong>(INT_MAX)) return kDefaultDelayMs;
  return static_cast<uint32_t>(value);
}

void QXTestFormCtr::loadScript() {
  const QString path = chooser_(this);
  ScriptFile file;
  // A cancelled choice reads nothing, so the list and the script copy are both emptied.
  if (!path.isEmpty()) file.readLines(QFile::encodeName(path).toStdString());
  std::vector<QByteArray> lines;
  lines.reserve(file.size());
  for (const std::string& line : file) lines.emplace_back(line.data(), static_cast<qsizetype>(line.size()));
  ui_->ScriptListWidget->clear();
  // Shown decoded; the bytes themselves are what is sent.
  for (const QByteArray& line : lines) ui_->ScriptListWidget->addItem(scriptTextForDisplay(line));
  std::lock_guard<std::mutex> hold(scriptMutex_);
  script_ = std::move(lines);
  // Pending colour and scroll signals from the old script now find no item. A running test reads
  // the new lines from its next row on.
  ++generation_;
}

void QXTestFormCtr::testTerminal() {
  // Stored first, so a running test uses the new delay at its next wait.
  delayMs_.store(parseDelay(ui_->TimeLine->text()));
  if (runner_.joinable()) {
    // The running test stops after its current line; runFinished() then starts anew.
    restartPending_ = true;
    requestStop();
    return;
  }
  startRun();
}

void QXTestFormCtr::startRun() {
  for (int row = 0; row < ui_->ScriptListWidget->count(); ++row) {
    ui_->ScriptListWidget->item(row)->setForeground(QColor(Qt::black));
  }
  // Reset here because a stop request made after the last run ended may have left it set.
  stop_.store(false);
  runner_ = std::thread([this] { runTest(); });
}

void QXTestFormCtr::requestStop() {
  {
    // Set under sleepMutex_, so a waiter between checking the predicate and sleeping cannot miss
    // the notify.
    std::lock_guard<std::mutex> hold(sleepMutex_);
    stop_.store(true);
  }
  sleepWake_.notify_all();
}

void QXTestFormCtr::runFinished() {
  // The signal is the run thread's last act, so this join returns promptly.
  if (runner_.joinable()) runner_.join();
  if (restartPending_) {
    restartPending_ = false;
    startRun();
  }
}

void QXTestFormCtr::runTest() {
  log(tr("checking..."));
  logBlankLine();
  // Only a timeout counts as unreachable; any other status goes on to the next step.
  bool reachable = client_->checkTerminal() != QXTestControl::kStatusTimeout;
  if (reachable) {
    log(tr("enter test"));
    reachable = client_->enterFoundTerminal() != QXTestControl::kStatusTimeout;
  }
  if (!reachable) {
    log(tr("time over"));
  } else {
    log(tr("begining test..."));
    logBlankLine();
    QByteArray line;
    int generation = 0;
    // Every row, the first included, waits out the delay first. A stop, a wait cut short or the
    // end of the script ends the loop, checked in that order.
    for (int row = 0; !stop_.load() && sleepDelay() && scriptLine(row, &line, &generation); ++row) {
      colorLine(generation, row, Qt::blue);
      int status = client_->sendScriptLine(std::string_view(line.constData(), static_cast<size_t>(line.size())));
      // Only a missing answer marks the line; a failed send or an error answer does not.
      if (status == QXTestControl::kStatusTimeout) colorLine(generation, row, Qt::red);
      std::lock_guard<RecursiveLock> hold(signalLock_);
      emit updateScrollSignal(generation, row);
    }
  }
  stop_.store(false);
  std::lock_guard<RecursiveLock> hold(signalLock_);
  emit runFinishedSignal();
}

void QXTestFormCtr::colorLine(int generation, int row, Qt::GlobalColor color) {
  // Never held across a request: the reply callback needs this lock to log.
  std::lock_guard<RecursiveLock> hold(signalLock_);
  emit updateColorSignal(generation, row, QColor(color));
}

bool QXTestFormCtr::sleepDelay() {
  std::unique_lock<std::mutex> hold(sleepMutex_);
  // wait_for with a predicate returns the predicate's value, which is true when a stop woke it, so
  // this returns false then.
  return !sleepWake_.wait_for(hold, std::chrono::milliseconds(delayMs_.load()), [this] { return stop_.load(); });
}

bool QXTestFormCtr::scriptLine(int row, QByteArray* line, int* generation) {
  std::lock_guard<std::mutex> hold(scriptMutex_);
  if (row < 0 || static_cast<size_t>(row) >= script_.size()) return false;
  *line = script_[static_cast<size_t>(row)];
  *generation = generation_;
  return true;
}

QListWidgetItem* QXTestFormCtr::scriptItem(int generation, int row) const {
  {
    std::lock_guard<std::mutex> hold(scriptMutex_);
    if (generation != generation_) return nullptr;
  }
  // item() gives null for a row out of range, which both slots skip.
  return ui_->ScriptListWidget->item(row);
}

void QXTestFormCtr::updateList(const QString& text) {
  ui_->listWidget->addItem(text);
  ui_->listWidget->scrollToBottom();
}

void QXTestFormCtr::updateScroll(int generation, int row) {
  if (QListWidgetItem* item = scriptItem(generation, row)) ui_->ScriptListWidget->scrollToItem(item);
}

void QXTestFormCtr::updateColor(int generation, int row, const QColor& color) {
  if (QListWidgetItem* item = scriptItem(generation, row)) item->setForeground(color);
}

void QXTestFormCtr::enterTest() {
  char ip[32] = {};
  ui_->IpEdit->getIp(ip);
  // toUInt gives 0 for text that is not a number.
  uint32_t id = ui_->IdEdit->text().toUInt();
  int status = client_->setTestMode(id, ip, client_->testPort());
  log(status == QXTestControl::kStatusOk ? tr(" enter test ok") : tr(" enter test error"));
}

void QXTestFormCtr::exitTest() {
  char ip[32] = {};
  ui_->IpEdit->getIp(ip);
  uint32_t id = ui_->IdEdit->text().toUInt();
  int status = client_->setTestMode(id, ip, QXTestControl::kLeaveTestPort);
  log(status == QXTestControl::kStatusOk ? tr("exit test ok") : tr("exit test error"));
}
