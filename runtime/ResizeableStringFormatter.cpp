/*
 * Frees only buffers it allocated itself: before each delete[], the buffer is compared with the
 * caller's initial one, both when growing and at destruction.
 */
#include "runtime/ResizeableStringFormatter.h"

#include <cstring>

ResizeableStringFormatter::~ResizeableStringFormatter() {
  if (GetBuffer() != initialBuffer_) delete[] GetBuffer();
}

void ResizeableStringFormatter::OnBufferFull(char* bufferStart, uint32_t bytesInBuffer) {
  uint32_t size = GetBufferSize();
  uint32_t newSize = size == 0 ? 64 : size * 2;
  char* grown = new char[newSize];
  if (bytesInBuffer > 0) std::memcpy(grown, bufferStart, bytesInBuffer);
  if (bufferStart != initialBuffer_) delete[] bufferStart;
  SetBuffer(grown, newSize, bytesInBuffer);
}
