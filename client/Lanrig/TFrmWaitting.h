#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TFrmWaitting;
}
class QMovie;

// The modal wait dialog shown while a request waits for its reply. Created once and
// reused; timers and the socket handler close it (Close, or a modal result: OK for a
// successful read). GUI thread only.
class TFrmWaitting : public QDialog {
  Q_OBJECT

 public:
  explicit TFrmWaitting(QWidget* parent = nullptr);
  ~TFrmWaitting() override;
  TFrmWaitting(const TFrmWaitting&) = delete;
  TFrmWaitting& operator=(const TFrmWaitting&) = delete;

  // Sets the waiting text.
  void SetText(const QString& text);

  // Returns the waiting text.
  QString Text() const;

  // Returns true while the animation runs.
  bool Animating() const;

 public slots:
  void FormShow();
  void FormCloseQuery();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::unique_ptr<Ui::TFrmWaitting> ui;
  QMovie* m_movie;
};
