#include <QApplication>

#include <memory>

#include "QXSchedule.h"
#include "QXTestControl.h"
#include "QXTestFormCtr.h"
#include "ToolDisplay.h"
#include "ToolTranslation.h"

namespace {

// Runs the test dialog modally; the dialog goes before the client it uses.
void runTestDialog() {
  auto client = std::make_unique<QXTestControl>();
  client->open(0);  // any free port: the terminals answer to the sender
  auto dialog = std::make_unique<QXTestFormCtr>(client.get());
  dialog->exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (!requireDisplay(argc, argv, "probebench")) return kNoDisplayExitCode;
  QApplication app(argc, argv);
  installToolTranslations(app);
  startScheduleThread(&QXSchedule::instance());
  runTestDialog();
  return 0;
}
