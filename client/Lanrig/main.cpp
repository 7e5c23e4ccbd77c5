// Entry of the terminal network-settings tool.
#include <QApplication>

#include "ProgramBody.h"
#include "ToolDisplay.h"

int main(int argc, char** argv) {
  if (!requireDisplay(argc, argv, "lanrig")) return kNoDisplayExitCode;
  QApplication app(argc, argv);
  return ProgramBody(app, TProgramSettings{});
}
