// WAV images as a host or an operator hands them over: the reader's memory load and the
// chunk walk that the wave-file source uses to find its data. Every read must stay inside
// the image and no allocation may be sized from a header field beyond the image.
#include <cstddef>
#include <cstdint>

#include "Mervane/Core/CWaveReader.h"
#include "Mervane/Core/WaveChunkWalker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CWaveReader reader;
  if (reader.loadMemory(data, size) && reader.data.size() > size) __builtin_trap();

  WaveChunkWalker walker(WaveChunkWalker::memoryReader(data, size), size);
  WaveRiffHeader riff;
  WaveFormat format;
  if (!walker.readHeader(&riff, &format)) return 0;
  WaveChunk chunk;
  while (walker.next(&chunk)) {
    if (chunk.offset + chunk.size > size) __builtin_trap();
  }
  return 0;
}
