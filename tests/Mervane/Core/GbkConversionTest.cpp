/*
 * Tests the text conversions between UTF-8 and GBK, the conversion by code name, and the GBK
 * cleanup routine. Each helper hands the routine an output buffer of a set size, prefilled with a
 * marker byte, and returns the result code together with the whole buffer. Because of that, the
 * tests can check the converted bytes and also every byte after them. Success is 0 and failure is
 * -1, and a failed conversion still leaves in the buffer whatever whole characters fitted.
 */
#include "Mervane/Core/GbkConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// "中文" in both codes.
const std::string kGbk = "\xD6\xD0\xCE\xC4";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";

// The output buffer after a call, as a whole.
struct Converted {
  int result;
  std::string buffer;
};

Converted toGbk(const std::string& input, size_t capacity) {
  // The 0x55 filler shows which bytes the call wrote: no expectation below keeps one, so every
  // byte after the text comes back zero.
  std::string out(capacity, '\x55');
  const int result = utf8ToGbk(input.data(), input.size(), out.data(), out.size());
  return {result, out};
}

Converted toUtf8(const std::string& input, size_t capacity) {
  std::string out(capacity, '\x55');
  const int result = gbkToUtf8(input.data(), input.size(), out.data(), out.size());
  return {result, out};
}

TEST(GbkConversionTest, KnownCharactersBothWays) {
  Converted c = toUtf8("\xD6\xD0", 8);
  EXPECT_EQ(c.result, 0);
  // Two GBK bytes give three UTF-8 bytes, and the other five of the eight are zeroed.
  EXPECT_EQ(c.buffer, std::string("\xE4\xB8\xAD\0\0\0\0\0", 8));

  c = toGbk("\xE4\xB8\xAD", 4);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.buffer, std::string("\xD6\xD0\0\0", 4));

  c = toGbk("Song " + kUtf8 + ".mp3", 32);
  EXPECT_EQ(c.result, 0);
  // EXPECT_STREQ stops at the first zero, so this checks only the text and not the zero padding
  // after it.
  EXPECT_STREQ(c.buffer.c_str(), ("Song " + kGbk + ".mp3").c_str());

  c = toUtf8(kGbk, 32);
  EXPECT_EQ(c.result, 0);
  EXPECT_STREQ(c.buffer.c_str(), kUtf8.c_str());
}

TEST(GbkConversionTest, InvalidOrIncompleteInputFails) {
  // Invalid lead bytes, a two-byte sequence cut off after its first byte, a three-byte sequence
  // cut off after two, and an overlong encoding.
  const std::string badUtf8[] = {"\xFF\xFE", "ab\xC3", "\xE4\xB8", "\xC0\xAF"};
  for (const std::string& input : badUtf8) EXPECT_EQ(toGbk(input, 16).result, -1);
  // A character that GBK lacks.
  EXPECT_EQ(toGbk("\xF0\x9F\x98\x80", 16).result, -1);
  // A lone lead byte at the end, and a lead byte followed by a byte no character has.
  EXPECT_EQ(toUtf8("a\xD6", 16).result, -1);
  EXPECT_EQ(toUtf8("\xD6\x7F", 16).result, -1);
}

TEST(GbkConversionTest, OutputMustHoldTheTextAndItsZero) {
  // Six UTF-8 bytes: 6 do not leave room for the zero, 7 do.
  Converted c = toUtf8(kGbk, 6);
  // Six bytes of text plus the zero need seven, so this fails, yet the first character and zeros
  // are still written.
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.buffer, std::string("\xE4\xB8\xAD\0\0\0", 6));
  c = toUtf8(kGbk, 7);
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.buffer, kUtf8 + std::string(1, '\0'));
  // A character is never cut in half.
  c = toUtf8(kGbk, 5);
  // The second three-byte character would end at byte six, so only the first is kept.
  EXPECT_EQ(c.result, -1);
  EXPECT_EQ(c.buffer, std::string("\xE4\xB8\xAD\0\0", 5));
}

TEST(GbkConversionTest, EdgeArguments) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // An unknown code name fails.
  EXPECT_EQ(convertText("no-such-code", "utf-8", "a", 1, out, sizeof out), -1);
  EXPECT_EQ(utf8ToGbk("a", 1, out, 0), -1);
  EXPECT_EQ(utf8ToGbk("a", 1, nullptr, 4), -1);
  // Empty input succeeds and zeroes the whole output.
  EXPECT_EQ(utf8ToGbk("", 0, out, sizeof out), 0);
  EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
  // A null input counts as empty only when its length is zero.
  EXPECT_EQ(utf8ToGbk(nullptr, 0, out, sizeof out), 0);
  EXPECT_EQ(utf8ToGbk(nullptr, 3, out, sizeof out), -1);
  // One byte holds just the zero, so no text fits.
  EXPECT_EQ(utf8ToGbk("a", 1, out, 1), -1);
}

Converted sanitized(const std::string& input, size_t capacity) {
  std::string out(capacity, '\x55');
  const int result = sanitizeGbkText(input.data(), input.size(), out.data(), out.size());
  return {result, out};
}

// A pair is moved to an even offset by writing a blank before it. Control characters become zeros,
// and a lone lead byte at the end is dropped. The last output byte is always kept for the zero,
// and every case returns 0.
TEST(GbkConversionTest, SanitizeAlignsDoubleByteCharacters) {
  const struct {
    const char* name;
    std::string input;
    size_t capacity;
    std::string output;
  } cases[] = {
      {"blank before a character at an odd offset", "A" + kGbk.substr(0, 2), 8,
       std::string("A \xD6\xD0\0\0\0\0", 8)},
      {"character at an even offset", "AB" + kGbk.substr(0, 2), 6,
       std::string("AB\xD6\xD0\0\0", 6)},
      {"plain text", "abc", 5, std::string("abc\0\0", 5)},
      {"control characters leave zeros", "a\tb\nc", 6, std::string("a\0b\0c\0", 6)},
      {"lone lead byte at the end", "ab\xD6", 5, std::string("ab\0\0\0", 5)},
      {"no room for a pair", kGbk, 3, std::string("\xD6\xD0\0", 3)},
      {"full output keeps its last byte for the zero", "abcdef", 4, std::string("abc\0", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Converted result = sanitized(c.input, c.capacity);
    EXPECT_EQ(result.result, 0);
    EXPECT_EQ(result.buffer, c.output);
  }
}

TEST(GbkConversionTest, SanitizeRefusesMissingBuffers) {
  char out[4];
  // Unlike utf8ToGbk, a null input fails here even with length 0.
  EXPECT_EQ(sanitizeGbkText(nullptr, 0, out, sizeof out), -1);
  EXPECT_EQ(sanitizeGbkText("a", 1, nullptr, 4), -1);
  EXPECT_EQ(sanitizeGbkText("a", 1, out, 0), -1);
}

}  // namespace
