#pragma once

#include <QString>
#include <QStringList>

#include <utility>

#include "FlashdeckDialogs.h"

// Dialog answers for the update tool's tests: the file dialog returns the next queued
// name (empty when none is left) and warnings are recorded as "title|text".
class ScriptedDialogs : public FlashdeckDialogs {
 public:
  void queueFile(const QString& name) { files_.append(name); }

  QString openFileName(QWidget*, const QString& caption, const QString& directory,
                       const QString& filter) override {
    lastCaption = caption;
    lastDirectory = directory;
    lastFilter = filter;
    return files_.isEmpty() ? QString() : files_.takeFirst();
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    warnings.append(title + "|" + text);
  }

  QStringList warnings;
  QString lastCaption;
  QString lastDirectory;
  QString lastFilter;

 private:
  QStringList files_;
};
