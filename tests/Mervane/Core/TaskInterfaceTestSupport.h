// Helpers of the task-interface tests: a capture backend the test pumps and shares with the
// product's capture sources, media files and playlists, a look at whether a session's port
// has been let go, and settings for the entries that capture from the shared backend.
#ifndef MERVANE_TESTS_CORE_TASKINTERFACETESTSUPPORT_H_
#define MERVANE_TESTS_CORE_TASKINTERFACETESTSUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/Capture/FileCaptureBackend.h"
#include "Mervane/Core/TLXTaskInterface.h"

// Hands a pumped backend that the test shares to a capture source, so the test may go on
// pumping after the source has gone (a stopped backend ignores it).
class SharedBackend : public CaptureBackend {
 public:
  explicit SharedBackend(std::shared_ptr<FileCaptureBackend> backend)
      : backend_(std::move(backend)) {}
  int start(const CaptureFormat& format, Sink sink, std::string* why) override {
    return backend_->start(format, std::move(sink), why);
  }
  void stop() override { backend_->stop(); }

 private:
  std::shared_ptr<FileCaptureBackend> backend_;
};

// Pumps `bytes` in 512-byte periods, as a sound card delivers them.
void PumpPeriods(FileCaptureBackend* backend, const std::string& bytes);

// True once a datagram socket can bind 127.0.0.1:`port`, i.e. whoever held it closed it.
bool PortIsFree(uint16_t port);

// Entry settings whose capture sources (local mic and capture sessions) run on `backend`,
// with the test wall clock for the sinks.
TLXTaskInterfaceSettings PumpedEntrySettings(const std::shared_ptr<FileCaptureBackend>& backend);

// `frames` MPEG-1 Layer III frames of 417 bytes (128 kbit/s, 44100 Hz).
std::string Mp3Bytes(int frames);
// A 16-bit mono PCM WAV of `blocks` IMA blocks of a tone at `rate`.
std::string WavBytes(uint32_t rate, int blocks);
// A playlist of one entry with `path`.
std::vector<TLXPlaylistEntry> Playlist(const std::string& path);

#endif  // MERVANE_TESTS_CORE_TASKINTERFACETESTSUPPORT_H_
