// A file session that plays one audio image held in memory, an MP3 stream or a 16-bit PCM
// WAV file, cutting its packets itself. Sending waits for the first terminal to join.
// Owns its copy of the image and its packet buffer. Threads as TLXFileSession.
#ifndef MERVANE_CORE_TLXMEMORYFILESESSION_H_
#define MERVANE_CORE_TLXMEMORYFILESESSION_H_

#include <cstdint>
#include <vector>

#include "Mervane/Core/CWaveReader.h"
#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/TLXFileSession.h"

class TLXMemoryFileSession : public TLXFileSession {
 public:
  // The largest MPEG frame: Layer II at 384 kbit/s and 32 kHz with padding.
  static constexpr uint32_t kMaxPayload = 1729;
  static constexpr uint32_t kMpegHeaderBytes = 4;
  // Bytes skipped after a failed header: the 4 read and one more.
  static constexpr uint32_t kResyncStep = 5;

  // Copies `size` bytes of `image` in `format` (kFormatMp3 or kFormatIma from a WAV);
  // `unused` is not read. Nothing is parsed or bound before start.
  TLXMemoryFileSession(void* context, const uint8_t* image, uint32_t size, uint16_t format,
                       uint32_t unused, bool multicast,
                       const TLXFileSessionSettings& settings = {});
  ~TLXMemoryFileSession() override;

  // Finds the first MPEG frame (within 204800 bytes) or parses the WAV image, binds a
  // socket and starts. False on any failure, also for a WAV image that the WAV file source
  // would refuse (with its WARN); the creator then deletes the session.
  bool start();
  int64_t Run() override;

  // Cuts the next packet: its duration in microseconds, 0 for none this time, -1 at the
  // end. Call with the source mutex held.
  int nextPacket();

  // Whether memory sessions write what they send to ./send_test.*; on by default.
  static void setDiagnosticFileEnabled(bool enabled);

 private:
  int nextMp3Frame();
  int nextImaBlock();

  uint8_t fPacketBuffer[kHeaderReserve + kMaxPayload] = {};
  std::vector<uint8_t> fImage;
  uint64_t fReadPosition = 0;
  uint32_t fPayloadLength = 0;
  CWaveReader fReader;
  AdpcmState fEncoder;
};

#endif  // MERVANE_CORE_TLXMEMORYFILESESSION_H_
