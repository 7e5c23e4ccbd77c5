/*
 * Implements the declared helpers. The pump cuts a byte string into fixed periods for a
 * FileCaptureBackend. The port probe binds a loopback UDP socket and then lets it go. The settings
 * builder points every capture path at one shared backend. The remaining functions build media
 * bytes and a one-entry playlist.
 */
#include "Mervane/Core/TaskInterfaceTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TLXDspWavSource.h"
#include "support/AudioFixture.h"

void PumpPeriods(FileCaptureBackend* backend, const std::string& bytes) {
  // The last period is short when the size is not a multiple of 512, so 1300 bytes go out as 512,
  // 512 and 276. An empty string pumps nothing.
  for (size_t at = 0; at < bytes.size(); at += 512) {
    const std::string period = bytes.substr(at, 512);
    backend->pump(reinterpret_cast<const uint8_t*>(period.data()), period.size());
  }
}

bool PortIsFree(uint16_t port) {
  // A failed socket() reports the port as not free, so callers that poll keep waiting rather than
  // proceed on a wrong answer.
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The socket is closed whether or not bind succeeded, so the probe never keeps the port it
  // tested.
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
  close(fd);
  return bound;
}

TLXTaskInterfaceSettings PumpedEntrySettings(const std::shared_ptr<FileCaptureBackend>& backend) {
  TLXTaskInterfaceSettings settings;
  settings.file.session = TestSessionSettings();
  // Each call of the factory wraps the same backend in a fresh SharedBackend, so every capture
  // source the product builds reads what the test pumps.
  settings.file.captureBackend = [backend] { return std::make_unique<SharedBackend>(backend); };
  settings.live.session = TestSessionSettings();
  settings.localMic.session = TestSessionSettings();
  // The sink argument is unused; the source runs on the shared backend like the file entry's.
  settings.localMic.makeCapture = [backend](TLXCaptureSink*) -> TLXCaptureTask* {
    return new TLXDspWavSource(std::make_unique<SharedBackend>(backend));
  };
  return settings;
}

std::string Mp3Bytes(int frames) {
  std::string bytes;
  for (int i = 0; i < frames; i++) {
    // Everything after the four header bytes stays zero, so 3 frames give 1251 bytes.
    std::string frame(417, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x90);
    frame[3] = char(0x64);
    bytes += frame;
  }
  return bytes;
}

std::string WavBytes(uint32_t rate, int blocks) {
  // The tone has blocks * 505 samples, so 4 blocks give 2020 samples. The size_t cast keeps the
  // product out of int arithmetic.
  return audiofixture::pcmWav(audiofixture::tone(rate, size_t(blocks) * 505, 440, 0.5), rate);
}

std::vector<TLXPlaylistEntry> Playlist(const std::string& path) {
  std::vector<TLXPlaylistEntry> playlist(1);
  // The memset zeroes the whole entry first. strncpy copies at most kPathSize - 1 bytes, so a long
  // path is cut short and the last byte stays zero as terminator.
  std::memset(playlist.data(), 0, sizeof(TLXPlaylistEntry));
  std::strncpy(playlist[0].path, path.c_str(), TLXPlaylistEntry::kPathSize - 1);
  return playlist;
}
