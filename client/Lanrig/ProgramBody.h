#pragma once

#include <QString>

#include "TFrmMain.h"

class QApplication;
class TMessenger;

// How one run of the tool is set up. The defaults are the tool's own; tests give their
// own instance name, loopback ports and a recording messenger.
struct TProgramSettings {
  QString InstanceName = QStringLiteral("lanrig");
  TFrmMainConfig Window;
  TMessenger* Messenger = nullptr;  // null: message boxes
};

// Runs the tool on `app` until its main window closes. Hands over to a running instance
// of the same name instead, when there is one. Returns the process exit code: 0 after the
// window closed or after the hand-over, 1 when the tool's port could not be opened.
// Call once, on the GUI thread.
int ProgramBody(QApplication& app, const TProgramSettings& settings);
