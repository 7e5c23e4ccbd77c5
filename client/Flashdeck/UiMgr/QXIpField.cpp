#include "QXIpField.h"

#include <QIntValidator>

QXIpField::QXIpField(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignHCenter);
  setMaxLength(3);
  setMinimumSize(25, 20);
  setValidator(new QIntValidator(0, 255, this));
  setStyleSheet(QStringLiteral("QLineEdit{ border: 0px; }"));
}
