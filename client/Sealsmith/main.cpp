#include <QApplication>

#include "Sealsmith.h"
#include "ToolTranslation.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  installToolTranslations(app);
  Sealsmith window;
  window.show();
  return app.exec();
}
