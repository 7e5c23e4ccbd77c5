/*
 * Streams the first data chunk of a 16-bit mono WAV as IMA ADPCM blocks. open closes any previous
 * file, checks the header with canStream, records where the chunk starts and ends, and calls
 * preparePacket. Each read then takes 1010 PCM bytes and codes them into the packet after the
 * reserve. The encoder state carries over from block to block until the next open.
 */
#include "Mervane/Core/TLXWavSource.h"

#include "Mervane/Core/CWaveReader.h"
#include "Mervane/Core/TLXLogger.h"

namespace {

constexpr uint16_t kStreamChannels = 1;
constexpr uint16_t kStreamBits = 16;

}  // namespace

void TLXWavSource::preparePacket(int reserve, uint8_t* const** buffer, const int** length) {
  reserve_ = reserve;
  // packet_ is set after the resize, because the resize may move the buffer. For example, a
  // reserve of 12 gives 268 bytes and packetLength_ 268.
  storage_.resize(size_t(reserve) + kImaBlockBytes);
  packet_ = storage_.data();
  packetLength_ = reserve + kImaBlockBytes;
  // The state is reset so that each file's first block is coded from a fresh state.
  encoder_ = AdpcmState();
  *buffer = &packet_;
  *length = &packetLength_;
}

int TLXWavSource::open(const char* path, int reserve, uint8_t* const** buffer,
                       const int** length) {
  // A failed open must not leave the previous file playing.
  file_.Close();
  isOpen_ = false;
  // These checks come after the close, so invalid arguments leave no file open.
  if (path == nullptr || reserve < 0 || buffer == nullptr || length == nullptr) return kFailed;
  CWaveReader reader;
  if (!reader.readHeader(path)) return kFailed;
  const WaveFormat& format = reader.format;
  if (!canStream(format, path)) return kFailed;
  file_.Open(path);
  if (file_.GetFD() < 0 || file_.IsDir()) {
    file_.Close();
    return kFailed;
  }
  isOpen_ = true;
  sampleRate_ = int(format.sampleRate);
  // Only the first data chunk is read; any bytes after it are never read.
  readPosition_ = reader.firstDataOffset;
  dataEnd_ = reader.firstDataOffset + reader.firstDataSize;
  preparePacket(reserve, buffer, length);
  return kOK;
}

bool TLXWavSource::canStream(const WaveFormat& format, const char* what) {
  if (format.channels == kStreamChannels && format.bitsPerSample == kStreamBits &&
      format.sampleRate != 0) {
    return true;
  }
  TLX_LOG(TLXLogger::kWarn, "TLXWavSource::canStream",
          "%s: %u channels, %u bits at %u Hz; only 16-bit mono can be streamed\n", what,
          unsigned(format.channels), unsigned(format.bitsPerSample), unsigned(format.sampleRate));
  return false;
}

int TLXWavSource::read() {
  // A trailing part block of fewer than 1010 bytes is dropped. Otherwise the result is 505 000 000
  // divided by the rate, for example 63125 at 8000 Hz; canStream has already ruled out a rate of
  // 0.
  if (!isOpen_ || dataEnd_ - readPosition_ < uint64_t(kImaBlockPcmBytes)) return kEnd;
  uint32_t got = 0;
  if (file_.ReadAt(readPosition_, pcm_, kImaBlockPcmBytes, &got) != 0 ||
      got != uint32_t(kImaBlockPcmBytes)) {
    return kEnd;
  }
  readPosition_ += kImaBlockPcmBytes;
  // The coded block goes behind the reserve, leaving the header bytes untouched.
  encodeBlock(pcm_, kImaBlockPcmBytes, packet_ + reserve_, kImaBlockBytes);
  return kBlockMicroseconds / sampleRate_;
}

int TLXWavSource::encodeBlock(const uint8_t* pcm, int pcmBytes, uint8_t* out, int outSize) {
  if (pcm == nullptr || out == nullptr || pcmBytes < kImaBlockPcmBytes || outSize < kImaBlockBytes) {
    return 0;
  }
  int16_t samples[kImaBlockSamples];
  for (int i = 0; i < kImaBlockSamples; ++i) {
    // Little-endian: the bytes 0x34 0x12 give 0x1234. Going through uint16_t makes 0xFF 0xFF read
    // as -1.
    samples[i] = int16_t(uint16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  }
  adpcmEncodeBlock(samples, out, &encoder_);
  return 0;
}
