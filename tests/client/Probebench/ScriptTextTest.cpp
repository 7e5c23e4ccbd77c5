// How script lines are shown: decoded from UTF-8 or GBK.
#include "ScriptText.h"

#include <gtest/gtest.h>

namespace {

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

}  // namespace
