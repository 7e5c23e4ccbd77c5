// A StringFormatter that grows instead of stopping: when full it moves its bytes to a heap
// buffer of twice the size (64 when empty). The caller's initial buffer is never freed.
// Not thread-safe.
#ifndef MERVANE_RUNTIME_RESIZEABLESTRINGFORMATTER_H_
#define MERVANE_RUNTIME_RESIZEABLESTRINGFORMATTER_H_

#include <cstdint>

#include "runtime/StringFormatter.h"

class ResizeableStringFormatter : public StringFormatter {
 public:
  // `buffer` may be null with `length` 0.
  ResizeableStringFormatter(char* buffer = nullptr, uint32_t length = 0)
      : StringFormatter(buffer, length), initialBuffer_(buffer) {}
  ~ResizeableStringFormatter() override;

 protected:
  void OnBufferFull(char* bufferStart, uint32_t bytesInBuffer) override;

 private:
  char* const initialBuffer_;
};

#endif  // MERVANE_RUNTIME_RESIZEABLESTRINGFORMATTER_H_
