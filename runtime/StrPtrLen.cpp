/*
 * Implements the slice operations: comparisons that treat null pointers specially, ASCII-only case
 * folding through local helpers, edits that rewrite or narrow the slice in place, and printers
 * that write to standard output. No method allocates, except CopyAsCString and the temporary
 * strings used by FindString and PrintLines.
 */
#include "runtime/StrPtrLen.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/OSAssert.h"

namespace {

// ASCII letters fold to lower case; bytes of 130 and above compare exactly.
unsigned char FoldCase(unsigned char c) {
  // Only A to Z change; every other byte, including non-ASCII, is returned as it is.
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool EqualFolded(const char* a, const char* b, uint32_t len) {
  for (uint32_t i = 0; i < len; i++) {
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

unsigned char Upper(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// Bytes at which the console printer stops: controls other than NUL, LF and CR, and the
// high bytes that a console shows as garbage.
bool StopsLinePrinter(unsigned char c) {
  return (c >= 1 && c <= 9) || c == 11 || c == 12 || (c >= 14 && c <= 31) || c >= 178;
}

}  // namespace

void StrPtrLen::Set(char* str) {
  Ptr = str;
  // A null string gives a length of 0, so a null slice always has Len 0.
  Len = str != nullptr ? static_cast<uint32_t>(std::strlen(str)) : 0;
}

char* StrPtrLen::CopyAsCString() const {
  // One extra byte holds the NUL. The copy is skipped for Len 0, so a null slice yields a new
  // empty string.
  char* copy = new char[Len + 1];
  if (Len > 0) std::memcpy(copy, Ptr, Len);
  copy[Len] = '\0';
  return copy;
}

bool StrPtrLen::Equal(const StrPtrLen& other) const {
  // Two null pointers are equal even when their lengths differ.
  if (Ptr == nullptr && other.Ptr == nullptr) return true;
  if (Ptr == nullptr || other.Ptr == nullptr || Len != other.Len) return false;
  return std::memcmp(Ptr, other.Ptr, Len) == 0;
}

bool StrPtrLen::EqualCString(const char* str) const {
  if (Ptr == nullptr && str == nullptr) return true;
  // The whole C string must match: the slice "abc" does not equal "abcd".
  if (Ptr == nullptr || str == nullptr || std::strlen(str) != Len) return false;
  return std::memcmp(Ptr, str, Len) == 0;
}

bool StrPtrLen::EqualIgnoreCase(const char* buf, uint32_t len) const {
  OS_ASSERT(buf != nullptr);
  if (buf == nullptr || len != Len) return false;
  return EqualFolded(Ptr, buf, len);
}

bool StrPtrLen::PrefixEqualIgnoreCase(const char* buf, uint32_t len) const {
  OS_ASSERT(buf != nullptr);
  // A `len` of 0 matches any slice.
  if (buf == nullptr || len > Len) return false;
  return EqualFolded(Ptr, buf, len);
}

char* StrPtrLen::FindString(const char* query, StrPtrLen* result, bool caseSensitive) const {
  // Cleared first, so `result` is empty on every failure path.
  if (result != nullptr) result->Set(static_cast<char*>(nullptr), 0);
  OS_ASSERT(query != nullptr);
  if (query == nullptr || Ptr == nullptr || Len == 0) return nullptr;

  // The text ends at the slice's end or at its first NUL.
  std::string text(Ptr, strnlen(Ptr, Len));
  std::string pattern(query);
  if (!caseSensitive) {
    // Both copies are upper-cased and keep their length, so an index into the copy is also an
    // index into Ptr.
    for (char& c : text) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
    for (char& c : pattern) c = static_cast<char>(Upper(static_cast<unsigned char>(c)));
  }
  size_t at = text.find(pattern);
  if (at == std::string::npos) return nullptr;
  char* match = Ptr + at;
  // For example, searching "xabc" for "ab" gives Ptr+1 and a length of 2.
  if (result != nullptr) result->Set(match, static_cast<uint32_t>(pattern.size()));
  return match;
}

char* StrPtrLen::ToUpper() {
  for (uint32_t i = 0; i < Len; i++) {
    Ptr[i] = static_cast<char>(Upper(static_cast<unsigned char>(Ptr[i])));
  }
  return Ptr;
}

uint32_t StrPtrLen::RemoveWhitespace() {
  if (Ptr == nullptr || Len == 0) return 0;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < Len; i++) {
    // `kept` never passes `i`, so no byte is overwritten before it is read. For example, "a b\tc"
    // becomes "abc" with Len 3, and the bytes after the new length keep their old values.
    if (!IsSpaceOrTab(Ptr[i])) Ptr[kept++] = Ptr[i];
  }
  Len = kept;
  return Len;
}

uint32_t StrPtrLen::TrimLeadingWhitespace() {
  if (Ptr == nullptr || Len == 0) return 0;
  while (Len > 0 && IsSpaceOrTab(*Ptr)) {
    // The slice's start moves forward over the skipped bytes; the buffer itself is not changed.
    Ptr++;
    Len--;
  }
  return Len;
}

uint32_t StrPtrLen::TrimTrailingWhitespace() {
  if (Ptr == nullptr || Len == 0) return 0;
  while (Len > 0 && IsSpaceOrTab(Ptr[Len - 1])) Len--;
  return Len;
}

void StrPtrLen::Print() const {
  // Writes exactly Len bytes, so no NUL terminator is needed.
  if (Ptr != nullptr && Len > 0) std::fwrite(Ptr, 1, Len, stdout);
}

void StrPtrLen::PrintWithSuffix(const char* suffix) const {
  Print();
  if (suffix != nullptr) std::fputs(suffix, stdout);
}

void StrPtrLen::PrintLines(const char* stop, const char* suffix) const {
  std::string text;
  for (uint32_t i = 0; Ptr != nullptr && i < Len; i++) {
    unsigned char c = static_cast<unsigned char>(Ptr[i]);
    // A NUL also ends the text, and bytes after the first stop are never shown.
    if (c == 0 || StopsLinePrinter(c)) break;
    text.push_back(static_cast<char>(c));
  }
  // A lone '%' shows as '$'; a "%%" pair stays.
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') continue;
    // The pair is skipped as a whole: "5%%" stays as it is, while "5%" becomes "5$".
    if (i + 1 < text.size() && text[i + 1] == '%') {
      i++;
    } else {
      text[i] = '$';
    }
  }
  // The search runs on the filtered text, and the kept part includes `stop` itself.
  if (stop != nullptr && std::strlen(stop) <= text.size()) {
    size_t at = text.find(stop);
    if (at != std::string::npos) text.resize(at + std::strlen(stop));
  }
  std::string shown;
  for (char c : text) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      // LF is shown as the two characters \n and is also written as a real newline, so each source
      // line prints on its own line.
      shown += "\\n\n";
    } else {
      shown.push_back(c);
    }
  }
  std::fwrite(shown.data(), 1, shown.size(), stdout);
  if (suffix != nullptr) std::fputs(suffix, stdout);
}
