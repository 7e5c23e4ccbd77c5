/*
 * Implements the overwriting byte ring on a vector. read_ and write_ chase each other modulo the
 * capacity, and empty_ tells full from empty when they meet. A write that does not fit moves read_
 * past the bytes it overwrites, so writing never fails.
 */
#include "Mervane/Core/QXRingBuffer.h"

#include <algorithm>
#include <cstring>

QXRingBuffer::QXRingBuffer(uint32_t capacity) : data_(capacity) {}

int QXRingBuffer::setCapacity(uint32_t capacity) {
  // Refused once storage exists, so a ring in use is never resized under its indices.
  if (!data_.empty()) return kRefused;
  data_.resize(capacity);
  reset();
  return kOK;
}

uint32_t QXRingBuffer::dataSize() const {
  if (read_ == write_) return empty_ ? 0 : capacity();
  if (write_ > read_) return write_ - read_;
  // Wrapped data: with capacity 8, read_ 6 and write_ 2, this gives 8 - 4 = 4 bytes (slots 6, 7,
  // 0, 1).
  return capacity() - (read_ - write_);
}

void QXRingBuffer::copyIn(const uint8_t* bytes, uint32_t count) {
  const uint32_t first = std::min(count, capacity() - write_);
  std::memcpy(data_.data() + write_, bytes, first);
  std::memcpy(data_.data(), bytes + first, count - first);
  write_ = (write_ + count) % capacity();
}

uint32_t QXRingBuffer::write(const uint8_t* bytes, uint32_t count) {
  if (count == 0 || capacity() == 0) return count;
  if (count >= capacity()) {
    // Only the newest capacity bytes can stay.
    std::memcpy(data_.data(), bytes + (count - capacity()), capacity());
    read_ = 0;
    write_ = 0;
    empty_ = false;
    return count;
  }
  const uint32_t free = freeSpace();
  // The oldest bytes make room: with capacity 8, 6 stored and a 5-byte write, free is 2, so read_
  // skips 3 and the ring ends full.
  if (count > free) read_ = (read_ + (count - free)) % capacity();
  empty_ = false;
  copyIn(bytes, count);
  return count;
}

uint32_t QXRingBuffer::read(uint8_t* out, uint32_t count) {
  const uint32_t n = std::min(count, dataSize());
  if (n == 0) return 0;
  const uint32_t first = std::min(n, capacity() - read_);
  std::memcpy(out, data_.data() + read_, first);
  std::memcpy(out + first, data_.data(), n - first);
  read_ = (read_ + n) % capacity();
  // Indices that meet after a read mean empty; the flag keeps that from reading as full.
  if (read_ == write_) empty_ = true;
  return n;
}

void QXRingBuffer::reset() {
  empty_ = true;
  read_ = 0;
  write_ = 0;
}
