/*
 * Tests the non-owning pointer-and-length slice: construction, copying out as a C string, exact
 * and case-folded comparison, searching, in-place rewriting, trimming and printing to stdout.
 * Every slice points into a literal or a local array, so the tests that rewrite bytes (ToUpper,
 * RemoveWhitespace) use writable arrays, and printing is checked by capturing stdout.
 */
#include "runtime/StrPtrLen.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Text(const StrPtrLen& s) { return std::string(s.Ptr, s.Len); }

TEST(StrPtrLenTest, Construction) {
  StrPtrLen empty;
  EXPECT_EQ(empty.Ptr, nullptr);
  EXPECT_EQ(empty.Len, 0u);
  // A null char pointer yields Len 0. The copy shares Ptr rather than duplicating the bytes, and
  // Set with a length of 1 keeps only the first character.
  StrPtrLen null(static_cast<char*>(nullptr));
  EXPECT_EQ(null.Len, 0u);
  StrPtrLen abc("abc");
  EXPECT_EQ(abc.Len, 3u);
  StrPtrLen copy(abc);
  EXPECT_EQ(copy.Ptr, abc.Ptr);
  copy.Set("xy", 1);
  EXPECT_EQ(Text(copy), "x");
}

TEST(StrPtrLenTest, CopyAsCString) {
  char raw[] = {'a', 'b', 'c'};
  StrPtrLen s(raw, 2);
  // The copy stops at Len even though raw has no terminator. The result is a NUL-terminated array
  // released by unique_ptr<char[]>, and an empty slice gives "" rather than null.
  std::unique_ptr<char[]> copy(s.CopyAsCString());
  EXPECT_STREQ(copy.get(), "ab");
  std::unique_ptr<char[]> none(StrPtrLen().CopyAsCString());
  EXPECT_STREQ(none.get(), "");
}

TEST(StrPtrLenTest, Equality) {
  struct Case {
    StrPtrLen a, b;
    bool equal;
  };
  // Two null pointers compare equal even with lengths 3 and 5. "abcd" cut to length 3 equals
  // "abc", so only the first Len bytes count.
  const Case cases[] = {
      {StrPtrLen(static_cast<char*>(nullptr), 3), StrPtrLen(static_cast<char*>(nullptr), 5), true},
      {StrPtrLen("abc"), StrPtrLen("abcd"), false},
      {StrPtrLen("abc"), StrPtrLen("abd"), false},
      {StrPtrLen("abc"), StrPtrLen("abcd", 3), true},
      {StrPtrLen("abc"), StrPtrLen(static_cast<char*>(nullptr)), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.a.Equal(c.b), c.equal) << Text(c.a);

  // A null slice matches a null C string, but a non-null slice never does.
  EXPECT_TRUE(StrPtrLen().EqualCString(nullptr));
  EXPECT_TRUE(StrPtrLen("ab").EqualCString("ab"));
  EXPECT_FALSE(StrPtrLen("ab").EqualCString("abc"));
  EXPECT_FALSE(StrPtrLen("ab").EqualCString(nullptr));
}

TEST(StrPtrLenTest, EqualIgnoreCase) {
  StrPtrLen header("Content-Length");
  // The given length must equal the slice's 14 bytes, so passing 13 fails. Folding applies only to
  // letters: '[' and '{' differ by the same 0x20 bit as a case pair but still compare unequal.
  EXPECT_TRUE(header.EqualIgnoreCase("content-length", 14));
  EXPECT_FALSE(header.EqualIgnoreCase("content-length", 13));
  EXPECT_FALSE(header.EqualIgnoreCase("content-lengtx", 14));
  EXPECT_FALSE(StrPtrLen("\xC4").EqualIgnoreCase("\xE4", 1)) << "high bytes compare exactly";
  EXPECT_FALSE(StrPtrLen("[").EqualIgnoreCase("{", 1));

  // The prefix form compares only the first n bytes, and fails when n (16) exceeds the slice's 14
  // bytes.
  EXPECT_TRUE(header.PrefixEqualIgnoreCase("CONTENT", 7));
  EXPECT_FALSE(header.PrefixEqualIgnoreCase("content-length-x", 16));
}

TEST(StrPtrLenTest, FindString) {
  char text[] = "LOGIN TLX/1.0\r\nId: 5";
  StrPtrLen s(text);
  StrPtrLen found;
  // True means the search is case-sensitive. The return value points into the original text, and
  // found spans the match; on a miss, found's Ptr is cleared.
  EXPECT_EQ(s.FindString("TLX/1.0", &found, true), text + 6);
  EXPECT_EQ(Text(found), "TLX/1.0");
  EXPECT_EQ(s.FindString("tlx/1.0", &found, true), nullptr);
  EXPECT_EQ(found.Ptr, nullptr);
  EXPECT_EQ(s.FindString("tlx/1.0", &found, false), text + 6);
  EXPECT_EQ(std::string(text), "LOGIN TLX/1.0\r\nId: 5") << "the slice itself is not upper-cased";

  char unterminated[] = {'a', 'b', 'c', 'd'};
  // The search stays within Len: "cd" would need the fourth byte, which lies outside the 3-byte
  // slice.
  EXPECT_EQ(StrPtrLen(unterminated, 3).FindString("cd"), nullptr) << "stays inside the slice";
  EXPECT_EQ(StrPtrLen(unterminated, 3).FindString("bc"), unterminated + 1);
  EXPECT_EQ(StrPtrLen().FindString("a"), nullptr);
}

TEST(StrPtrLenTest, ToUpperAndWhitespace) {
  char letters[] = "ab-\xE4z";
  StrPtrLen s(letters);
  // ToUpper returns the slice's own pointer and changes letters only, leaving '-' and the high
  // byte as they are.
  EXPECT_EQ(s.ToUpper(), letters);
  EXPECT_STREQ(letters, "AB-\xE4Z");

  char spaced[] = " a \tb  c\t";
  StrPtrLen r(spaced);
  // Whitespace is removed in place and the remaining bytes are compacted; the new length (3) is
  // returned and stored in Len.
  EXPECT_EQ(r.RemoveWhitespace(), 3u);
  EXPECT_EQ(Text(r), "abc");

  struct Case {
    const char* text;
    uint32_t leading, trailing;
  };
  // Each trim returns the length that remains. For "ab \t", the leading trim removes nothing (4)
  // and the trailing trim leaves 2; a string of only spaces trims to 0 either way.
  const Case cases[] = {
      {"ab \t", 4, 2}, {"   ", 0, 0}, {"\t x", 1, 3}, {"", 0, 0}, {" a b ", 4, 4},
  };
  for (const Case& c : cases) {
    StrPtrLen lead(c.text), trail(c.text);
    EXPECT_EQ(lead.TrimLeadingWhitespace(), c.leading) << '"' << c.text << '"';
    EXPECT_EQ(trail.TrimTrailingWhitespace(), c.trailing) << '"' << c.text << '"';
  }
  StrPtrLen lead("  x");
  lead.TrimLeadingWhitespace();
  // A leading trim advances Ptr past the spaces rather than moving the bytes.
  EXPECT_EQ(Text(lead), "x");
}

TEST(StrPtrLenTest, PrintAndPrintWithSuffix) {
  testing::internal::CaptureStdout();
  StrPtrLen("10.0.0.5").PrintWithSuffix("\r\n");
  // Print writes only Len bytes, so "abc" with length 2 prints "ab".
  StrPtrLen("abc", 2).Print();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "10.0.0.5\r\nab");
}

TEST(StrPtrLenTest, PrintLines) {
  struct Case {
    const char* text;
    const char* stop;
    const char* suffix;
    const char* shown;
  };
  // Each CR LF is shown as the escaped text \r\n followed by a real newline. A control byte such
  // as 0x01 ends the output and then prints the suffix, and the high byte ends it too. A single
  // '%' is printed as '$' while "%%" is kept. Output ends after the stop text, and a stop longer
  // than the text is ignored.
  const Case cases[] = {
      {"GET\r\nId: 1\r\n", nullptr, nullptr, "GET\\r\\n\nId: 1\\r\\n\n"},
      {"ok\x01hidden", nullptr, "|", "ok|"},
      {"ab\xB2z", nullptr, nullptr, "ab"},
      {"50% done 100%% sure", nullptr, nullptr, "50$ done 100%% sure"},
      {"A\r\n\r\nbody", "\r\n\r\n", nullptr, "A\\r\\n\n\\r\\n\n"},
      {"short", "much longer stop", nullptr, "short"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    StrPtrLen(c.text).PrintLines(c.stop, c.suffix);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.shown) << c.text;
  }
}

}  // namespace
