#include "ToolTranslation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Loads exactly `path`, without falling back to a shorter language name.
bool installTranslator(QCoreApplication& app, const QString& path) {
  if (!QFileInfo(path).isFile()) return false;
  auto* translator = new QTranslator(&app);
  if (translator->load(path) && QCoreApplication::installTranslator(translator)) return true;
  delete translator;
  return false;
}

}  // namespace

bool installToolTranslations(QCoreApplication& app) {
  installTranslator(
      app, QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath)).filePath("qtbase_zh_CN.qm"));
  // Installed last, so the tool's own texts are looked up first.
  const QString file = QStringLiteral("translate/lang_zh.qm");
  return installTranslator(app, QDir::current().filePath(file)) ||
         installTranslator(app, QDir(QCoreApplication::applicationDirPath()).filePath(file));
}
