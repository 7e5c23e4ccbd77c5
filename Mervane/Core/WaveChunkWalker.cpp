/*
 * Reads a WAVE image through the caller's ReadAt. readHeader checks the RIFF header and the PCM
 * format chunk and places the walk after them. Each next call then reads one chunk header at
 * position_ and moves past that chunk's body, with every read bounded by readExact.
 */
#include "Mervane/Core/WaveChunkWalker.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

WaveChunkWalker::ReadAt WaveChunkWalker::memoryReader(const uint8_t* image, size_t length) {
  return [image, length](uint64_t offset, void* out, size_t count) -> size_t {
    if (offset >= length || count == 0) return 0;
    const size_t n = std::min<size_t>(count, size_t(length - offset));
    std::memcpy(out, image + offset, n);
    return n;
  };
}

WaveChunkWalker::WaveChunkWalker(ReadAt readAt, uint64_t length)
    : readAt_(std::move(readAt)), end_(length) {}

bool WaveChunkWalker::readExact(uint64_t offset, void* out, size_t count) const {
  // Written as a subtraction so that offset + count cannot overflow; at offset == end_ only a
  // count of 0 passes.
  if (offset > end_ || end_ - offset < count) return false;
  return readAt_(offset, out, count) == count;
}

void WaveChunkWalker::passChunk(uint64_t offset, uint64_t size) {
  position_ = offset + size;
  // Writers disagree on padding odd chunks; a chunk id never starts with 0, so a 0 here is
  // the pad byte.
  uint8_t pad = 1;
  // Example: a 5-byte body at 36 leaves position_ at 41; a 0 byte there moves it to 42, and any
  // other byte keeps 41.
  if ((size & 1) != 0 && readExact(position_, &pad, 1) && pad == 0) ++position_;
}

bool WaveChunkWalker::readHeader(WaveRiffHeader* riff, WaveFormat* format) {
  uint8_t bytes[kRiffHeaderSize + kChunkHeaderSize + kFormatBodySize];
  if (!readExact(0, bytes, sizeof bytes)) return false;
  std::memcpy(riff->id, bytes, 4);
  riff->size = le32(bytes + 4);
  std::memcpy(riff->form, bytes + 8, 4);
  if (std::memcmp(riff->form, "WAVE", 4) != 0) return false;

  const uint8_t* fmt = bytes + kRiffHeaderSize;
  std::memcpy(format->id, fmt, 4);
  format->size = le32(fmt + 4);
  format->formatTag = le16(fmt + 8);
  format->channels = le16(fmt + 10);
  format->sampleRate = le32(fmt + 12);
  format->byteRate = le32(fmt + 16);
  format->blockAlign = le16(fmt + 20);
  format->bitsPerSample = le16(fmt + 22);
  if (std::memcmp(format->id, "fmt", 3) != 0 || format->size < kFormatBodySize ||
      format->formatTag != kFormatPcm) {
    return false;
  }
  // A RIFF size of 0 or one past the image comes from writers that could not go back and
  // fill it in; the image's own length bounds the walk then.
  const uint64_t riffEnd = uint64_t(riff->size) + 8;
  // Example: a size of 1000 gives riffEnd 1008 and shortens the walk of a 5000-byte image; a size
  // of 0 gives 8, below the 36 bytes just read, and is ignored.
  if (riffEnd >= sizeof bytes && riffEnd < end_) end_ = riffEnd;
  const uint64_t body = kRiffHeaderSize + kChunkHeaderSize;
  // The format body starts at 20, and its size is cut to the bytes left in the image.
  passChunk(body, std::min<uint64_t>(format->size, end_ - body));
  return true;
}

bool WaveChunkWalker::next(WaveChunk* chunk) {
  uint8_t header[kChunkHeaderSize];
  if (!readExact(position_, header, sizeof header)) return false;
  std::memcpy(chunk->id, header, 4);
  chunk->offset = position_ + kChunkHeaderSize;
  // The header read succeeded, so offset is at most end_ and the subtraction cannot wrap; a larger
  // declared size is cut to the bytes left.
  chunk->size = std::min<uint64_t>(le32(header + 4), end_ - chunk->offset);
  passChunk(chunk->offset, chunk->size);
  return true;
}
