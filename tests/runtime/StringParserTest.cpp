/*
 * Tests the parser that walks a slice with a cursor: the 256-entry byte-class masks, line
 * counting, consume calls that advance and optionally return what they passed over, number and
 * clock-time parsing, Unquote, and parsers given no text. Each parser keeps its position inside
 * the slice it was given and a line number starting at 1, which rises with every line end it
 * consumes. A null output pointer is accepted wherever only the advance matters.
 */
#include "runtime/StringParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Maps a null Ptr to "", which matters for the empty outputs checked below.
std::string SliceText(const StrPtrLen& s) { return s.Ptr == nullptr ? "" : std::string(s.Ptr, s.Len); }

TEST(StringParserTest, Masks) {
  EXPECT_TRUE(StringParser::LineEndMask['\n'] && StringParser::LineEndMask['\r']);
  EXPECT_FALSE(StringParser::LineEndMask[' ']);
  // Whitespace is tab, the newline and form characters 10–13, and space, and the non-whitespace
  // mask is its exact complement at every probed byte.
  for (int c : {9, 10, 11, 12, 13, 32}) {
    EXPECT_TRUE(StringParser::WhitespaceMask[c]) << c;
    EXPECT_FALSE(StringParser::NonWhitespaceMask[c]) << c;
  }
  for (int c : {0, 8, 14, 31, 33, 255}) {
    EXPECT_FALSE(StringParser::WhitespaceMask[c]) << c;
    EXPECT_TRUE(StringParser::NonWhitespaceMask[c]) << c;
  }
  EXPECT_TRUE(StringParser::DigitMask['0'] && StringParser::DigitMask['9']);
  EXPECT_FALSE(StringParser::DigitMask['a']);
  for (int c : {'-', '_', 'A', 'Z', 'a', 'z'}) {
    EXPECT_TRUE(StringParser::WordMask[c]) << c;
    EXPECT_FALSE(StringParser::NonWordMask[c]) << c;
  }
  // The word mask takes letters, '-' and '_' but not digits, punctuation such as ':' and '@',
  // space, or a high byte such as 0xC4.
  for (int c : {int{'0'}, int{':'}, int{' '}, int{'@'}, 0xC4}) {
    EXPECT_FALSE(StringParser::WordMask[c]) << c;
    EXPECT_TRUE(StringParser::NonWordMask[c]) << c;
  }
}

TEST(StringParserTest, CountsLinesOnceForCrLf) {
  // CR LF counts as one line end, and a lone CR and a lone LF count as one each: 1 + 3 = 4.
  // Consuming until 'd' leaves the 'd' itself unconsumed.
  char text[] = "a\r\nb\rc\nd";
  StrPtrLen source(text);
  StringParser parser(&source);
  parser.ConsumeUntilChar(nullptr, 'd');
  EXPECT_EQ(parser.GetCurrentLineNumber(), 4u);
  EXPECT_EQ(parser.CharAt(0), 'd');

  char trailingCr[] = "x\r";
  StrPtrLen crSource(trailingCr);
  StringParser crParser(&crSource);
  crParser.ConsumeLength(nullptr, 2);
  // The CR is the last byte, so no LF can follow it, yet it still counts as a line end.
  EXPECT_EQ(crParser.GetCurrentLineNumber(), 2u) << "a CR that is the last byte counts";
}

TEST(StringParserTest, ConsumeUntilAndLineEnds) {
  char text[] = "LOGIN tlx/1.0\r\nId: 5\nVer 2";
  StrPtrLen source(text);
  StringParser parser(&source);
  StrPtrLen word, rest, end;

  parser.ConsumeUntilWhitespace(&word);
  EXPECT_EQ(SliceText(word), "LOGIN");
  // ExpectChar consumes one matching byte and returns true; the second call sees 't', returns
  // false and does not move.
  EXPECT_TRUE(parser.ExpectChar(' '));
  EXPECT_FALSE(parser.ExpectChar(' '));
  parser.ConsumeUntilMask(&rest, StringParser::LineEndMask);
  EXPECT_EQ(SliceText(rest), "tlx/1.0");
  parser.ConsumeLineEnd(&end);
  EXPECT_EQ(SliceText(end), "\r\n");

  // The delimiter ':' is not consumed, so ExpectLineEnd at that point returns false. Once the rest
  // of the line has been skipped, ExpectLineEnd consumes the LF and the line number reaches 3.
  parser.ConsumeUntilChar(&word, ':');
  EXPECT_EQ(SliceText(word), "Id");
  EXPECT_FALSE(parser.ExpectLineEnd());
  parser.ConsumeUntilMask(nullptr, StringParser::LineEndMask);
  EXPECT_TRUE(parser.ExpectLineEnd());
  EXPECT_EQ(parser.GetCurrentLineNumber(), 3u);

  // A missing delimiter consumes to the end, after which every consume returns an empty slice.
  parser.ConsumeUntilChar(&word, '#');  // absent: runs to the end
  EXPECT_EQ(SliceText(word), "Ver 2");
  EXPECT_EQ(parser.GetRemaining(), 0u);
  parser.ConsumeUntilWhitespace(&word);
  EXPECT_EQ(word.Len, 0u);
  parser.ConsumeLineEnd(&end);
  EXPECT_EQ(end.Len, 0u);
  EXPECT_FALSE(parser.ExpectLineEnd());
}

TEST(StringParserTest, ConsumeLengthIsCutToWhatIsLeft) {
  struct Case {
    int32_t asked;
    const char* taken;
  };
  // Requests above the 3 remaining bytes are cut to 3, while zero, −1 and INT32_MIN take nothing;
  // in every case remaining equals 3 minus the bytes taken.
  const Case cases[] = {{2, "ab"}, {10, "abc"}, {0, ""}, {-1, ""}, {-2147483647 - 1, ""}};
  for (const Case& c : cases) {
    char text[] = "abc";
    StrPtrLen source(text);
    StringParser parser(&source);
    StrPtrLen out;
    parser.ConsumeLength(&out, c.asked);
    EXPECT_EQ(SliceText(out), c.taken) << c.asked;
    EXPECT_EQ(parser.GetRemaining(), 3u - out.Len) << c.asked;
  }
}

TEST(StringParserTest, ConsumeInteger) {
  struct Case {
    const char* text;
    uint32_t value;
    const char* digits;
    const char* rest;
  };
  // The value wraps modulo 2^32: 4294967301 = 2^32 + 5 gives 5, while the digit slice keeps all 10
  // digits. With no digit the result is 0 and the position stays put.
  const Case cases[] = {
      {"123abc", 123, "123", "abc"},
      {"abc", 0, "", "abc"},
      {"0042", 42, "0042", ""},
      {"4294967296", 0, "4294967296", ""},  // modulo 2^32
      {"4294967301x", 5, "4294967301", "x"},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    StrPtrLen source(text.data(), static_cast<uint32_t>(text.size()));
    StringParser parser(&source);
    StrPtrLen digits;
    EXPECT_EQ(parser.ConsumeInteger(&digits), c.value) << c.text;
    EXPECT_EQ(SliceText(digits), c.digits) << c.text;
    EXPECT_EQ(std::string(parser.GetCurrentPosition(), parser.GetRemaining()), c.rest);
  }
}

TEST(StringParserTest, ConsumeFloatAndClockTime) {
  struct Case {
    const char* text;
    bool clock;
    float value;
  };
  // Colon fields are read as hours, minutes and seconds: "1:02:03.5" = 3600 + 120 + 3.5 = 3723.5.
  // Two fields count from hours, so "10:00" gives 36000. A second '.' ends the number (5.5), and
  // empty text gives 0.
  const Case cases[] = {
      {"12.25", false, 12.25f},  {"7", false, 7.0f},          {"0.5x", false, 0.5f},
      {"1:02:03.5", true, 3723.5f}, {"12.25", true, 12.25f},   {"1:02:03", true, 3723.0f},
      {"90", true, 90.0f},       {"0:00:01.25", true, 1.25f},  {"10:00", true, 36000.0f},
      {"5.5.5", true, 5.5f},     {"", true, 0.0f},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    StrPtrLen source(text.data(), static_cast<uint32_t>(text.size()));
    StringParser parser(&source);
    float got = c.clock ? parser.ConsumeClockTime() : parser.ConsumeFloat();
    EXPECT_FLOAT_EQ(got, c.value) << c.text;
  }
}

TEST(StringParserTest, Unquote) {
  struct Case {
    const char* text;
    const char* result;
  };
  // One leading and one trailing quote of either kind are removed independently, so "\"'" becomes
  // empty, while a lone quote character is left as it is.
  const Case cases[] = {
      {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"\"abc", "abc"}, {"abc'", "abc"},
      {"\"", "\""},       {"ab", "ab"},     {"\"'", ""},
  };
  for (const Case& c : cases) {
    StrPtrLen s(c.text);
    StringParser::Unquote(&s);
    EXPECT_EQ(SliceText(s), c.result) << c.text;
  }
}

TEST(StringParserTest, ParserWithoutText) {
  StringParser none(nullptr);
  StrPtrLen nullSource;
  StringParser empty(&nullSource);
  // A null parser source and a slice with a null Ptr behave alike: outputs are set to length 0,
  // the integer is 0, both expects return false, and nothing remains.
  for (StringParser* parser : {&none, &empty}) {
    StrPtrLen out("x");
    parser->ConsumeUntilChar(&out, 'a');
    EXPECT_EQ(out.Len, 0u);
    // The output is reset to "x" so that a length of 0 proves ConsumeLength wrote it.
    out.Set("x");
    parser->ConsumeLength(&out, 5);
    EXPECT_EQ(out.Len, 0u);
    EXPECT_EQ(parser->ConsumeInteger(&out), 0u);
    EXPECT_FALSE(parser->ExpectChar('a'));
    EXPECT_FALSE(parser->ExpectLineEnd());
    EXPECT_EQ(parser->GetRemaining(), 0u);
  }
}

}  // namespace
