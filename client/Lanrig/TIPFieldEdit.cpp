/*
 * A frameless, transparent line edit holding one octet for its owner. Every text change passes
 * through FieldChanged, which validates it, stores the value, signals through the owner and may
 * advance to the next field. Program writes set m_programWrite, so they never advance.
 * keyPressEvent lets through only digits among typed characters, and turns Backspace, the arrows
 * at the field's edges and a typed dot into the owner's focus moves.
 */
#include "TIPFieldEdit.h"

#include <QKeyEvent>
#include <QPalette>

#include "TIPEdit.h"

TIPFieldEdit::TIPFieldEdit(TIPEdit* owner, int position)
    : QLineEdit(owner), m_owner(owner), m_position(position) {
  setFrame(false);
  // See-through: the owner paints the background and the dots between the fields.
  QPalette clear = palette();
  clear.setColor(QPalette::Base, Qt::transparent);
  setPalette(clear);
  setAlignment(Qt::AlignCenter);
  // Three digits at most; FieldChanged's auto-advance relies on this.
  setMaxLength(3);
  // The text is set before textChanged is connected, so construction emits nothing.
  setText(QStringLiteral("0"));
  setCursorPosition(0);
  connect(this, &QLineEdit::textChanged, this, &TIPFieldEdit::FieldChanged);
}

void TIPFieldEdit::SetFieldValue(quint8 value) {
  m_value = value;
  SetTextByProgram(QString::number(value));
}

void TIPFieldEdit::SetTextByProgram(const QString& text) {
  // Keeping the outer flag lets the nested write of "255" inside FieldChanged restore it
  // correctly.
  const bool outer = m_programWrite;
  m_programWrite = true;
  setText(text);
  setCursorPosition(0);
  m_programWrite = outer;
}

void TIPFieldEdit::FieldChanged() {
  const QString current = text();
  bool ok = false;
  const int number = current.toInt(&ok);
  // Empty text counts as 0. For example, "309" emits OnError with this position, and the text
  // becomes 255.
  if (!current.isEmpty() && (!ok || number < m_minimum || number > m_maximum)) {
    m_error = true;
    emit m_owner->OnError(m_position);
    SetTextByProgram(QStringLiteral("255"));  // comes back here and stores 255
    return;
  }
  m_error = false;
  const quint8 value = current.isEmpty() ? 0 : static_cast<quint8>(number);
  // OnChange fires only on a real change, so typing "7" into an empty field that held 7 stays
  // quiet.
  if (value != m_value) {
    m_value = value;
    emit m_owner->OnChange();
  }
  // Only user edits advance, when the third digit is typed with the caret at the end, as with the
  // last "2" of "192".
  if (!m_programWrite && current.size() == 3 && cursorPosition() == 3) m_owner->MoveToNext(m_position, true);
}

void TIPFieldEdit::keyPressEvent(QKeyEvent* event) {
  const int column = cursorPosition();
  switch (event->key()) {
    case Qt::Key_Backspace:
      // At column 0 with no selection, Backspace jumps back instead of deleting.
      if (column == 0 && !hasSelectedText()) {
        m_owner->MoveToPrevious(m_position);
        return;
      }
      QLineEdit::keyPressEvent(event);
      return;
    case Qt::Key_Right:
      // Right at the end moves on without selecting, so the caret starts at column 0 of the next
      // field.
      if (column >= text().size()) {
        deselect();
        m_owner->MoveToNext(m_position, false);
        return;
      }
      break;
    case Qt::Key_Left:
      if (column == 0) {
        deselect();
        m_owner->MoveToPrevious(m_position);
        return;
      }
      break;
    default:
      break;
  }

  // Control keys and shortcuts keep their usual meaning; of the characters only digits
  // are typed, and the dot moves on.
  const QString typed = event->text();
  // A character counts as typed only when it is one printable character without Ctrl, Alt or Meta,
  // so shortcuts such as Ctrl+C reach QLineEdit.
  const bool isCharacter = typed.size() == 1 && typed[0].isPrint() &&
                           !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (!isCharacter) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  if (typed[0] == QLatin1Char('.')) {
    // A dot in an empty field or over a selection is swallowed without moving.
    if (!hasSelectedText() && !text().isEmpty()) m_owner->MoveToNext(m_position, true);
    return;
  }
  // Every other printable character is dropped.
  if (typed[0] >= QLatin1Char('0') && typed[0] <= QLatin1Char('9')) QLineEdit::keyPressEvent(event);
}
