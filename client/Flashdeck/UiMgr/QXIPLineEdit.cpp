/*
 * Lays four octet fields over an empty line edit, and places them and paints the dots between them
 * on every paint. Key presses in the fields pass through this editor's event filter, and setIp and
 * getIp convert between dotted text and the fields through setField and getField.
 */
#include "QXIPLineEdit.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPen>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "QXIpField.h"

QXIPLineEdit::QXIPLineEdit(QWidget* parent) : QLineEdit(parent) {
  setMinimumSize(150, 25);
  for (QXIpField*& field : fields_) {
    field = new QXIpField(this);
    field->installEventFilter(this);
  }
}

bool QXIPLineEdit::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress ||
      static_cast<QKeyEvent*>(event)->text() != QStringLiteral(".")) {
    return QLineEdit::eventFilter(watched, event);
  }
  // The dot itself is never part of an octet; it moves on, as in any address field.
  for (int i = 0; i < 3; ++i) {
    if (watched == fields_[i]) {
      fields_[i + 1]->setFocus(Qt::TabFocusReason);
      fields_[i + 1]->selectAll();
      break;
    }
  }
  return true;
}

bool QXIPLineEdit::setIp(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) return false;
  setField(std::atoi(text), 0);
  const char* next = std::strchr(dot + 1, '.');
  if (next == nullptr) return false;
  setField(std::atoi(dot + 1), 1);
  dot = next;
  next = std::strchr(dot + 1, '.');
  if (next == nullptr) return false;
  setField(std::atoi(dot + 1), 2);
  setField(std::atoi(next + 1), 3);
  return true;
}

bool QXIPLineEdit::getIp(char* buffer) const {
  std::snprintf(buffer, 16, "%d.%d.%d.%d", getField(0), getField(1), getField(2), getField(3));
  return true;
}

bool QXIPLineEdit::setField(int value, int index) {
  if (index < 0 || index > 3) return false;
  fields_[index]->setText(QStringLiteral("%1").arg(value));
  return true;
}

int QXIPLineEdit::getField(int index) const {
  if (index < 0 || index > 3) return -1;
  return fields_[index]->text().toInt();
}

void QXIPLineEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  // The 5 pixels are the left margin, three one-pixel dot columns and one to spare. A width of 150
  // gives fields 36 wide at x 1, 38, 75 and 112, with dots at x 37, 74 and 111.
  const int fieldWidth = (width() - 5) / 4;
  const int fieldHeight = height() - 2;
  const int dotRow = height() / 2;
  QPainter painter(this);
  painter.setPen(QPen(Qt::black));
  for (int i = 0; i < 3; ++i) painter.drawPoint((i + 1) * fieldWidth + i + 1, dotRow);
  for (int i = 0; i < 4; ++i) fields_[i]->setGeometry(fieldWidth * i + i + 1, 1, fieldWidth, fieldHeight);
}
