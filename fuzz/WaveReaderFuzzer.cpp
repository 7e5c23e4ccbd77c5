// WAV images as a host or an operator hands them over: the reader's memory load and the
// chunk walk that the wave-file source uses to find its data. Every read must stay inside
// the image and no allocation may be sized from a header field beyond the image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Mervane/Core/CWaveReader.h"
#include "Mervane/Core/WaveChunkWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWaveReader reader;
  if (reader.loadMemory(data, size) && reader.data.size() > size) __builtin_trap();

  WaveChunkWalker walker(
      [data, size](uint64_t offset, void* out, size_t count) -> size_t {
        if (offset >= size) return 0;
        const size_t n = count < size - offset ? count : size_t(size - offset);
        std::memcpy(out, data + offset, n);
        return n;
      },
      size);
  WaveRiffHeader riff;
  WaveFormat format;
  if (!walker.readHeader(&riff, &format)) return 0;
  WaveChunk chunk;
  while (walker.next(&chunk)) {
    if (chunk.offset + chunk.size > size) __builtin_trap();
  }
  return 0;
}
