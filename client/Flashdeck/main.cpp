// The process entry of the update tool: the password dialog first, then the broadcast
// core, the scheduler thread, the translation and the main window; after the event loop an
// orderly stop of the core's task threads.
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "Flashdeck.h"
#include "FlashdeckCommandLine.h"
#include "FlashdeckDialogs.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "PasswordPrompt.h"
#include "PasswordSetting.h"
#include "QXLoginFormCtr.h"
#include "QXSchedule.h"

namespace {

// Offers to set the password when none is set and an operator sits at a terminal.
bool ensurePassword(const PasswordSetting& password) {
  if (password.isSet() || !isatty(STDIN_FILENO)) return true;
  std::printf("No password is set for Flashdeck yet (settings file %s). Choose one now.\n",
              password.path().toLocal8Bit().constData());
  return setPasswordInteractively(password, stdin, stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
  FlashdeckCommandLine commandLine = FlashdeckCommandLine::parse(argc, argv);
  if (!commandLine.ok) {
    std::fprintf(stderr, "%s\n%s", commandLine.error.c_str(), FlashdeckCommandLine::usage());
    return 2;
  }
  PasswordSetting password(
      PasswordSetting::settingsPath(QString::fromLocal8Bit(commandLine.settingsPath.c_str())));
  if (commandLine.setPassword) {
    return setPasswordInteractively(password, stdin, stdout) ? 0 : 1;
  }

  std::string typed;
  if (commandLine.passwordFromStdin) {
    if (!readHiddenLine(stdin, stderr, "", &typed)) return -1;
  } else if (!ensurePassword(password)) {
    return -1;
  }

  QApplication app(argc, argv);
  StderrFlashdeckDialogs batchDialogs;
  FlashdeckDialogs* dialogs = commandLine.passwordFromStdin ? &batchDialogs : nullptr;

  QXLoginFormCtr dialog(password, dialogs);
  if (commandLine.passwordFromStdin) {
    dialog.passwordEdit()->setText(QString::fromUtf8(typed.data(), static_cast<int>(typed.size())));
    wipe(&typed);
    QTimer::singleShot(0, dialog.enterButton(), &QPushButton::click);
  }
  dialog.exec();
  if (!dialog.isAccepted()) return -1;

  if (tlx_initSystem() != 0) return 1;
  startScheduleThread(&QXSchedule::instance());

  // Stays allocated until the process ends, loaded or not.
  auto* translator = new QTranslator();
  if (translator->load("./translate/lang_zh")) app.installTranslator(translator);

  FlashdeckOptions options;
  options.dialogs = dialogs;
  options.updateOnLogin = commandLine.updateOnLogin;
  Flashdeck* window = new Flashdeck(options);
  if (!commandLine.packagePath.empty()) {
    window->loadPackage(QString::fromLocal8Bit(commandLine.packagePath.c_str()));
  }
  if (commandLine.runServer) window->runServer();
  window->show();
  app.exec();

  // No session task runs while the window goes away.
  stopNetworkRuntime();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  delete window;
  return 0;
}
