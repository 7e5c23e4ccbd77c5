/*
 * Classifies bytes with 256-entry tables built at compile time and steps a parser through a source
 * slice. The parser keeps a position and an end pointer into the source's characters. Each consume
 * records where it started, moves forward through Advance, which keeps the line count, and then
 * SetOut hands back the bytes passed as a slice. When there is no text, consumes give null slices
 * and numeric reads give 0.
 */
#include "runtime/StringParser.h"

#include <array>

#include "runtime/OSAssert.h"

namespace {

using Mask = std::array<uint8_t, 256>;

// Evaluated at compile time, so the tables need no start-up code.
template <class Pred>
constexpr Mask MakeMask(Pred flagged) {
  Mask mask{};
  for (int c = 0; c < 256; c++) mask[c] = flagged(c) ? 1 : 0;
  return mask;
}

constexpr bool IsWhitespace(int c) { return (c >= 9 && c <= 13) || c == ' '; }
constexpr bool IsWord(int c) {
  return c == '-' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr Mask kLineEnd = MakeMask([](int c) { return c == '\n' || c == '\r'; });
constexpr Mask kWhitespace = MakeMask(IsWhitespace);
constexpr Mask kNonWhitespace = MakeMask([](int c) { return !IsWhitespace(c); });
constexpr Mask kDigit = MakeMask([](int c) { return c >= '0' && c <= '9'; });
constexpr Mask kWord = MakeMask(IsWord);
constexpr Mask kNonWord = MakeMask([](int c) { return !IsWord(c); });

}  // namespace

// These point into arrays with static storage, so the pointers stay valid for the whole program.
const uint8_t* const StringParser::LineEndMask = kLineEnd.data();
const uint8_t* const StringParser::WhitespaceMask = kWhitespace.data();
const uint8_t* const StringParser::NonWhitespaceMask = kNonWhitespace.data();
const uint8_t* const StringParser::DigitMask = kDigit.data();
const uint8_t* const StringParser::WordMask = kWord.data();
const uint8_t* const StringParser::NonWordMask = kNonWord.data();

// A null source or a null Ptr leaves both pointers null, which HasText treats as having no text.
StringParser::StringParser(StrPtrLen* source) : source_(source) {
  if (source != nullptr && source->Ptr != nullptr) {
    pos_ = source->Ptr;
    end_ = source->Ptr + source->Len;
  }
}

void StringParser::Advance() {
  char c = *pos_++;
  // The pos_ == end_ check stops reading past the end. In "a\r\nb", the CR is not counted but the
  // LF is, so the line becomes 2 once.
  if (c == '\n' || (c == '\r' && (pos_ == end_ || *pos_ != '\n'))) line_++;
}

void StringParser::SetOut(StrPtrLen* out, char* from) const {
  if (out == nullptr) return;
  if (from == nullptr) {
    out->Set(static_cast<char*>(nullptr), 0);
  } else {
    // When nothing was consumed, the result is a non-null slice of length 0, unlike the null slice
    // produced without text.
    out->Set(from, static_cast<uint32_t>(pos_ - from));
  }
}

void StringParser::ConsumeUntilChar(StrPtrLen* out, char c) {
  if (!HasText()) return SetOut(out, nullptr);
  char* from = pos_;
  while (pos_ < end_ && *pos_ != c) Advance();
  SetOut(out, from);
}

void StringParser::ConsumeUntilMask(StrPtrLen* out, const uint8_t* mask) {
  if (!HasText()) return SetOut(out, nullptr);
  char* from = pos_;
  while (pos_ < end_ && mask[static_cast<unsigned char>(*pos_)] == 0) Advance();
  SetOut(out, from);
}

void StringParser::ConsumeLength(StrPtrLen* out, int32_t n) {
  if (!HasText()) return SetOut(out, nullptr);
  char* from = pos_;
  // A negative `n` becomes 0 here; it is then limited to the bytes left.
  uint32_t count = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (count > GetRemaining()) count = GetRemaining();
  for (uint32_t i = 0; i < count; i++) Advance();
  SetOut(out, from);
}

uint32_t StringParser::ConsumeInteger(StrPtrLen* out) {
  if (!HasText()) {
    SetOut(out, nullptr);
    return 0;
  }
  char* from = pos_;
  uint32_t value = 0;
  while (pos_ < end_ && DigitMask[static_cast<unsigned char>(*pos_)] != 0) {
    // For "123", the value goes 1, 12, 123; overflow wraps in the unsigned arithmetic.
    value = value * 10 + static_cast<uint32_t>(*pos_ - '0');
    Advance();
  }
  SetOut(out, from);
  return value;
}

float StringParser::ConsumeFloat() {
  if (!HasText()) return 0;
  // For "3.25", the integer part is 3, and the fraction adds 0.2 and then 0.05.
  double value = ConsumeInteger();
  if (ExpectChar('.')) {
    double weight = 0.1;
    while (pos_ < end_ && DigitMask[static_cast<unsigned char>(*pos_)] != 0) {
      value += weight * (*pos_ - '0');
      weight /= 10;
      Advance();
    }
  }
  return static_cast<float>(value);
}

float StringParser::ConsumeClockTime() {
  if (!HasText()) return 0;
  // Up to four digit groups: S.F, or H:M:S.F.
  double groups[4] = {0, 0, 0, 0};
  double scales[4] = {1, 1, 1, 1};
  bool sawColon = false;
  int count = 0;
  while (count < 4) {
    StrPtrLen digits;
    groups[count] = ConsumeInteger(&digits);
    for (uint32_t i = 0; i < digits.Len; i++) scales[count] *= 10;
    count++;
    if (count == 4 || pos_ >= end_) break;
    // A colon is accepted only after the first or second group, which allows at most H:M:S.
    if (*pos_ == ':' && count <= 2) {
      sawColon = true;
    } else if (*pos_ == '.' && ((count == 1 && !sawColon) || count == 3)) {
      // a fraction follows
    } else {
      // The position stays on the byte that ended the time, so the caller can go on from there.
      break;
    }
    Advance();
  }
  double seconds;
  if (sawColon) {
    // For "1:02:03.5": 1*3600 + 2*60 + 3 + 5/10 = 3723.5 seconds.
    seconds = groups[0] * 3600 + groups[1] * 60 + groups[2] + groups[3] / scales[3];
  } else {
    // For "12.25": 12 + 25/100 = 12.25 seconds, because the scale counts the two fraction digits.
    seconds = groups[0] + groups[1] / scales[1];
  }
  return static_cast<float>(seconds);
}

bool StringParser::ExpectChar(char c) {
  if (!HasText() || pos_ >= end_ || *pos_ != c) return false;
  Advance();
  return true;
}

bool StringParser::ExpectLineEnd() {
  if (!HasText() || pos_ >= end_) return false;
  // CR LF is consumed as one line end; a CR alone is also accepted.
  if (*pos_ == '\r') {
    Advance();
    if (pos_ < end_ && *pos_ == '\n') Advance();
    return true;
  }
  if (*pos_ == '\n') {
    Advance();
    return true;
  }
  return false;
}

void StringParser::ConsumeLineEnd(StrPtrLen* out) {
  if (!HasText()) return SetOut(out, nullptr);
  char* from = pos_;
  // `out` gets the 0 to 2 bytes consumed, which is an empty slice when no line end is next.
  ExpectLineEnd();
  SetOut(out, from);
}

void StringParser::Unquote(StrPtrLen* str) {
  if (str == nullptr || str->Ptr == nullptr || str->Len < 2) return;
  // The two ends are checked separately, so "'abc\"" becomes abc and a single quote on just one
  // side is still removed.
  if (str->Ptr[0] == '"' || str->Ptr[0] == '\'') {
    str->Ptr++;
    str->Len--;
  }
  if (str->Ptr[str->Len - 1] == '"' || str->Ptr[str->Len - 1] == '\'') str->Len--;
}

uint32_t StringParser::GetRemaining() const {
  if (!HasText()) return 0;
  OS_ASSERT(end_ >= pos_);
  // Gives 0 instead of a wrapped count if the position has passed the end.
  return end_ >= pos_ ? static_cast<uint32_t>(end_ - pos_) : 0;
}

char StringParser::CharAt(uint32_t i) const {
  bool inside = HasText() && i < GetRemaining();
  OS_ASSERT(inside);
  return inside ? pos_[i] : '\0';
}
