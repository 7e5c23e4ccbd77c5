// The process entry of the update tool: the translation and the password dialog first,
// then the broadcast core, the scheduler thread and the main window; after the event loop
// an orderly stop of the core's task threads.
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "Flashdeck.h"
#include "FlashdeckCommandLine.h"
#include "FlashdeckDialogs.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "PasswordPrompt.h"
#include "PasswordSetting.h"
#include "QXLoginFormCtr.h"
#include "QXSchedule.h"
#include "StopSignals.h"
#include "ToolDisplay.h"
#include "ToolTranslation.h"

namespace {

// The package named by --package could not be loaded.
constexpr int kPackageFailedExitCode = 3;
// The core, or the update server of --run, did not start.
constexpr int kNotStartedExitCode = 1;
// No new password was stored.
constexpr int kNoPasswordStoredExitCode = 1;
// The password, or the settings file, was refused.
constexpr int kRefusedExitCode = -1;
// The older tool starts the task runtime itself, with this many task threads.
constexpr uint32_t kTalkTaskThreads = 5;
// How long shutdown waits for the bus and event threads to finish what they are doing.
constexpr uint32_t kCoreThreadsWaitMs = 5000;
// The start that needs no window, named where a start without a display is refused.
constexpr char kScriptedStart[] = "--password-stdin --package FILE --run";

void printLine(const QString& text) {
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Asks for a new password twice on the terminal and stores its hash. Returns the exit code.
int setPassword(const PasswordSetting& password) {
  if (password.state() == PasswordSetting::State::kNotRegularFile) {
    printLine(QXLoginFormCtr::notRegularFileText(password.path()));
    return kNoPasswordStoredExitCode;
  }
  return setPasswordInteractively(password, stdin, stdout) ? 0 : kNoPasswordStoredExitCode;
}

// Offers to set the password when none is set and an operator sits at a terminal; from a
// desktop the password dialog offers it instead. A damaged record, or a settings path that
// is not a regular file, is refused at the terminal, where a missing record would be asked
// for. Returns the exit code when the tool ends here, nothing when the dialog comes next.
std::optional<int> ensurePassword(const PasswordSetting& password) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  switch (password.state()) {
    case PasswordSetting::State::kValid:
      return std::nullopt;
    case PasswordSetting::State::kDamaged:
      printLine(QXLoginFormCtr::damagedRecordText(password.path()));
      return kRefusedExitCode;
    case PasswordSetting::State::kNotRegularFile:
      printLine(QXLoginFormCtr::notRegularFileText(password.path()));
      return kRefusedExitCode;
    case PasswordSetting::State::kAbsent:
      break;
  }
  std::printf("No password is set for %s yet (settings file %s). Choose one now.\n",
              MERVANE_TALK_BUILD ? "Flashdeck-talk" : "Flashdeck",
              QFile::encodeName(password.path()).constData());
  if (!setPasswordInteractively(password, stdin, stdout)) return kNoPasswordStoredExitCode;
  return std::nullopt;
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
  if (commandLine.setPassword) return setPassword(password);
  // Nobody would see the scripted run's window: without a display it runs offscreen.
  if (commandLine.passwordFromStdin && commandLine.runServer && !displayNamed(argc, argv)) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  const std::string scripted =
      std::string(FlashdeckCommandLine::programName()) + " " + kScriptedStart;
  if (!requireDisplay(argc, argv, FlashdeckCommandLine::programName(), scripted.c_str())) {
    return kNoDisplayExitCode;
  }

  std::string typed;
  if (commandLine.passwordFromStdin) {
    if (!readHiddenLine(stdin, stderr, "", &typed)) {
      std::fprintf(stderr, "%s: no password on standard input (--password-stdin)\n",
                   FlashdeckCommandLine::programName());
      return kRefusedExitCode;
    }
  } else if (std::optional<int> exitCode = ensurePassword(password)) {
    return *exitCode;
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
  if (!dialog.isAccepted()) return kRefusedExitCode;

#if MERVANE_TALK_BUILD
  if (startNetworkRuntime(kTalkTaskThreads, 0) != 0) return kNotStartedExitCode;
#else
  if (tlx_initSystem() != 0) return kNotStartedExitCode;
#endif
  startScheduleThread(&QXSchedule::instance());

  FlashdeckOptions options;
  options.dialogs = dialogs;
  options.updateOnLogin = commandLine.updateOnLogin;
  Flashdeck* window = new Flashdeck(options);
  // A package or a server that fails has been warned of, with the file or port and why.
  int exitCode = 0;
  if (!commandLine.packagePath.empty() &&
      !window->loadPackage(QFile::decodeName(commandLine.packagePath.c_str()))) {
    exitCode = kPackageFailedExitCode;
  } else if (commandLine.runServer && !window->runServer()) {
    exitCode = kNotStartedExitCode;
  } else if (!stopSignals.received()) {  // a stop seen meanwhile would be lost by exec
    window->show();
    app.exec();
  }

  // No session task runs, and no record is being delivered, while the window goes away.
  stopNetworkRuntime();
  tlx_waitForCoreThreads(kCoreThreadsWaitMs);
  delete window;
  return exitCode;
}
