/*
 * Turns live capture into IMA ADPCM packets. open stops any running capture, empties the ring and
 * starts the backend with a callback that appends each captured chunk to the ring under the mutex.
 * read takes one whole 1010-byte PCM block at a time under the same mutex, codes it into the
 * packet after the reserved header bytes, and asks for the next read after kBlockPause.
 */
#include "Mervane/Core/QXWaveInSource.h"

#include <string>
#include <utility>

#include "Mervane/Core/Capture/AlsaCaptureBackend.h"
#include "Mervane/Core/TLXLogger.h"

QXWaveInSource::QXWaveInSource(std::unique_ptr<CaptureBackend> backend)
    : backend_(std::move(backend)) {
  if (!backend_) backend_ = std::make_unique<AlsaCaptureBackend>();
  sampleRate_ = kSampleRate;
}

QXWaveInSource::~QXWaveInSource() { backend_->stop(); }

int QXWaveInSource::open(const char* path, int reserve, uint8_t* const** buffer,
                         const int** length) {
  // The old capture is stopped and the flag cleared before the arguments are checked, so a failed
  // open leaves no capture running and read then reports kEnd.
  backend_->stop();
  capturing_ = false;
  if (reserve < 0 || buffer == nullptr || length == nullptr) return kFailed;
  preparePacket(reserve, buffer, length);
  {
    OSMutexLocker lock(&mutex_);
    ring_.reset();
  }
  CaptureFormat format;
  format.sampleRate = kSampleRate;
  std::string why;
  const int rc = backend_->start(
      format, [this](const uint8_t* bytes, size_t count) { captured(bytes, count); }, &why);
  if (rc != CaptureBackend::kOK) {
    TLX_LOG(TLXLogger::kWarn, "QXWaveInSource::open", "capture does not start: %s\n",
            why.c_str());
    return kFailed;
  }
  capturing_ = true;
  return kOK;
}

void QXWaveInSource::captured(const uint8_t* bytes, size_t count) {
  OSMutexLocker lock(&mutex_);
  ring_.write(bytes, uint32_t(count));
}

int QXWaveInSource::read() {
  if (!capturing_) return kEnd;
  // Looked at before the ring: everything captured before the end is in the ring by then.
  const bool ended = backend_->ended();
  uint32_t got = 0;
  {
    OSMutexLocker lock(&mutex_);
    // Only a whole block is taken: with 1000 bytes in the ring nothing is read, so got stays 0 and
    // read reports kWaiting, or kEnd once the backend has ended.
    if (ring_.dataSize() >= uint32_t(kImaBlockPcmBytes)) got = ring_.read(pcm_, kImaBlockPcmBytes);
  }
  if (got == 0) {
    packetLength_ = 0;
    return ended ? kEnd : kWaiting;
  }
  encodeBlock(pcm_, kImaBlockPcmBytes, packet_ + reserve_, kImaBlockBytes);
  packetLength_ = reserve_ + kImaBlockBytes;
  return kBlockPause;
}
