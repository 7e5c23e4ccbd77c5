#include "runtime/StringFormatter.h"

#include <cstdio>
#include <cstring>

StringFormatter::StringFormatter(char* buffer, uint32_t length)
    : pos_(buffer), start_(buffer), end_(buffer != nullptr ? buffer + length : nullptr) {}

void StringFormatter::Store(const char* data, uint32_t n) {
  if (n == 0) return;
  std::memcpy(pos_, data, n);
  pos_ += n;
  bytesWritten_ += n;
}

// Multi-byte puts keep one byte spare; when they do not fit, OnBufferFull may grow the
// buffer. A formatter whose space does not change keeps what fitted and drops the rest.
void StringFormatter::PutBytes(const char* data, uint32_t n) {
  if (n == 1 && pos_ != end_) {
    Store(data, 1);
    return;
  }
  uint32_t space = GetSpaceLeft();
  uint32_t chunk = space > 0 ? space - 1 : 0;
  while (chunk < n || space == 0) {
    if (space != 0) {
      Store(data, chunk);
      data += chunk;
      n -= chunk;
    }
    OnBufferFull(start_, GetBytesInBuffer());
    uint32_t newSpace = GetSpaceLeft();
    if (newSpace == space) return;
    space = newSpace;
    chunk = space > 0 ? space - 1 : 0;
  }
  Store(data, n);
}

void StringFormatter::PutCString(const char* str) {
  if (str != nullptr) PutBytes(str, static_cast<uint32_t>(std::strlen(str)));
}

void StringFormatter::PutInteger(int32_t value) {
  char text[16];
  int n = std::snprintf(text, sizeof(text), "%ld", static_cast<long>(value));
  PutBytes(text, static_cast<uint32_t>(n));
}

void StringFormatter::Reset(uint32_t n) {
  // A position past the buffer would let the next put write outside it.
  if (n > GetBufferSize()) n = GetBufferSize();
  pos_ = start_ + n;
}

void StringFormatter::SetBuffer(char* buffer, uint32_t size, uint32_t used) {
  start_ = buffer;
  pos_ = buffer + used;
  end_ = buffer + size;
}
