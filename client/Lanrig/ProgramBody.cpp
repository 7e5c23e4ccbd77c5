#include "ProgramBody.h"

#include <QApplication>
#include <cstdio>

#include "TMessageBoxMessenger.h"
#include "TSingleInstance.h"
#include "ToolTranslation.h"

int ProgramBody(QApplication& app, const TProgramSettings& settings) {
  TSingleInstance instance(settings.InstanceName);
  if (!instance.Acquire()) {
    if (!instance.HandOver()) std::fprintf(stderr, "lanrig: the running instance did not answer\n");
    return 0;
  }

  // Qt's own texts (OK, Cancel) in Chinese, like the tool's. The tool's title only heads
  // its message boxes: as the application's display name, the window system would add it
  // to every window title.
  installToolTranslations(app);
  TMessageBoxMessenger boxes(QApplication::translate("ProgramBody", "数字终端初始设置"));
  TFrmMain window(settings.Window, settings.Messenger ? *settings.Messenger : boxes);
  if (!window.FormCreate()) return 1;

  // Without the local socket later starts cannot hand over; the tool itself still works.
  if (instance.Listen()) {
    QObject::connect(&instance, &TSingleInstance::RestoreRequested, &window, &TFrmMain::WMRestore);
  } else {
    std::fprintf(stderr, "lanrig: cannot listen on %s; later starts will not find this one\n",
                 qPrintable(instance.ServerPath()));
  }
  window.show();
  app.exec();
  return 0;
}
