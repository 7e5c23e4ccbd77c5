#pragma once

#include <QFrame>
#include <array>

class TIPFieldEdit;

// Edit control for a dotted IPv4 address: four octet fields with painted dots between
// them. Owns its fields. GUI thread only.
class TIPEdit : public QFrame {
  Q_OBJECT
  Q_PROPERTY(QString IPString READ IPString WRITE SetIPString)
  Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)

 public:
  enum TBorderStyle { bsNone, bsSingle };

  explicit TIPEdit(QWidget* parent = nullptr);
  ~TIPEdit() override;
  TIPEdit(const TIPEdit&) = delete;
  TIPEdit& operator=(const TIPEdit&) = delete;

  // Returns the address as four decimals joined by "."; "255" while a field is in error.
  QString IPString() const;

  // Writes the address; a part that is not a number from 0 to 255 becomes 255, and a
  // text with a dot missing after one of the first three parts changes nothing.
  void SetIPString(const QString& text);

  // Returns true when any field holds an error.
  bool Error() const;

  // Returns field `index` (0-3), whose value is the octet.
  TIPFieldEdit* Field(int index) const { return m_fields[index]; }

  // Returns the position of the field with the focus, or -1.
  int FocusedField() const;

  // Returns whether the fields are read-only (field 0 speaks for all).
  bool ReadOnly() const;
  void SetReadOnly(bool readOnly);

  // Returns whether Tab reaches the fields.
  bool TabStop() const { return m_tabStop; }
  void SetTabStop(bool tabStop);

  // Sets the mouse cursor of the control and its fields.
  void SetCursor(Qt::CursorShape shape);

  // Returns and sets the border.
  TBorderStyle BorderStyle() const { return m_borderStyle; }
  void SetBorderStyle(TBorderStyle style);

  // Sets the background of the control and its fields.
  void SetColor(const QColor& color);

  // Focus moves used by the fields; nothing happens past the first or last field.
  void MoveToNext(int position, bool selectText);
  void MoveToPrevious(int position);

 signals:
  // An octet's value changed.
  void OnChange();
  // Field `field` (0-3) got a text that is not a number from 0 to 255.
  void OnError(int field);
  // The focus entered or left the control.
  void OnEnter();
  void OnExit();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void LayoutFields();
  void FocusChanged(QWidget* old, QWidget* now);
  // Field width and gap, and the left offset of the first field, for the current font.
  int FieldWidth() const;
  int FieldGap() const;
  int FirstFieldX() const;
  int FieldTop() const;
  // The baseline of the octets' text, in the control's coordinates.
  int OctetBaseline() const;

  QMetaObject::Connection m_focusWatch;
  std::array<TIPFieldEdit*, 4> m_fields{};
  bool m_tabStop = true;
  TBorderStyle m_borderStyle = bsSingle;
};
