// Walks the chunks of a RIFF WAVE image, from a file or from memory, without trusting a
// size field: every chunk is bounded by the bytes that really remain, chunks are passed by
// offset (never read into a scratch buffer), and a pad byte after an odd-sized chunk is
// skipped when it is 0. Holds only offsets; not thread-safe, one thread uses a walker.
#ifndef MERVANE_CORE_WAVECHUNKWALKER_H_
#define MERVANE_CORE_WAVECHUNKWALKER_H_

#include <cstddef>
#include <cstdint>
#include <functional>

// The 12-byte RIFF header and the 16-byte PCM body of the format chunk, host order.
struct WaveRiffHeader {
  char id[4] = {};
  uint32_t size = 0;  // as written; may be 0 or 0xFFFFFFFF in streamed files
  char form[4] = {};
};

struct WaveFormat {
  char id[4] = {};
  uint32_t size = 0;  // the chunk's own size field
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bitsPerSample = 0;
};

// One chunk: its id and where its bytes lie, already cut to what the image holds.
struct WaveChunk {
  char id[4] = {};
  uint64_t offset = 0;  // first byte after the 8-byte chunk header
  uint64_t size = 0;    // bytes available, at most the declared size
};

class WaveChunkWalker {
 public:
  static constexpr uint16_t kFormatPcm = 1;
  static constexpr uint32_t kRiffHeaderSize = 12;
  static constexpr uint32_t kChunkHeaderSize = 8;
  static constexpr uint32_t kFormatBodySize = 16;

  // Copies up to `count` bytes at `offset` into `out`; returns how many it copied.
  using ReadAt = std::function<size_t(uint64_t offset, void* out, size_t count)>;

  // Reads of the `length` bytes at `image`.
  static ReadAt memoryReader(const uint8_t* image, size_t length);

  // `length` is the size of the image; no read reaches past it.
  WaveChunkWalker(ReadAt readAt, uint64_t length);
  WaveChunkWalker(const WaveChunkWalker&) = delete;
  WaveChunkWalker& operator=(const WaveChunkWalker&) = delete;

  // Reads the RIFF header and the format chunk that must follow it. True when the form
  // type is "WAVE", the chunk id begins "fmt", its body has 16 bytes or more and the format
  // tag is PCM; the walk then continues after the whole format chunk.
  bool readHeader(WaveRiffHeader* riff, WaveFormat* format);

  // Moves to the next chunk after the current one. False at the end of the image.
  bool next(WaveChunk* chunk);

 private:
  // Reads exactly `count` bytes at `offset`; false on a short read.
  bool readExact(uint64_t offset, void* out, size_t count) const;
  // Moves past a chunk body of `size` bytes that starts at `offset`, and its pad byte.
  void passChunk(uint64_t offset, uint64_t size);

  ReadAt readAt_;
  uint64_t end_;           // where the walk stops: the image or the RIFF chunk, whichever is less
  uint64_t position_ = 0;  // the next chunk header
};

#endif  // MERVANE_CORE_WAVECHUNKWALKER_H_
