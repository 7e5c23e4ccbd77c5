#include "Mervane/Core/TLXDspWavSource.h"

#include <string>
#include <utility>

#include "Mervane/Core/Capture/AlsaCaptureBackend.h"
#include "Mervane/Core/TLXLogger.h"

TLXDspWavSource::TLXDspWavSource(std::unique_ptr<CaptureBackend> backend)
    : fBackend(backend ? std::move(backend) : std::make_unique<AlsaCaptureBackend>()) {
  SetName("TLXDspWavSource");
}

TLXDspWavSource::~TLXDspWavSource() {
  fBackend->stop();
  // Last touch of the sink: the session may be deleted as soon as it has heard this.
  if (fSink != nullptr) fSink->captureGone();
}

int TLXDspWavSource::open(int reserve) {
  if (reserve < 0) return kFailed;
  fBackend->stop();
  {
    std::lock_guard<std::mutex> lock(fRingMutex);
    fRing.reset();
  }
  CaptureFormat format;
  format.sampleRate = kSampleRate;
  std::string why;
  const int rc = fBackend->start(
      format, [this](const uint8_t* bytes, size_t count) { captured(bytes, count); }, &why);
  if (rc != CaptureBackend::kOK) {
    TLX_LOG(TLXLogger::kWarn, "TLXDspWavSource::open", "microphone capture does not start: %s\n",
            why.c_str());
    return kFailed;
  }
  fReserve = reserve;
  fPacket.assign(static_cast<size_t>(reserve) + kImaBlockBytes, 0);
  fEncoder = AdpcmState();
  TLX_LOG(TLXLogger::kDebug, "TLXDspWavSource::open", "new source OK\n");
  return kOK;
}

void TLXDspWavSource::captured(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(fRingMutex);
  fRing.write(bytes, static_cast<uint32_t>(count));
}

bool TLXDspWavSource::takeBlock() {
  std::lock_guard<std::mutex> lock(fRingMutex);
  if (fRing.dataSize() < static_cast<uint32_t>(kImaBlockPcmBytes)) return false;
  fRing.read(fPcm, kImaBlockPcmBytes);
  return true;
}

int64_t TLXDspWavSource::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) {
    fBackend->stop();
    return -1;
  }
  if (fSink == nullptr || fPacket.empty()) return 0;
  while (takeBlock()) {
    int16_t samples[kImaBlockSamples];
    for (int i = 0; i < kImaBlockSamples; ++i) {
      samples[i] = static_cast<int16_t>(static_cast<uint16_t>(fPcm[2 * i] | (fPcm[2 * i + 1] << 8)));
    }
    adpcmEncodeBlock(samples, reinterpret_cast<uint8_t*>(fPacket.data()) + fReserve, &fEncoder);
    fSink->sendCapturedPacket(fPacket.data(), static_cast<uint32_t>(fPacket.size()));
  }
  return kRunPeriodMs;
}
