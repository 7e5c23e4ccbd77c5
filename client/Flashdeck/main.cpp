// The process entry of the update tool: the translation and the password dialog first,
// then the broadcast core, the scheduler thread and the main window; after the event loop
// an orderly stop of the core's task threads.
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string>

#include "Flashdeck.h"
#include "FlashdeckCommandLine.h"
#include "FlashdeckDialogs.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "PasswordPrompt.h"
#include "PasswordSetting.h"
#include "QXLoginFormCtr.h"
#include "QXSchedule.h"
#include "QXUpdateFileSource.h"
#include "StopSignals.h"
#include "ToolTranslation.h"

namespace {

// The package named by --package could not be loaded.
constexpr int kPackageFailedExitCode = 3;
// The older tool starts the task runtime itself, with this many task threads.
constexpr uint32_t kTalkTaskThreads = 5;
// How long shutdown waits for the bus and event threads to finish what they are doing.
constexpr uint32_t kCoreThreadsWaitMs = 5000;

// Offers to set the password when none is set and an operator sits at a terminal; from a
// desktop the password dialog offers it instead. A damaged record is refused at the
// terminal, where a missing one would be asked for.
bool ensurePassword(const PasswordSetting& password) {
  if (!isatty(STDIN_FILENO)) return true;
  const QByteArray path = QFile::encodeName(password.path());
  switch (password.state()) {
    case PasswordSetting::State::kValid:
      return true;
    case PasswordSetting::State::kDamaged:
      std::fprintf(stderr, "%s\n",
                   QXLoginFormCtr::damagedRecordText(password.path()).toLocal8Bit().constData());
      return false;
    case PasswordSetting::State::kAbsent:
      break;
  }
  std::printf("No password is set for %s yet (settings file %s). Choose one now.\n",
              MERVANE_TALK_BUILD ? "Flashdeck-talk" : "Flashdeck", path.constData());
  return setPasswordInteractively(password, stdin, stdout);
}

// Says on standard error why the package named on the command line was not loaded.
void reportPackageFailure(const std::string& path) {
  std::fprintf(stderr, "%s: cannot load the package %s: %s\n",
               FlashdeckCommandLine::programName(), path.c_str(),
               QXUpdateFileSource::instance()->loadFailure());
}

}  // namespace

int main(int argc, char* argv[]) {
  FlashdeckCommandLine commandLine = FlashdeckCommandLine::parse(argc, argv);
  if (!commandLine.ok) {
    std::fprintf(stderr, "%s: %s\n%s", FlashdeckCommandLine::programName(),
                 commandLine.error.c_str(), FlashdeckCommandLine::usage());
    return FlashdeckCommandLine::kUsageExitCode;
  }
  if (commandLine.help) {
    std::fputs(FlashdeckCommandLine::usage(), stdout);
    return FlashdeckCommandLine::kHelpExitCode;
  }
  PasswordSetting password(
      PasswordSetting::settingsPath(QFile::decodeName(commandLine.settingsPath.c_str())));
  if (commandLine.setPassword) {
    return setPasswordInteractively(password, stdin, stdout) ? 0 : 1;
  }

  std::string typed;
  if (commandLine.passwordFromStdin) {
    if (!readHiddenLine(stdin, stderr, "", &typed)) {
      std::fprintf(stderr, "%s: no password on standard input (--password-stdin)\n",
                   FlashdeckCommandLine::programName());
      return -1;
    }
  } else if (!ensurePassword(password)) {
    return -1;
  }

  QApplication app(argc, argv);
  // Stopped by a signal, the tool ends as when its window is closed: every event loop, the
  // password dialog's included, returns and the core is stopped in order.
  StopSignals stopSignals;
  QObject::connect(&stopSignals, &StopSignals::stopRequested, &app, [] { QApplication::exit(0); });
  // Before the first dialog, so that it is translated too.
  installToolTranslations(app);
  StderrFlashdeckDialogs batchDialogs;
  FlashdeckDialogs* dialogs = commandLine.passwordFromStdin ? &batchDialogs : nullptr;

  // A run without an operator cannot type a new password twice.
  QXLoginFormCtr dialog(password, dialogs, !commandLine.passwordFromStdin);
  if (commandLine.passwordFromStdin) {
    dialog.passwordEdit()->setText(QString::fromUtf8(typed.data(), static_cast<int>(typed.size())));
    wipe(&typed);
    QTimer::singleShot(0, dialog.enterButton(), &QPushButton::click);
  }
  dialog.exec();
  if (stopSignals.received()) return 0;
  if (!dialog.isAccepted()) return -1;

#if MERVANE_TALK_BUILD
  if (startNetworkRuntime(kTalkTaskThreads, 0) != 0) return 1;
#else
  if (tlx_initSystem() != 0) return 1;
#endif
  startScheduleThread(&QXSchedule::instance());

  FlashdeckOptions options;
  options.dialogs = dialogs;
  options.updateOnLogin = commandLine.updateOnLogin;
  Flashdeck* window = new Flashdeck(options);
  int exitCode = 0;
  if (!commandLine.packagePath.empty() &&
      !window->loadPackage(QFile::decodeName(commandLine.packagePath.c_str()))) {
    reportPackageFailure(commandLine.packagePath);
    exitCode = kPackageFailedExitCode;
  } else if (!stopSignals.received()) {  // a stop seen meanwhile would be lost by exec
    if (commandLine.runServer) window->runServer();
    window->show();
    app.exec();
  }

  // No session task runs, and no record is being delivered, while the window goes away.
  stopNetworkRuntime();
  tlx_waitForCoreThreads(kCoreThreadsWaitMs);
  delete window;
  return exitCode;
}
