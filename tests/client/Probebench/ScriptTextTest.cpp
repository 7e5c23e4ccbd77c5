// How script lines and replies are shown: decoded from UTF-8 or GBK, replies without
// their closing line break.
#include "ScriptText.h"

#include <gtest/gtest.h>

namespace {

// Bytes that are valid UTF-8 are shown as UTF-8, otherwise as GBK; the same text appears here in
// both encodings. Each byte that fits neither shows as U+FFFD.
TEST(ScriptTextTest, ShowsUtf8ElseGbk) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString shown;
  } cases[] = {
      {"ASCII", "play 1", "play 1"},
      {"empty", "", ""},
      {"UTF-8", "\xE4\xBD\xA0\xE5\xA5\xBD 1", QString::fromUtf8("你好 1")},
      {"GBK", "\xC4\xE3\xBA\xC3 1", QString::fromUtf8("你好 1")},
      {"GBK, another line", "\xB2\xE2\xCA\xD4", QString::fromUtf8("测试")},
      {"neither", "a\xFF\xFF", QString::fromUtf8("a\uFFFD\uFFFD")},
  };
  for (const Case& c : cases) EXPECT_EQ(scriptTextForDisplay(c.bytes), c.shown) << c.what;
}

// Only line breaks at the end are removed, including the blank line that closes a header block;
// breaks between headers stay.
TEST(ScriptTextTest, RepliesAreShownWithoutTheirClosingLineBreak) {
  struct Case {
    const char* what;
    QByteArray bytes;
    QString shown;
  } cases[] = {
      {"CR LF", "Success:3\r\n", "Success:3"},
      {"LF", "Void:4\n", "Void:4"},
      {"none", "Failure:5", "Failure:5"},
      {"headers and a blank line", "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n", "TLX/1.0 200 OK\r\nCSeq: 1"},
      {"only a line break", "\r\n", ""},
      {"GBK", "\xC4\xE3\r\n", QString::fromUtf8("你")},
  };
  for (const Case& c : cases) EXPECT_EQ(replyTextForDisplay(c.bytes), c.shown) << c.what;
}

}  // namespace
