/*
 * The file and memory loads each build a read-at-offset function and hand it to a WaveChunkWalker,
 * which parses the RIFF header and steps through chunks. walk gets the same function and uses it
 * to copy each data chunk's body into `data`.
 */
#include "Mervane/Core/CWaveReader.h"

#include <cstring>

#include "runtime/OSFileSource.h"

namespace {

// Reads of an open file for the walker: what pread gives, 0 on an error.
WaveChunkWalker::ReadAt fileReader(OSFileSource& file) {
  // The lambda holds a reference to `file`, so it can only be used while walkFile's local file
  // lives.
  return [&file](uint64_t offset, void* out, size_t count) -> size_t {
    uint32_t got = 0;
    if (file.ReadAt(offset, out, uint32_t(count), &got) != 0) return 0;
    return got;
  };
}

bool isData(const WaveChunk& chunk) { return std::memcmp(chunk.id, "data", 4) == 0; }

}  // namespace

bool CWaveReader::walk(WaveChunkWalker& walker, const WaveChunkWalker::ReadAt& readAt,
                       bool headerOnly) {
  // Both are reset on every walk, so a header-only pass that finds no data chunk reports size 0
  // rather than an earlier file's values.
  firstDataOffset = 0;
  firstDataSize = 0;
  if (!walker.readHeader(&riff, &format)) return false;
  WaveChunk chunk;
  while (walker.next(&chunk)) {
    if (!isData(chunk)) continue;
    if (headerOnly) {
      firstDataOffset = chunk.offset;
      firstDataSize = chunk.size;
      return true;
    }
    if (chunk.size == 0) continue;
    const size_t held = data.size();
    // The buffer grows by the chunk size, the read fills the new tail, and the buffer then shrinks
    // to what was read, so a short read appends only real bytes.
    data.resize(held + chunk.size);
    const size_t got = readAt(chunk.offset, data.data() + held, chunk.size);
    data.resize(held + got);
    if (got < chunk.size) break;  // the file shrank under us
  }
  return true;
}

bool CWaveReader::walkFile(const char* path, bool headerOnly) {
  OSFileSource file;
  file.Open(path);
  if (file.GetFD() < 0 || file.IsDir()) return false;
  const WaveChunkWalker::ReadAt readAt = fileReader(file);
  WaveChunkWalker walker(readAt, file.GetLength());
  return walk(walker, readAt, headerOnly);
}

bool CWaveReader::readHeader(const char* path) { return walkFile(path, true); }

bool CWaveReader::loadFile(const char* path) {
  clear();
  return walkFile(path, false);
}

bool CWaveReader::loadMemory(const uint8_t* buffer, size_t length) {
  if (buffer == nullptr) return false;
  const WaveChunkWalker::ReadAt readAt = WaveChunkWalker::memoryReader(buffer, length);
  WaveChunkWalker walker(readAt, length);
  return walk(walker, readAt, false);
}

void CWaveReader::clear() {
  data.clear();
  data.shrink_to_fit();
}
