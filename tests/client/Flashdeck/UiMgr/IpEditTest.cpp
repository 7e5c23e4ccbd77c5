/*
 * Tests a four-field IPv4 address editor made of QXIpField children, one per octet, under a
 * QApplication that is created once for the suite and deleted after it. The fixture's editor is
 * built for each test after SetUpTestSuite, so a QApplication always exists before any widget. The
 * tests cover each field's validator and limits, keyboard entry with a dot moving on to the next
 * field, setIp's parsing of partial or malformed text, field access by index, and the painted
 * layout. Focus tests need an active window, since key events go to the focused widget.
 */
#include <QApplication>
#include <QImage>
#include <QIntValidator>
#include <QTest>
#include <QValidator>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QXIPLineEdit.h"
#include "QXIpField.h"

namespace {

class IpEditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "ip_edit_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  std::string ip() {
    char buffer[16];
    EXPECT_TRUE(editor_.getIp(buffer));
    return buffer;
  }

  static inline QApplication* app_ = nullptr;
  QXIPLineEdit editor_;
};

TEST_F(IpEditTest, FieldsAndEditorAreSetUp) {
  // Every child field is checked, parented to the editor, limited to three characters and
  // validated to the range 0 to 255.
  EXPECT_EQ(editor_.minimumSize(), QSize(150, 25));
  EXPECT_TRUE(editor_.text().isEmpty());
  for (int i = 0; i < 4; ++i) {
    QXIpField* field = editor_.field(i);
    EXPECT_EQ(field->parent(), &editor_);
    EXPECT_EQ(field->maxLength(), 3);
    EXPECT_EQ(field->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    EXPECT_EQ(field->minimumSize(), QSize(25, 20));
    EXPECT_EQ(field->styleSheet(), "QLineEdit{ border: 0px; }");
    const auto* validator = qobject_cast<const QIntValidator*>(field->validator());
    ASSERT_NE(validator, nullptr);
    EXPECT_EQ(validator->bottom(), 0);
    EXPECT_EQ(validator->top(), 255);
  }
}

TEST_F(IpEditTest, TypingKeepsOctetsInRange) {
  struct Case {
    const char* typed;
    const char* shown;
  };
  // A number above 255 cannot be typed: the key that would make one is refused.
  const Case cases[] = {{"2a55", "255"}, {"3000", "30"}, {"999", "99"},
                        {"256", "25"},   {"0", "0"},     {"-1", "1"}};
  QXIpField* field = editor_.field(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The same field is cleared for each case, so earlier text does not join the next one.
    field->clear();
    QTest::keyClicks(field, c.typed);
    EXPECT_EQ(field->text(), c.shown);
    EXPECT_TRUE(field->hasAcceptableInput());
  }
}

TEST_F(IpEditTest, TypingADotMovesToTheNextOctet) {
  ASSERT_TRUE(editor_.setIp("192.168.1.99"));
  editor_.show();
  editor_.activateWindow();
  // Keys go to the focused widget of the active window only, so the test waits until the window is
  // active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&editor_));
  editor_.field(0)->setFocus();
  editor_.field(0)->selectAll();
  // Each key goes where the focus is, as when an operator types.
  for (char c : std::string("10.20.3.45")) QTest::keyClick(QApplication::focusWidget(), c);
  EXPECT_EQ(ip(), "10.20.3.45");
  EXPECT_EQ(QApplication::focusWidget(), editor_.field(3));
  // A dot in the last octet changes nothing.
  QTest::keyClick(QApplication::focusWidget(), '.');
  EXPECT_EQ(QApplication::focusWidget(), editor_.field(3));
  EXPECT_EQ(ip(), "10.20.3.45");
}

TEST_F(IpEditTest, SetIpFillsFieldsUpToTheMissingDot) {
  struct Case {
    const char* text;
    bool result;
    const char* ip;
  };
  const Case cases[] = {
      {"192.168.1.99", true, "192.168.1.99"},
      {"10.20", false, "10.0.0.0"},           // one dot: field 0 only
      {"1.2.3", false, "1.2.0.0"},            // two dots: fields 0 and 1
      {"1.2.3.4.5", true, "1.2.3.4"},         // after the fourth dot: ignored
      {" 7.+8.x.9z", true, "7.8.0.9"},        // atoi rules
      {"", false, "0.0.0.0"},
      {nullptr, false, "0.0.0.0"},
      {"nodots", false, "0.0.0.0"},
  };
  // A fresh editor for each case, so fields set by an earlier case cannot show through.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    QXIPLineEdit editor;
    EXPECT_EQ(editor.setIp(c.text), c.result);
    char buffer[16];
    // The buffer is read even when setIp fails, to show which fields it filled before it stopped.
    editor.getIp(buffer);
    EXPECT_STREQ(buffer, c.ip);
  }
}

TEST_F(IpEditTest, UntouchedEditorReadsZeroes) { EXPECT_EQ(ip(), "0.0.0.0"); }

TEST_F(IpEditTest, FieldAccess) {
  EXPECT_TRUE(editor_.setField(1000, 0));
  // setField writes the number as text into a field of at most three characters, so 1000 shows as
  // "100", and -100 further down shows as "-10".
  EXPECT_EQ(editor_.field(0)->text(), "100");
  EXPECT_EQ(editor_.getField(0), 100);
  // Indexes outside 0 to 3 are refused by setField and give -1 from getField.
  EXPECT_FALSE(editor_.setField(1, 4));
  EXPECT_FALSE(editor_.setField(1, -1));
  EXPECT_EQ(editor_.getField(4), -1);
  EXPECT_EQ(editor_.getField(-1), -1);
  EXPECT_TRUE(editor_.setField(-100, 3));
  EXPECT_EQ(ip(), "100.0.0.-10");
}

TEST_F(IpEditTest, PaintingLaysOutFieldsAndDots) {
  ASSERT_TRUE(editor_.setIp("192.168.1.99"));
  // At a width of 155 each field is 37 pixels wide and they start 38 apart: 1, 39, 77, 115, which
  // leaves the columns 38, 76 and 114 between them for the dots.
  editor_.resize(155, 25);
  editor_.show();
  QImage image = editor_.grab().toImage();  // runs the paint handler
  const int xs[] = {1, 39, 77, 115};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(editor_.field(i)->geometry(), QRect(xs[i], 1, 37, 23));
  }
  for (int x : {38, 76, 114}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(image.pixelColor(x, 12), QColor(Qt::black));
  }
  EXPECT_EQ(ip(), "192.168.1.99");
}

}  // namespace
