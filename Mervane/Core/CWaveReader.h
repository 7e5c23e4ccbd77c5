// Reads a PCM RIFF WAVE image, from a file or from memory, into one heap buffer of sample
// data and keeps the RIFF header and format chunk. Owns the sample buffer. Not thread-safe;
// one thread uses a reader.
#ifndef MERVANE_CORE_CWAVEREADER_H_
#define MERVANE_CORE_CWAVEREADER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Mervane/Core/WaveChunkWalker.h"

class CWaveReader {
 public:
  CWaveReader() = default;
  virtual ~CWaveReader() = default;
  CWaveReader(const CWaveReader&) = delete;
  CWaveReader& operator=(const CWaveReader&) = delete;

  // Reads the header of the file at `path` and finds its first "data" chunk; holds no
  // samples. True when the file opens and has a PCM WAVE header.
  bool readHeader(const char* path);

  // Drops held data, then reads the header and appends every "data" chunk of the file.
  // True when the header is a PCM WAVE header, even with no data chunk.
  bool loadFile(const char* path);

  // The same from `length` bytes at `buffer`; held data is kept and new chunks appended.
  bool loadMemory(const uint8_t* buffer, size_t length);

  // Frees the sample data.
  void clear();
  // True when sample data is held.
  bool hasData() const { return !data.empty(); }

  WaveRiffHeader riff;
  WaveFormat format;
  std::vector<uint8_t> data;  // the samples of every data chunk loaded, in order
  // Where readHeader found the first data chunk; size 0 when there is none.
  uint64_t firstDataOffset = 0;
  uint64_t firstDataSize = 0;

 private:
  // Reads the header through `walker` and then every data chunk (or, with `headerOnly`,
  // notes the first one). A data chunk cut short contributes the bytes that are there.
  bool walk(WaveChunkWalker& walker, const WaveChunkWalker::ReadAt& readAt, bool headerOnly);
  // walk over the file at `path`; false when it cannot be opened.
  bool walkFile(const char* path, bool headerOnly);
};

#endif  // MERVANE_CORE_CWAVEREADER_H_
