#include <QApplication>
#include <QTranslator>

#include "Sealsmith.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QTranslator translator;
  if (translator.load("./translate/lang_zh")) app.installTranslator(&translator);
  Sealsmith window;
  window.show();
  return app.exec();
}
