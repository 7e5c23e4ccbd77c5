/*
 * Exercises the four-field IP address control inside a shown, active window. Text written whole is
 * split into four octets, with out-of-range or non-numeric octets read as 255 and malformed text
 * ignored. Typing, the dot, backspace and the arrow keys move the focus between fields, and the
 * control reports changes, errors, entering and leaving through its signals. The remaining tests
 * check that properties reach all four fields and that the fields and the painted dots lie in
 * order within the control.
 */
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "QtPrinters.h"

#include "TIPEdit.h"
#include "TIPFieldEdit.h"

namespace {

class TIPEditTest : public testing::Test {
 protected:
  // Focus and key clicks need the window shown and active; the control is its child and is deleted
  // with it.
  void SetUp() override {
    window.resize(200, 60);
    edit = new TIPEdit(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }

  // Puts the caret of field `index` at `column` with the focus there.
  void FocusField(int index, int column) {
    edit->Field(index)->setFocus();
    // Clearing any selection makes typed keys insert at the caret instead of replacing the text.
    edit->Field(index)->deselect();
    edit->Field(index)->setCursorPosition(column);
  }

  QWidget window;
  TIPEdit* edit = nullptr;
};

TEST_F(TIPEditTest, StartsAtZeroWithTheDefaultGeometry) {
  EXPECT_EQ(edit->IPString(), "0.0.0.0");
  EXPECT_EQ(edit->size(), QSize(125, 21));
  EXPECT_FALSE(edit->Error());
}

TEST_F(TIPEditTest, WritingTextParsesFourOctets) {
  struct Case {
    const char* written;
    const char* read;
  } cases[] = {
      {"192.168.1.99", "192.168.1.99"},
      {"300.1.2.3", "255.1.2.3"},
      {"a.1.-1.4", "255.1.255.4"},
      {"1..3.4", "1.255.3.4"},
      {"1.2.3.", "1.2.3.255"},
      {"10.1.2", "9.9.9.9"},   // third dot missing: unchanged
      {"10 1 2 3", "9.9.9.9"},
      {"", "9.9.9.9"},
  };
  for (const Case& c : cases) {
    edit->SetIPString("9.9.9.9");
    edit->SetIPString(c.written);
    EXPECT_EQ(edit->IPString(), c.read) << c.written;
    EXPECT_EQ(edit->Field(0)->text(), QString(c.read).section('.', 0, 0)) << c.written;
  }
}

TEST_F(TIPEditTest, FieldValuesAreTheOctets) {
  edit->SetIPString("10.20.30.40");
  // Field i holds 10 * (i + 1): 10, 20, 30, 40.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(edit->Field(i)->Value(), 10 * (i + 1));
}

TEST_F(TIPEditTest, OutOfRangeTypingGives255AndOneError) {
  QSignalSpy errors(edit, &TIPEdit::OnError);
  QStringList seenDuringError;
  QObject::connect(edit, &TIPEdit::OnError, [&] { seenDuringError << (edit->Error() ? "error" : "none") << edit->IPString(); });
  FocusField(2, 0);
  edit->Field(2)->clear();
  // "256" exceeds 255: the field is clamped, one OnError carries field index 2, and during that
  // signal Error() is true and the field already reads 255.
  QTest::keyClicks(edit->Field(2), "256");
  EXPECT_EQ(edit->Field(2)->text(), "255");
  ASSERT_EQ(errors.count(), 1);
  EXPECT_EQ(errors.at(0).at(0).toInt(), 2);
  EXPECT_EQ(seenDuringError, QStringList({"error", "255"}));
  EXPECT_FALSE(edit->Error());
  EXPECT_EQ(edit->IPString(), "0.0.255.0");
  // Unlike three valid digits, the clamped entry keeps the focus in field 2.
  EXPECT_EQ(edit->FocusedField(), 2);
}

TEST_F(TIPEditTest, ThreeDigitsMoveToTheNextFieldSelected) {
  edit->SetIPString("1.2.3.4");
  FocusField(1, 0);
  edit->Field(1)->clear();
  // The third digit fills the field, so focus moves to field 2 with its text selected for
  // overwriting.
  QTest::keyClicks(edit->Field(1), "123");
  EXPECT_EQ(edit->FocusedField(), 2);
  EXPECT_EQ(edit->Field(2)->selectedText(), "3");
  EXPECT_EQ(edit->IPString(), "1.123.3.4");
}

TEST_F(TIPEditTest, DotMovesOnAndOtherCharactersAreDropped) {
  FocusField(0, 0);
  edit->Field(0)->clear();
  QTest::keyClicks(edit->Field(0), "1x");
  QTest::keyClick(edit->Field(0), Qt::Key_Period);
  EXPECT_EQ(edit->Field(0)->text(), "1");
  EXPECT_EQ(edit->FocusedField(), 1);
  EXPECT_EQ(edit->Field(1)->selectedText(), "0");

  // With the text selected the dot stays put; into an empty field it does nothing either.
  QTest::keyClick(edit->Field(1), Qt::Key_Period);
  EXPECT_EQ(edit->FocusedField(), 1);
  edit->Field(1)->clear();
  QTest::keyClick(edit->Field(1), Qt::Key_Period);
  EXPECT_EQ(edit->FocusedField(), 1);
  EXPECT_EQ(edit->Field(1)->text(), "");
}

TEST_F(TIPEditTest, BackspaceAndArrowsCrossFields) {
  edit->SetIPString("11.22.33.44");
  FocusField(2, 0);
  QTest::keyClick(edit->Field(2), Qt::Key_Backspace);
  EXPECT_EQ(edit->FocusedField(), 1);
  EXPECT_EQ(edit->Field(1)->cursorPosition(), 2);  // its end
  EXPECT_EQ(edit->IPString(), "11.22.33.44");

  QTest::keyClick(edit->Field(1), Qt::Key_Backspace);  // deletes as usual
  EXPECT_EQ(edit->Field(1)->text(), "2");

  // Field 1 now reads "2", so column 1 is its end and Right crosses into field 2.
  FocusField(1, 1);
  QTest::keyClick(edit->Field(1), Qt::Key_Right);
  EXPECT_EQ(edit->FocusedField(), 2);
  EXPECT_EQ(edit->Field(2)->cursorPosition(), 0);
  EXPECT_FALSE(edit->Field(2)->hasSelectedText());

  QTest::keyClick(edit->Field(2), Qt::Key_Left);
  EXPECT_EQ(edit->FocusedField(), 1);

  FocusField(2, 1);
  QTest::keyClick(edit->Field(2), Qt::Key_Left);  // inside the text: an ordinary move
  EXPECT_EQ(edit->FocusedField(), 2);
  EXPECT_EQ(edit->Field(2)->cursorPosition(), 0);
}

TEST_F(TIPEditTest, NoMovePastTheFirstOrLastField) {
  edit->SetIPString("1.2.3.4");
  FocusField(0, 0);
  QTest::keyClick(edit->Field(0), Qt::Key_Backspace);
  QTest::keyClick(edit->Field(0), Qt::Key_Left);
  EXPECT_EQ(edit->FocusedField(), 0);
  EXPECT_EQ(edit->IPString(), "1.2.3.4");

  // Field 3 reads "4", so column 1 is its end.
  FocusField(3, 1);
  QTest::keyClick(edit->Field(3), Qt::Key_Right);
  EXPECT_EQ(edit->FocusedField(), 3);
}

TEST_F(TIPEditTest, EmptyFieldReadsZeroAndReportsTheChange) {
  edit->SetIPString("1.2.3.4");
  QSignalSpy changes(edit, &TIPEdit::OnChange);
  // Clearing a field counts as a change to 0.
  edit->Field(1)->clear();
  EXPECT_EQ(changes.count(), 1);
  EXPECT_EQ(edit->IPString(), "1.0.3.4");
  edit->Field(1)->setText("0");
  EXPECT_EQ(changes.count(), 1);  // the value stayed 0
}

TEST_F(TIPEditTest, ClickOutsideTheFieldsFocusesTheFirst) {
  edit->SetIPString("1.2.3.4");
  FocusField(3, 0);
  // A click on the control's right edge, outside every field, moves the focus to field 0, as does
  // focusing the control itself.
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 1, 1));
  EXPECT_EQ(edit->FocusedField(), 0);
  FocusField(2, 0);
  edit->setFocus();
  EXPECT_EQ(edit->FocusedField(), 0);
}

TEST_F(TIPEditTest, EnterAndExitFollowTheFocus) {
  QLineEdit* other = new QLineEdit(&window);
  other->show();
  other->setFocus();
  QSignalSpy enters(edit, &TIPEdit::OnEnter);
  QSignalSpy exits(edit, &TIPEdit::OnExit);
  // Moving between fields inside the control gives no extra enter or exit; only crossing its
  // border counts.
  edit->Field(2)->setFocus();
  edit->Field(3)->setFocus();
  other->setFocus();
  EXPECT_EQ(enters.count(), 1);
  EXPECT_EQ(exits.count(), 1);
}

TEST_F(TIPEditTest, ReadOnlyAndTabStopReachEveryField) {
  edit->SetReadOnly(true);
  EXPECT_TRUE(edit->ReadOnly());
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(edit->Field(i)->isReadOnly());
  edit->SetTabStop(false);
  // With the tab stop off each field takes focus by click only.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(edit->Field(i)->focusPolicy(), Qt::ClickFocus);
  edit->SetCursor(Qt::ArrowCursor);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(edit->Field(i)->cursor().shape(), Qt::ArrowCursor);
}

TEST_F(TIPEditTest, FieldsSitInOrderWithinTheControl) {
  for (int i = 0; i < 4; ++i) {
    const QRect r = edit->Field(i)->geometry();
    EXPECT_TRUE(edit->rect().contains(r)) << i;
    if (i > 0) {
      // Each field starts strictly right of the previous one, leaving the gap where a dot is
      // painted.
      EXPECT_GT(r.left(), edit->Field(i - 1)->geometry().right()) << i;
    }
  }
}

// Counts the pixels between the columns left and right (exclusive) that are much darker
// than the background: the text colour of a painted dot.
int DarkPixelsBetween(const QImage& image, int left, int right) {
  int dark = 0;
  for (int x = left + 1; x < right; ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) < 128) ++dark;
    }
  }
  return dark;
}

// The dots must show whatever the font's ascent: a CJK font, as a Chinese desktop has,
// once put them below the control.
TEST_F(TIPEditTest, DotsShowBetweenTheOctets) {
  edit->SetIPString("192.168.1.99");
  const QFont initial = edit->font();
  // The empty name keeps the initial font; a family that is not installed gets Qt's substitute,
  // which must still show the dots.
  for (const char* family : {"", "Noto Sans CJK SC", "DejaVu Sans"}) {
    QFont font = initial;
    if (*family != '\0') font.setFamily(family);
    edit->setFont(font);
    const QImage image = edit->grab().toImage();
    for (int gap = 0; gap < 3; ++gap) {
      // Each gap runs from one field's right edge to the next's left edge, both excluded by
      // DarkPixelsBetween.
      const int left = edit->Field(gap)->geometry().right();
      const int right = edit->Field(gap + 1)->geometry().left();
      EXPECT_GT(DarkPixelsBetween(image, left, right), 0) << "font '" << family << "', gap " << gap;
    }
  }
}

}  // namespace
