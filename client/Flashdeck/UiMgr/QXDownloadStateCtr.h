#pragma once

#include <QWidget>

#include <cstdint>

#include "ui_DownloadWidget.h"

class QXUpdateFileSource;

// The cell widget of a terminal's row: a label, a progress bar and the button that starts
// the terminal's update. GUI thread only.
class QXDownloadStateCtr : public QWidget {
  Q_OBJECT

 public:
  // A widget for terminal `id`; the update takes its type and version from `source`
  // (null: the process's package source). Without a parent: the table adopts it.
  explicit QXDownloadStateCtr(int id, QXUpdateFileSource* source = nullptr);

  // Enables the button and sets the progress to 0.
  void reset();
  // Disables (true) or enables (false) the button.
  void setDisabled(bool disabled);
  // Shows seek against length as a percentage, truncated; nothing for a length of 0.
  void setProgress(uint32_t seek, uint32_t length);

  int terminalId() const { return id_; }
  int progress() const { return ui_.progressBar->value(); }
  QPushButton* downButton() const { return ui_.DownBtn; }

 public slots:
  // Sends UPDATE with the loaded package's type and version to the terminal, once: the
  // button stays disabled until the terminal logs in again.
  void beginUpdate();

 private:
  const int id_;
  QXUpdateFileSource* const source_;
  Ui::DownloadWidget ui_;
};
