/*
 * Copies a path into a fixed 256-byte buffer, from a pool in the talk build or the heap otherwise.
 * Moves null the source's pointer, so only the last owner's release gives the buffer back.
 */
#include "Mervane/Core/TLXPathBuffer.h"

#include <cstring>
#include <utility>

namespace {

char* newBuffer(TLXPathBuffer::Pool pool) {
#if MERVANE_TALK_BUILD
  return static_cast<char*>(TLXPathBuffer::pool(pool).get());
#else
  static_cast<void>(pool);
  return new char[TLXPathBuffer::kSize];
#endif
}

}  // namespace

#if MERVANE_TALK_BUILD
BufferPool& TLXPathBuffer::pool(Pool pool) {
  // Never destroyed: sessions deleted on task threads give their paths back until the end.
  static BufferPool* const fileSessionPaths = new BufferPool(kSize);
  static BufferPool* const broadcastSessionPaths = new BufferPool(kSize);
  return pool == Pool::kBroadcastSession ? *broadcastSessionPaths : *fileSessionPaths;
}
#endif

TLXPathBuffer::TLXPathBuffer(Pool pool, const char* path) : pool_(pool), buffer_(newBuffer(pool)) {
  // strnlen caps the copy at 255 bytes so the zero always fits; a 300-character path keeps its
  // first 255.
  const size_t length = strnlen(path, kSize - 1);
  std::memcpy(buffer_, path, length);
  buffer_[length] = '\0';
}

TLXPathBuffer::TLXPathBuffer(TLXPathBuffer&& other) noexcept
    : pool_(other.pool_), buffer_(std::exchange(other.buffer_, nullptr)) {}

TLXPathBuffer& TLXPathBuffer::operator=(TLXPathBuffer&& other) noexcept {
  if (this != &other) {
    // The old buffer goes back before the other's is taken, so reassignment leaks none.
    release();
    pool_ = other.pool_;
    buffer_ = std::exchange(other.buffer_, nullptr);
  }
  return *this;
}

TLXPathBuffer::~TLXPathBuffer() { release(); }

void TLXPathBuffer::release() noexcept {
  if (buffer_ == nullptr) return;
#if MERVANE_TALK_BUILD
  pool(pool_).put(buffer_);
#else
  delete[] buffer_;
#endif
  buffer_ = nullptr;
}
