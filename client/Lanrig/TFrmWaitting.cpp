/*
 * Sets up the frameless, fixed-size modal wait dialog with its red label and an animation taken
 * from resources. The animation runs only while the dialog is visible: showEvent starts it and
 * hideEvent stops it, so any way of closing the dialog also stops the movie. Its button rejects,
 * which ends the caller's exec.
 */
#include "TFrmWaitting.h"

#include <QMovie>

#include "ui_TFrmWaitting.h"

// The animation lives in the library's resources, which a static link must pull in.
// (The macro must stand outside any namespace.)
static void InitResources() { Q_INIT_RESOURCE(Lanrig); }

TFrmWaitting::TFrmWaitting(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui(std::make_unique<Ui::TFrmWaitting>()) {
  // The resources must be registered before setupUi and before the QMovie reads the animation from
  // them.
  InitResources();
  ui->setupUi(this);
  setFixedSize(362, 57);
  setModal(true);

  QFont labelFont(QStringLiteral("宋体"));
  labelFont.setPixelSize(13);
  ui->Label1->setFont(labelFont);
  QPalette labelPalette = ui->Label1->palette();
  labelPalette.setColor(QPalette::WindowText, QColor(0x80, 0x00, 0x00));
  ui->Label1->setPalette(labelPalette);

  // The movie is parented to the dialog, so it is freed with it.
  m_movie = new QMovie(QStringLiteral(":/lanrig/Waitting.gif"), QByteArray(), this);
  ui->GifAnimator1->setMovie(m_movie);

  connect(ui->XP_Button1, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmWaitting::~TFrmWaitting() = default;

void TFrmWaitting::SetText(const QString& text) { ui->Label1->setText(text); }

QString TFrmWaitting::Text() const { return ui->Label1->text(); }

bool TFrmWaitting::Animating() const { return m_movie->state() == QMovie::Running; }

void TFrmWaitting::FormShow() { m_movie->start(); }

void TFrmWaitting::FormCloseQuery() { m_movie->stop(); }

void TFrmWaitting::showEvent(QShowEvent* event) {
  // The base class shows the dialog first, so the movie starts once the dialog is visible.
  QDialog::showEvent(event);
  FormShow();
}

void TFrmWaitting::hideEvent(QHideEvent* event) {
  FormCloseQuery();
  QDialog::hideEvent(event);
}
