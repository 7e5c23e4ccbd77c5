// A non-owning string slice: a character pointer (may be null) and a length. The
// characters need not end in NUL. Operations that change characters do so in place.
// Not thread-safe; a slice is used by one thread at a time.
#ifndef MERVANE_RUNTIME_STRPTRLEN_H_
#define MERVANE_RUNTIME_STRPTRLEN_H_

#include <cstdint>

class StrPtrLen {
 public:
  StrPtrLen() = default;
  StrPtrLen(char* str) { Set(str); }
  StrPtrLen(char* str, uint32_t len) : Ptr(str), Len(len) {}
  // Read-only text: the in-place operations must not be used on such a slice.
  StrPtrLen(const char* str) { Set(str); }
  StrPtrLen(const char* str, uint32_t len) : Ptr(const_cast<char*>(str)), Len(len) {}
  StrPtrLen(const StrPtrLen& other) = default;
  StrPtrLen& operator=(const StrPtrLen& other) = default;
  virtual ~StrPtrLen() = default;

  // Point the slice at `str` (length by strlen, 0 for null) or at `str` and `len`.
  void Set(char* str);
  void Set(const char* str) { Set(const_cast<char*>(str)); }
  void Set(char* str, uint32_t len) {
    Ptr = str;
    Len = len;
  }
  void Set(const char* str, uint32_t len) { Set(const_cast<char*>(str), len); }

  // Returns a new NUL-terminated copy that the caller deletes with delete[].
  char* CopyAsCString() const;

  // True when both pointers are null, or when lengths and bytes are equal.
  bool Equal(const StrPtrLen& other) const;
  // True when both are null, or when strlen(str) and the bytes match the slice.
  bool EqualCString(const char* str) const;
  // True when `len` equals the length and the bytes match with ASCII letters folded.
  bool EqualIgnoreCase(const char* buf, uint32_t len) const;
  // True when the first `len` bytes match `buf` with ASCII letters folded.
  bool PrefixEqualIgnoreCase(const char* buf, uint32_t len) const;

  // Returns the first occurrence of `query` inside the slice (searching up to the first
  // NUL) and sets `result` to it; null when absent. `result` may be null.
  char* FindString(const char* query, StrPtrLen* result = nullptr,
                   bool caseSensitive = true) const;

  // Upper-cases the ASCII letters in place; returns the pointer.
  char* ToUpper();

  // Removes every space and tab in place; returns the new length.
  uint32_t RemoveWhitespace();
  // Drop leading or trailing spaces and tabs; return the new length.
  uint32_t TrimLeadingWhitespace();
  uint32_t TrimTrailingWhitespace();

  // Writes the characters to standard output, then `suffix` when given.
  void Print() const;
  void PrintWithSuffix(const char* suffix) const;

  // Writes a console-safe copy to standard output: it ends before the first control or
  // high byte, a lone '%' shows as '$', it ends after the first `stop` when given, CR and
  // LF show as the escapes \r and \n (LF also breaks the line), then `suffix`.
  void PrintLines(const char* stop = nullptr, const char* suffix = nullptr) const;

  char* Ptr = nullptr;
  uint32_t Len = 0;
};

#endif  // MERVANE_RUNTIME_STRPTRLEN_H_
