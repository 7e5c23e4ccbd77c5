// Walks a string slice and hands out sub-slices, counting lines (LF, CR, or CR LF once).
// The out-slices point into the source's characters. Not thread-safe.
#ifndef MERVANE_RUNTIME_STRINGPARSER_H_
#define MERVANE_RUNTIME_STRINGPARSER_H_

#include <cstdint>

#include "runtime/StrPtrLen.h"

class StringParser {
 public:
  // Parses `source` (null: a parser without text, whose consumes give empty slices).
  explicit StringParser(StrPtrLen* source);
  StringParser(const StringParser&) = delete;
  StringParser& operator=(const StringParser&) = delete;

  // Character tables, indexed by the unsigned byte value.
  static const uint8_t* const LineEndMask;        // LF, CR
  static const uint8_t* const WhitespaceMask;     // 9-13, space
  static const uint8_t* const NonWhitespaceMask;  // every other byte
  static const uint8_t* const DigitMask;          // '0'-'9'
  static const uint8_t* const WordMask;           // '-', '_', letters
  static const uint8_t* const NonWordMask;        // every other byte

  // Each Consume sets `out` (may be null) to the bytes passed.
  // Advances to the first `c` (not consumed) or the end.
  void ConsumeUntilChar(StrPtrLen* out, char c);
  // Advances to the first byte flagged in `mask`, or the end.
  void ConsumeUntilMask(StrPtrLen* out, const uint8_t* mask);
  void ConsumeUntilWhitespace(StrPtrLen* out) { ConsumeUntilMask(out, WhitespaceMask); }
  // Takes the next `n` bytes, cut to what is left (a negative `n` takes none).
  void ConsumeLength(StrPtrLen* out, int32_t n);
  // Returns the decimal digits at the position, accumulated modulo 2^32 (0 when none).
  uint32_t ConsumeInteger(StrPtrLen* out = nullptr);
  // Returns digits, an optional '.', and fraction digits as a number.
  float ConsumeFloat();
  // Returns seconds from "S.F" or "H:M:S.F".
  float ConsumeClockTime();

  // Consumes `c` and returns true when it is the next byte.
  bool ExpectChar(char c);
  // Consumes CR, LF or CR LF; false when the next byte is neither.
  bool ExpectLineEnd();
  // As ExpectLineEnd; `out` is set to the bytes consumed.
  void ConsumeLineEnd(StrPtrLen* out);

  // Drops a leading and, independently, a trailing quote mark (' or ") from a slice of
  // at least 2 bytes.
  static void Unquote(StrPtrLen* str);

  // Returns the number of bytes left.
  uint32_t GetRemaining() const;
  // Returns the byte `i` places after the position (0 past the end).
  char CharAt(uint32_t i) const;
  char* GetCurrentPosition() const { return pos_; }
  uint32_t GetCurrentLineNumber() const { return line_; }
  StrPtrLen* GetStream() const { return source_; }

 private:
  bool HasText() const { return pos_ != nullptr && end_ != nullptr; }
  // Moves one byte forward, counting a line at LF or at a CR not followed by LF.
  void Advance();
  void SetOut(StrPtrLen* out, char* from) const;

  char* pos_ = nullptr;
  char* end_ = nullptr;
  uint32_t line_ = 1;
  StrPtrLen* source_;
};

#endif  // MERVANE_RUNTIME_STRINGPARSER_H_
