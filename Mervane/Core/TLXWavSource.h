// Reads the first data chunk of a 16-bit mono PCM WAV file in whole blocks of 505 samples
// and codes each into one 256-byte IMA ADPCM block after the header reserve, with a running
// encoder state. Owns the open file and the packet buffer. One session task uses it.
#ifndef MERVANE_CORE_TLXWAVSOURCE_H_
#define MERVANE_CORE_TLXWAVSOURCE_H_

#include <cstdint>
#include <vector>

#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/TLXFileSourceIf.h"
#include "Mervane/Core/WaveChunkWalker.h"
#include "runtime/OSFileSource.h"

class TLXWavSource : public TLXFileSourceIf {
 public:
  static constexpr int kBlockMicroseconds = kImaBlockSamples * 1000000;  // / sample rate

  TLXWavSource() = default;
  ~TLXWavSource() override = default;

  // Opens the WAV file at `path`. Refuses, with a WARN line, anything but 16-bit mono PCM
  // at a non-zero sample rate.
  int open(const char* path, int reserve, uint8_t* const** buffer, const int** length) override;
  // Codes the next whole block; kEnd when fewer than 1010 bytes of the data chunk remain.
  int read() override;
  // A WAV source cannot seek: false.
  bool seek(int seconds) override { return false; }

  // Whether a stream can carry `format`: 16-bit mono at a non-zero rate. Otherwise logs one
  // WARN naming `what` (a path, or which image) and the format.
  static bool canStream(const WaveFormat& format, const char* what);

  // Codes one block of 505 little-endian samples from `pcm` into `out` with the source's
  // encoder state; does nothing unless pcmBytes >= 1010 and outSize >= 256. Returns 0.
  int encodeBlock(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outSize);

 protected:
  // Sizes the packet buffer for `reserve` header bytes, clears the encoder state and hands
  // out the buffer and length addresses.
  void preparePacket(int reserve, uint8_t* const** buffer, const int** length);

  std::vector<uint8_t> storage_;  // the packet buffer: reserve + one block
  uint8_t* packet_ = nullptr;     // storage_.data(), where callers look
  int packetLength_ = kImaBlockBytes;
  int reserve_ = 0;
  AdpcmState encoder_;

 private:
  OSFileSource file_;
  bool isOpen_ = false;
  uint64_t readPosition_ = 0;
  uint64_t dataEnd_ = 0;  // end of the first data chunk
  uint8_t pcm_[kImaBlockPcmBytes] = {};
};

#endif  // MERVANE_CORE_TLXWAVSOURCE_H_
