/*
 * Places four TIPFieldEdit children side by side in a framed panel and paints dots in the gaps
 * between them. The address is read by joining the fields' values. It is written by parsing a
 * whole dotted text before any field changes. Field width, gap and top follow from the font and
 * are recomputed on resize and font change. Focus enters at field 0, the fields hop with
 * MoveToNext and MoveToPrevious, and an application-wide focus watch turns focus crossing the
 * control's edge into OnEnter and OnExit.
 */
#include "TIPEdit.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <cstdlib>

#include "TIPFieldEdit.h"

namespace {

// Reads one octet at *pos up to the next "." or the end; anything not a number from 0 to
// 255 gives 255.
quint8 ParseOctet(const QString& text, qsizetype* pos) {
  qsizetype end = text.indexOf(QLatin1Char('.'), *pos);
  if (end < 0) end = text.size();
  bool ok = false;
  const int number = text.mid(*pos, end - *pos).toInt(&ok);
  *pos = end;
  // An empty part (as in "1..2.3"), "-1" or "300" all give 255.
  return (ok && number >= 0 && number <= 255) ? static_cast<quint8>(number) : 255;
}

// Steps over the "." at *pos; false when there is none.
bool SkipDot(const QString& text, qsizetype* pos) {
  if (*pos >= text.size() || text[*pos] != QLatin1Char('.')) return false;
  ++*pos;
  return true;
}

}  // namespace

TIPEdit::TIPEdit(QWidget* parent) : QFrame(parent) {
  QFont boldFont = font();
  boldFont.setPointSize(9);
  boldFont.setBold(true);
  setFont(boldFont);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Base);
  SetBorderStyle(bsSingle);
  // The fields must exist before SetTabStop and SetCursor, which reach into m_fields.
  for (int i = 0; i < 4; ++i) m_fields[i] = new TIPFieldEdit(this, i);
  SetTabStop(true);
  SetCursor(Qt::IBeamCursor);
  resize(125, 21);
  // Watches every focus change in the application; the connection is kept so the destructor can
  // cut it.
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, &TIPEdit::FocusChanged);
  LayoutFields();
}

// Destroying the fields moves the focus, which must not reach a control half torn down.
TIPEdit::~TIPEdit() { disconnect(m_focusWatch); }

QString TIPEdit::IPString() const {
  if (Error()) return QStringLiteral("255");
  QStringList parts;
  for (const TIPFieldEdit* field : m_fields) parts << QString::number(field->Value());
  return parts.join(QLatin1Char('.'));
}

void TIPEdit::SetIPString(const QString& text) {
  std::array<quint8, 4> octets{};
  qsizetype pos = 0;
  for (int i = 0; i < 4; ++i) {
    octets[i] = ParseOctet(text, &pos);
    // "192.168.1" fails here and changes nothing. Text after the fourth part is not checked, so
    // "1.2.3.4.5" sets 1.2.3.4.
    if (i < 3 && !SkipDot(text, &pos)) return;
  }
  // The fields are written only after all four parts parse, so a bad text leaves the old address
  // whole.
  for (int i = 0; i < 4; ++i) m_fields[i]->SetFieldValue(octets[i]);
}

bool TIPEdit::Error() const {
  for (const TIPFieldEdit* field : m_fields) {
    if (field->Error()) return true;
  }
  return false;
}

int TIPEdit::FocusedField() const {
  for (const TIPFieldEdit* field : m_fields) {
    if (field->hasFocus()) return field->Position();
  }
  return -1;
}

bool TIPEdit::ReadOnly() const { return m_fields[0]->isReadOnly(); }

void TIPEdit::SetReadOnly(bool readOnly) {
  for (TIPFieldEdit* field : m_fields) field->setReadOnly(readOnly);
}

void TIPEdit::SetTabStop(bool tabStop) {
  m_tabStop = tabStop;
  // The control itself takes no focus of its own: it hands it to field 0.
  setFocusPolicy(Qt::NoFocus);
  // A focus request on the control goes to field 0.
  setFocusProxy(m_fields[0]);
  // ClickFocus keeps the fields reachable by mouse but takes them out of the Tab chain.
  for (TIPFieldEdit* field : m_fields) field->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
}

void TIPEdit::SetCursor(Qt::CursorShape shape) {
  setCursor(shape);
  for (TIPFieldEdit* field : m_fields) field->setCursor(shape);
}

void TIPEdit::SetBorderStyle(TBorderStyle style) {
  m_borderStyle = style;
  if (style == bsSingle) {
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(2);
  } else {
    setFrameStyle(QFrame::NoFrame);
  }
  update();
}

void TIPEdit::SetColor(const QColor& color) {
  QPalette palette = this->palette();
  palette.setColor(QPalette::Base, color);
  setPalette(palette);
}

void TIPEdit::MoveToNext(int position, bool selectText) {
  if (position >= 3) return;
  TIPFieldEdit* next = m_fields[position + 1];
  next->setFocus(Qt::TabFocusReason);
  if (selectText) {
    // Selecting all lets the next digit replace the whole octet after an auto-advance or a typed
    // dot.
    next->selectAll();
  } else {
    next->deselect();
    next->setCursorPosition(0);
  }
}

void TIPEdit::MoveToPrevious(int position) {
  if (position <= 0) return;
  TIPFieldEdit* previous = m_fields[position - 1];
  previous->setFocus(Qt::BacktabFocusReason);
  previous->deselect();
  // Column 3 puts the caret after the last digit of an octet of up to three digits.
  previous->setCursorPosition(3);
}

void TIPEdit::FocusChanged(QWidget* old, QWidget* now) {
  // The fields count as inside, so moving between them emits neither signal.
  const bool wasInside = old && isAncestorOf(old);
  const bool isInside = now && isAncestorOf(now);
  if (isInside && !wasInside) emit OnEnter();
  if (wasInside && !isInside) emit OnExit();
}

int TIPEdit::FieldWidth() const {
  const QFont f = font();
  // pointSize is -1 for a pixel-sized font, and pixelSize is used then. With the constructor's 9
  // pt the width is 27 and the gap is 27/9+1 = 4.
  const int size = f.pointSize() > 0 ? f.pointSize() : f.pixelSize();
  return 3 * std::abs(size);
}

int TIPEdit::FieldGap() const { return FieldWidth() / 9 + 1; }

// At the default 125 px width this gives (125 - 108 - 12 - 4)/2 = 0.
int TIPEdit::FirstFieldX() const { return (width() - 4 * FieldWidth() - 3 * FieldGap() - 4) / 2; }

int TIPEdit::FieldTop() const { return (height() - std::abs(QFontInfo(font()).pixelSize()) - 6) / 2 + 1; }

void TIPEdit::LayoutFields() {
  // The constructor's setFont fires a font change before any field exists, and this guard returns
  // early then.
  if (!m_fields[0]) return;
  const QRect area = contentsRect();
  const int w = FieldWidth();
  const int g = FieldGap();
  const int top = FieldTop();
  // The field is at least 1 pixel high and at most 2 less than the control.
  const int h = std::max(1, std::min(height() - 2, area.height() - top));
  int x = FirstFieldX();
  for (TIPFieldEdit* field : m_fields) {
    // Offsets are taken from contentsRect, so the frame's width is allowed for.
    field->setGeometry(area.left() + x, area.top() + top, w, h);
    x += w + g;
  }
}

void TIPEdit::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  LayoutFields();
}

void TIPEdit::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    LayoutFields();
    update();
  }
}

void TIPEdit::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  QFont dotFont = font();
  dotFont.setPointSize(18);
  dotFont.setBold(true);
  painter.setFont(dotFont);
  painter.setPen(palette().color(QPalette::Text));
  // Each dot sits on the octets' baseline, centred in the gap between two fields, wherever
  // the font puts its glyphs.
  const QRect glyph = QFontMetrics(dotFont).tightBoundingRect(QStringLiteral("."));
  const int baseline = OctetBaseline();
  for (int i = 0; i < 3; ++i) {
    const int gapLeft = m_fields[i]->geometry().right() + 1;
    const int gapRight = m_fields[i + 1]->geometry().left();
    // Centres the dot's ink rather than its advance. For example, a gap from 28 to 31 with a glyph
    // 3 wide and left 1 gives (59 - 3)/2 - 1 = 27.
    const int x = (gapLeft + gapRight - glyph.width()) / 2 - glyph.left();
    painter.drawText(QPoint(x, baseline), QStringLiteral("."));
  }
}

int TIPEdit::OctetBaseline() const {
  // Where a field draws its text: vertically centred in the field.
  const QRect field = m_fields[0]->geometry();
  const QFontMetrics metrics(m_fields[0]->font());
  // For example, top 3, height 15, line height 12 and ascent 10 give 3 + 2 + 10 = 15.
  return field.top() + (field.height() - metrics.height() + 1) / 2 + metrics.ascent();
}

void TIPEdit::mousePressEvent(QMouseEvent* event) {
  // A click on the frame or a dot lands in field 0.
  m_fields[0]->setFocus(Qt::MouseFocusReason);
  QFrame::mousePressEvent(event);
}
