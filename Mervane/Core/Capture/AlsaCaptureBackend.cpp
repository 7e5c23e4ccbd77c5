/*
 * start launches run on a new thread and blocks on a condition variable until run reports whether
 * openDevice succeeded. readLoop then feeds periods to the sink until stopping_ is set or a read
 * fails, and run closes the device on every path. The atomic stopping_ is the only signal from the
 * controlling thread to the reader. The reader's wait timeout bounds how long the join in stop can
 * take.
 */
#include "Mervane/Core/Capture/AlsaCaptureBackend.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Mervane/Core/TLXLogger.h"

namespace {

// alsa-lib prints its own lines to stderr for every failed lookup; we log one line of our
// own instead.
void quietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsaLibrary() {
  static std::once_flag once;
  // The handler is installed once per process; alsa-lib holds it globally, not per device.
  std::call_once(once, [] { snd_lib_error_set_handler(quietAlsaErrors); });
}

}  // namespace

std::string AlsaCaptureBackend::configuredDevice() {
  const char* device = std::getenv(kDeviceVariable);
  // An empty variable counts as unset.
  return device != nullptr && *device != '\0' ? device : kDefaultDevice;
}

AlsaCaptureBackend::AlsaCaptureBackend(std::string device) : device_(std::move(device)) {}

AlsaCaptureBackend::~AlsaCaptureBackend() { stop(); }

std::string AlsaCaptureBackend::describe(const char* step, int error) const {
  return "capture device '" + device_ + "': " + step + ": " + snd_strerror(error);
}

int AlsaCaptureBackend::start(const CaptureFormat& format, Sink sink, std::string* why) {
  // Joining any earlier reader first means no old thread can still report a result or call the old
  // sink once the fields below are reset.
  stop();
  silenceAlsaLibrary();
  sink_ = std::move(sink);
  stopping_ = false;
  overruns_ = 0;
  setEnded(false);
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    reported_ = false;
  }
  thread_ = std::thread(&AlsaCaptureBackend::run, this, format);

  std::unique_lock<std::mutex> lock(startMutex_);
  // On timeout the thread is left running but told to stop; it stays joinable, so the next stop or
  // the destructor joins it.
  if (!started_.wait_for(lock, kStartTimeout, [this] { return reported_; })) {
    lock.unlock();
    stopping_ = true;  // the reader closes the device whenever its open returns
    if (why != nullptr) *why = "capture device '" + device_ + "': no answer within 2 s";
    return kTimedOut;
  }
  if (startResult_ != kOK && why != nullptr) *why = startText_;
  return startResult_;
}

void AlsaCaptureBackend::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
}

void AlsaCaptureBackend::report(int result, std::string text) {
  std::lock_guard<std::mutex> lock(startMutex_);
  reported_ = true;
  startResult_ = result;
  startText_ = std::move(text);
  started_.notify_all();
}

int AlsaCaptureBackend::openDevice(const CaptureFormat& format, snd_pcm_t** pcm,
                                   const char** step) {
  *step = "open";
  // The device is opened non-blocking, so snd_pcm_readi returns -EAGAIN instead of waiting, and
  // readLoop blocks in snd_pcm_wait instead. A failure after this point leaves *pcm open, and run
  // closes it.
  int rc = snd_pcm_open(pcm, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) return rc;
  if (format.bitsPerSample != 16) {
    *step = "sample format";
    return -EINVAL;
  }
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = kPeriodFrames;
  unsigned periods = kPeriods;
  *step = "hardware parameters";
  // The near calls may settle on a different period size or count; readLoop still reads up to
  // kPeriodFrames per call.
  if ((rc = snd_pcm_hw_params_any(*pcm, hw)) < 0 ||
      (rc = snd_pcm_hw_params_set_access(*pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
      (rc = snd_pcm_hw_params_set_format(*pcm, hw, SND_PCM_FORMAT_S16_LE)) < 0 ||
      (rc = snd_pcm_hw_params_set_channels(*pcm, hw, format.channels)) < 0 ||
      (rc = snd_pcm_hw_params_set_rate(*pcm, hw, format.sampleRate, 0)) < 0 ||
      (rc = snd_pcm_hw_params_set_period_size_near(*pcm, hw, &period, nullptr)) < 0 ||
      (rc = snd_pcm_hw_params_set_periods_near(*pcm, hw, &periods, nullptr)) < 0 ||
      (rc = snd_pcm_hw_params(*pcm, hw)) < 0) {
    return rc;
  }
  *step = "start";
  if ((rc = snd_pcm_prepare(*pcm)) < 0) return rc;
  return snd_pcm_start(*pcm);
}

void AlsaCaptureBackend::run(CaptureFormat format) {
  snd_pcm_t* pcm = nullptr;
  const char* step = "open";
  const int rc = openDevice(format, &pcm, &step);
  if (rc < 0) {
    report(kFailed, describe(step, rc));
  } else {
    report(kOK, std::string());
    readLoop(pcm, format);
  }
  if (pcm != nullptr) snd_pcm_close(pcm);
}

void AlsaCaptureBackend::readLoop(snd_pcm_t* pcm, const CaptureFormat& format) {
  // Each sample takes two bytes: mono gives 2 bytes a frame, so the buffer holds 512 bytes for 256
  // frames.
  const size_t frameBytes = size_t(format.channels) * 2;
  std::vector<uint8_t> period(kPeriodFrames * frameBytes);
  while (!stopping_) {
    int rc = snd_pcm_wait(pcm, kWaitMilliseconds);
    if (stopping_) break;
    if (rc == 0) continue;  // nothing within the timeout; look at stopping_ again
    // A negative wait result is treated as a read result and takes the same paths below.
    snd_pcm_sframes_t frames = rc < 0 ? rc : snd_pcm_readi(pcm, period.data(), kPeriodFrames);
    if (frames == -EAGAIN) continue;
    if (frames == -EPIPE) {
      overruns_.fetch_add(1, std::memory_order_relaxed);
      // An overrun is counted and the stream restarted; if the restart fails, its error ends the
      // loop below.
      if ((rc = snd_pcm_prepare(pcm)) >= 0 && (rc = snd_pcm_start(pcm)) >= 0) continue;
      frames = rc;
    }
    if (frames < 0) {
      TLX_LOG(TLXLogger::kWarn, "AlsaCaptureBackend::readLoop", "%s\n",
              describe("read", int(frames)).c_str());
      setEnded(true);
      return;
    }
    // The captured period goes to the sink here, on this reader thread; the sink of a
    // wave-in source copies it into its ring under the source's mutex.
    sink_(period.data(), size_t(frames) * frameBytes);
  }
}
