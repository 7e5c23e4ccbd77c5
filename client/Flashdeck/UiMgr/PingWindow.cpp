/*
 * Opens one ping window per call to start(): the arguments come from pingArguments, and the
 * process is started and awaited here. From then on each readyRead appends decoded output, until
 * closing the window deletes it and the destructor kills a ping that still runs.
 */
#include "PingWindow.h"

#include <QTextCursor>
#include <QStringList>

#include <string>
#include <vector>

#include "Ping.h"

PingWindow* PingWindow::start(const char* address, int count, QWidget* parent,
                              const QString& program, QString* startError) {
  std::vector<std::string> arguments;
  // A refused address or count returns before any window exists, leaving `*startError` untouched.
  if (!pingArguments(address, count, &arguments)) return nullptr;
  QStringList argv;
  for (const std::string& argument : arguments) argv << QString::fromStdString(argument);

  auto* window = new PingWindow(parent);
  window->setWindowTitle(tr("Ping %1").arg(QString::fromLatin1(address)));
  window->process_.start(program, argv);
  // Blocks the caller for up to kStartTimeoutMs; on failure the window was never shown, and its
  // destructor finds the process not running.
  if (!window->process_.waitForStarted(kStartTimeoutMs)) {
    if (startError != nullptr) *startError = window->process_.errorString();
    delete window;
    return nullptr;
  }
  window->ui_.outputEdit->insertPlainText(
      tr("新进程的进程ID号：%1").arg(window->process_.processId()) + '\n');
  window->show();
  return window;
}

PingWindow::PingWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  ui_.setupUi(this);
  setAttribute(Qt::WA_DeleteOnClose);
  // Closing the main window ends the tool even while ping windows are open.
  setAttribute(Qt::WA_QuitOnClose, false);
  // Merged channels let ping's error text show in the same view as its replies.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  connect(&process_, &QProcess::readyRead, this, &PingWindow::appendOutput);
  connect(ui_.buttonBox, &QDialogButtonBox::rejected, this, &QWidget::close);
}

PingWindow::~PingWindow() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    // Waits so the killed process is reaped before the QProcess is destroyed with the window.
    process_.waitForFinished(kStopTimeoutMs);
  }
}

QString PingWindow::output() const { return ui_.outputEdit->toPlainText(); }

void PingWindow::appendOutput() {
  ui_.outputEdit->moveCursor(QTextCursor::End);
  ui_.outputEdit->insertPlainText(decoder_.decode(process_.readAll()));
}
