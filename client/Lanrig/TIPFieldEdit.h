#pragma once

#include <QLineEdit>

class TIPEdit;

// One octet field of a TIPEdit: keeps its text a number from 0 to 255 and moves the caret
// between the owner's fields. Owned by its TIPEdit; GUI thread only.
class TIPFieldEdit : public QLineEdit {
  Q_OBJECT

 public:
  TIPFieldEdit(TIPEdit* owner, int position);
  TIPFieldEdit(const TIPFieldEdit&) = delete;
  TIPFieldEdit& operator=(const TIPFieldEdit&) = delete;

  // Returns the octet.
  quint8 Value() const { return m_value; }

  // Returns true while the last text was not a number in range.
  bool Error() const { return m_error; }

  // Returns the field's position 0-3 in its owner.
  int Position() const { return m_position; }

  // Sets the octet and its text, as a program write (the caret stays at column 0).
  void SetFieldValue(quint8 value);

 private slots:
  void FieldChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Replaces the text without the caret moving to the next field.
  void SetTextByProgram(const QString& text);

  TIPEdit* const m_owner;
  const int m_position;
  const int m_minimum = 0;
  const int m_maximum = 255;
  quint8 m_value = 0;
  bool m_error = false;
  bool m_programWrite = false;
};
