// One playlist path in a 256-byte buffer of its own: at most 255 characters and a zero. In
// the talk build the buffer comes from one of the program's two path pools and goes back to
// it when the path goes, so that sessions made again and again make no heap calls for their
// paths; in the other build it is a heap block.
//
// A path is used by one session at a time, under that session's lock; the pools may be
// drawn on from any thread.
#ifndef MERVANE_CORE_TLXPATHBUFFER_H_
#define MERVANE_CORE_TLXPATHBUFFER_H_

#include <cstddef>

#if MERVANE_TALK_BUILD
#include "runtime/BufferPool.h"
#endif

class TLXPathBuffer {
 public:
  static constexpr size_t kSize = 256;

  // Where the talk build draws a path's buffer from: file sessions use one pool, playlist
  // (broadcast) sessions the other.
  enum class Pool { kFileSession, kBroadcastSession };

  // Copies `path`, cut to kSize - 1 characters.
  TLXPathBuffer(Pool pool, const char* path);
  TLXPathBuffer(TLXPathBuffer&& other) noexcept;
  TLXPathBuffer& operator=(TLXPathBuffer&& other) noexcept;
  TLXPathBuffer(const TLXPathBuffer&) = delete;
  TLXPathBuffer& operator=(const TLXPathBuffer&) = delete;
  ~TLXPathBuffer();

  // The path; null only in a buffer that was moved from.
  const char* c_str() const { return buffer_; }

#if MERVANE_TALK_BUILD
  // The process-wide pool of `pool`, made on first use and never destroyed.
  static BufferPool& pool(Pool pool);
#endif

 private:
  // Gives the buffer back and forgets it.
  void release() noexcept;

  Pool pool_;
  char* buffer_;
};

#endif  // MERVANE_CORE_TLXPATHBUFFER_H_
