/*
 * Plays an audio image copied into memory by cutting it into packets itself, either MP3 frames
 * taken as they are or IMA ADPCM blocks encoded from the 16-bit PCM of a WAV image. start picks
 * the first MP3 frame or parses the WAV, binds a socket and hands over to the file session. Each
 * Run then cuts one packet through nextPacket under the source mutex, sends it and paces the next
 * run by its duration. fReadPosition is shared state: in MP3 it indexes fImage, in IMA it indexes
 * the reader's PCM data.
 */
#include "Mervane/Core/TLXMemoryFileSession.h"

#include <cstring>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXSendTestFile.h"
#include "Mervane/Core/TLXWavSource.h"
#include "platform/tuneprobe/TuneProbe.h"

namespace {

// How a refused WAV image is named in the log.
constexpr const char* kImageName = "memory WAV image";
// A block's duration when the sample rate is unknown, as the WAV source gives it.
constexpr int kUnknownRateDuration = 60;

}  // namespace

// The image is copied, so the caller may free it at once; a null image leaves fImage empty.
TLXMemoryFileSession::TLXMemoryFileSession(void* context, const uint8_t* image, uint32_t size,
                                           uint16_t format, uint32_t /*unused*/,
                                           bool multicast,
                                           const TLXFileSessionSettings& settings)
    : TLXFileSession(nullptr, 0, false, context, 4, kMp3Source, kNoLimit, multicast, settings) {
  SetName("MemoryFileSession");
  setAudioFormat(format);
  if (image != nullptr) fImage.assign(image, image + size);
}

TLXMemoryFileSession::~TLXMemoryFileSession() { deleteAllSinks(); }

void TLXMemoryFileSession::setDiagnosticFileEnabled(bool enabled) {
  TLXSendTestFile::instance()->setEnabled(enabled);
}

bool TLXMemoryFileSession::start() {
  if (fAudioFormat == kFormatMp3) {
    // MP3 playback begins at the first frame found, skipping any leading tag or junk bytes; no
    // frame at all fails start.
    const int32_t first = findFirstAudioFrame(fImage.data(), static_cast<uint32_t>(fImage.size()));
    if (first < 0) return false;
    fReadPosition = static_cast<uint64_t>(first);
  } else if (fAudioFormat == kFormatIma) {
    if (!fReader.loadMemory(fImage.data(), fImage.size())) return false;
    // What the WAV file source refuses, the image may not play either.
    if (!TLXWavSource::canStream(fReader.format, kImageName)) return false;
    // Later block durations divide by this WAV rate.
    setSampleRate(static_cast<uint16_t>(fReader.format.sampleRate));
    fReadPosition = 0;
  } else {
    return false;
  }
  // The socket is bound before the base start, so a bind failure returns false with nothing
  // running.
  if (openSocket(0) != 0) return false;
  TLXFileSession::start();
  return true;
}

int64_t TLXMemoryFileSession::Run() {
  int64_t delay = 0;
  // While waitStep asks to wait (no terminal yet), no packet is cut and fReadPosition does not
  // move.
  if (waitStep(&delay)) return delay;

  OSMutexLocker lock(&fSourceMutex);
  const int duration = nextPacket();
  // The end of the image (or an unknown format) stops the session.
  if (duration < 0) {
    fState = kStopped;
    return kShortWaitMs;
  }
  // A failed MP3 header produced no payload: the next run comes back after kEmptyPacketMs and
  // tries the next offset.
  if (fPayloadLength == 0) return kEmptyPacketMs;
  sendPacket(fPacketBuffer, kHeaderReserve + fPayloadLength);
  const uint8_t* payload = fPacketBuffer + kHeaderReserve;
  if (fAudioFormat == kFormatMp3) {
    TLXSendTestFile::instance()->append(true, payload, fPayloadLength);
  } else if (TLXSendTestFile::instance()->enabled()) {
    // The diagnostic file gets PCM, not ADPCM: the block just encoded is decoded back and written
    // as little-endian 16-bit samples.
    int16_t samples[kImaBlockSamples];
    adpcmDecodeBlock(payload, samples);
    uint8_t pcm[kImaBlockPcmBytes];
    for (int i = 0; i < kImaBlockSamples; i++) {
      pcm[2 * i] = static_cast<uint8_t>(uint16_t(samples[i]) & 0xFF);
      pcm[2 * i + 1] = static_cast<uint8_t>(uint16_t(samples[i]) >> 8);
    }
    TLXSendTestFile::instance()->append(false, pcm, sizeof pcm);
  }
  fState = kPlaying;
  if (checkPause()) {
    fState = kPaused;
    return kShortWaitMs;
  }
  // The delay to the next run comes from this packet's duration in microseconds.
  return pacedDelay(duration);
}

int TLXMemoryFileSession::nextPacket() {
  // Cleared first, so a call that cuts nothing leaves fPayloadLength at 0, the empty-packet case
  // that Run checks.
  fPayloadLength = 0;
  if (fAudioFormat == kFormatMp3) return nextMp3Frame();
  if (fAudioFormat == kFormatIma) return nextImaBlock();
  return -1;
}

int TLXMemoryFileSession::nextMp3Frame() {
  // The first test catches a position already past the end, which a failed header at the very end
  // can leave; the subtraction after it then cannot wrap.
  if (fReadPosition > fImage.size() || fImage.size() - fReadPosition < kMpegHeaderBytes) {
    return -1;
  }
  uint8_t* payload = fPacketBuffer + kHeaderReserve;
  std::memcpy(payload, fImage.data() + fReadPosition, kMpegHeaderBytes);
  fReadPosition += kMpegHeaderBytes;
  int frameLength = 0;
  int duration = 0;
  // A frame must be longer than its header and fit the packet buffer, or the header counts as
  // failed.
  const bool header = GetMP3FrameSizeAndDurationTime(payload, &frameLength, &duration) == 0 &&
                      frameLength > int(kMpegHeaderBytes) && frameLength <= int(kMaxPayload);
  if (!header) {
    fReadPosition++;  // 5 past the start of the failed header
    return 0;
  }
  const uint64_t rest = uint64_t(frameLength) - kMpegHeaderBytes;
  // A truncated last frame ends playback rather than sending a partial frame.
  if (fImage.size() - fReadPosition < rest) return -1;
  std::memcpy(payload + kMpegHeaderBytes, fImage.data() + fReadPosition, rest);
  fReadPosition += rest;
  fPayloadLength = static_cast<uint32_t>(frameLength);
  return duration;
}

int TLXMemoryFileSession::nextImaBlock() {
  const std::vector<uint8_t>& pcm = fReader.data;
  // Fewer bytes than one full block left ends playback, so a trailing partial block is never sent.
  if (pcm.size() < fReadPosition || pcm.size() - fReadPosition < uint64_t(kImaBlockPcmBytes)) {
    return -1;
  }
  int16_t samples[kImaBlockSamples];
  const uint8_t* bytes = pcm.data() + fReadPosition;
  for (int i = 0; i < kImaBlockSamples; i++) {
    samples[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
  }
  // fEncoder carries the ADPCM predictor state from block to block.
  adpcmEncodeBlock(samples, fPacketBuffer + kHeaderReserve, &fEncoder);
  fReadPosition += kImaBlockPcmBytes;
  fPayloadLength = kImaBlockBytes;
  const int rate = fReader.format.sampleRate;
  // Duration in microseconds: at 8000 Hz each sample adds 125. A rate of 0 would divide by zero,
  // so a fixed value is used.
  return rate == 0 ? kUnknownRateDuration : kImaBlockSamples * 1000000 / rate;
}
