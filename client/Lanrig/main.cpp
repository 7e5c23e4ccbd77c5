// Entry of the terminal network-settings tool.
#include <QApplication>

#include "ProgramBody.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  return ProgramBody(app, TProgramSettings{});
}
