// Appends bytes to a caller's buffer. When the buffer is full, OnBufferFull may supply a
// larger one; the base does nothing, so a full formatter keeps what fits (all but the last
// byte for multi-byte puts) and drops the rest. Not thread-safe.
#ifndef MERVANE_RUNTIME_STRINGFORMATTER_H_
#define MERVANE_RUNTIME_STRINGFORMATTER_H_

#include <cstdint>

#include "runtime/StrPtrLen.h"

class StringFormatter {
 public:
  StringFormatter(char* buffer, uint32_t length);
  StringFormatter(const StringFormatter&) = delete;
  StringFormatter& operator=(const StringFormatter&) = delete;
  virtual ~StringFormatter() = default;

  void PutBytes(const char* data, uint32_t n);
  void PutCString(const char* str);
  void PutString(const StrPtrLen& str) { PutBytes(str.Ptr, str.Len); }
  void PutChar(char c) { PutBytes(&c, 1); }
  void PutNul() { PutChar('\0'); }
  // Appends `value` in decimal.
  void PutInteger(int32_t value);

  // Moves the write position to `n` bytes after the start (at most the buffer size).
  void Reset(uint32_t n = 0);

  char* GetBuffer() const { return start_; }
  char* GetCurrentPtr() const { return pos_; }
  // Returns the bytes between the start and the write position.
  uint32_t GetBytesInBuffer() const { return static_cast<uint32_t>(pos_ - start_); }
  uint32_t GetBufferSize() const { return static_cast<uint32_t>(end_ - start_); }
  uint32_t GetSpaceLeft() const { return static_cast<uint32_t>(end_ - pos_); }
  // Returns every byte put since construction or ClearBytesWritten, across buffers.
  uint32_t GetBytesWritten() const { return bytesWritten_; }
  void ClearBytesWritten() { bytesWritten_ = 0; }

 protected:
  // Called when a put does not fit. An override may install a larger buffer with
  // SetBuffer; leaving the buffer as it is drops the rest of the put.
  virtual void OnBufferFull(char* bufferStart, uint32_t bytesInBuffer) {}

  // Points the formatter at `buffer` of `size` bytes, writing after its first `used`.
  void SetBuffer(char* buffer, uint32_t size, uint32_t used);

 private:
  void Store(const char* data, uint32_t n);

  char* pos_;
  char* start_;
  char* end_;
  uint32_t bytesWritten_ = 0;
};

#endif  // MERVANE_RUNTIME_STRINGFORMATTER_H_
