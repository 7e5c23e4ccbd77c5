// A live session that writes its stream to a file instead of sending it to terminals: each
// packet without its first 16 bytes. Its own socket is never opened; its local address and
// port are those of its live source. Threads as TLXLiveSession; the file is written on the
// source's thread under the live mutex.
#ifndef MERVANE_CORE_TLXRECORDLIVESESSION_H_
#define MERVANE_CORE_TLXRECORDLIVESESSION_H_

#include <cstdint>

#include "Mervane/Core/TLXLiveSession.h"

class TLXRecordLiveSession : public TLXLiveSession {
 public:
  static constexpr uint32_t kSkippedBytes = 16;  // set by whatever sends the stream

  // Constructs a session writing to `path` (null or empty: no file) and creates its source;
  // null on failure, also when the file given cannot be opened.
  static TLXRecordLiveSession* create(const char* path, const TLXLiveSettings& settings = {});

  // Opens `path` for writing (truncated) when given; a file that cannot be opened is logged
  // with one WARN and makes init fail.
  explicit TLXRecordLiveSession(const char* path, const TLXLiveSettings& settings = {});
  ~TLXRecordLiveSession() override;

  // Appends the packet past its first 16 bytes; a failed write closes the file with one
  // warning and the stream goes on being counted.
  void relayPacket(char* packet, uint32_t length) override;
  // Creates only the live source, on `port`; -1 without one or when the record file given
  // did not open.
  int init(uint16_t port) override;

  uint32_t getLocalAddress() override { return getSourceAddress(); }
  uint16_t getLocalPort() override { return getSourcePort(); }

  // Whether the record file is open (it closes after a failed write).
  bool isRecording();

 private:
  void closeFile();

  int fFile = -1;
  bool fOpenFailed = false;  // a file was given and could not be opened
};

#endif  // MERVANE_CORE_TLXRECORDLIVESESSION_H_
