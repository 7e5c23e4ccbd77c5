/*
 * Starts the package tool: without a display it exits early; otherwise it runs the window's event
 * loop.
 */
#include <QApplication>

#include "Sealsmith.h"
#include "ToolDisplay.h"
#include "ToolTranslation.h"

int main(int argc, char* argv[]) {
  if (!requireDisplay(argc, argv, "sealsmith")) return kNoDisplayExitCode;
  QApplication app(argc, argv);
  installToolTranslations(app);
  Sealsmith window;
  window.show();
  return app.exec();
}
