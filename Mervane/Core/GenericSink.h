// One terminal's destination in a media session: its address and port (as filed in the
// session socket's demultiplexer), the terminal id learned from its datagrams, when it was
// last heard and whether the system reported it unreachable.
//
// Owned by the session's sink table (or a TLXSinkTable); used on the session's task thread
// and by removals from other threads, always under the session mutex.
#ifndef MERVANE_CORE_GENERICSINK_H_
#define MERVANE_CORE_GENERICSINK_H_

#include <cstdint>

#include "runtime/UDPDemuxer.h"

class UDPSocket;

class GenericSink : public UDPDemuxerTask {
 public:
  // Whole seconds since 1970; the clock that last-heard times are read from.
  using WallClock = int64_t (*)();
  static constexpr int64_t kNeverHeard = -1;
  // Bytes of a datagram up to and including the terminal id (bytes 8-11, big-endian).
  static constexpr uint32_t kIdEnd = 12;

  // A sink that sends through `socket` (not owned), reading the time from `clock` (null:
  // the system's wall clock).
  explicit GenericSink(UDPSocket* socket, WallClock clock = nullptr);
  // Logs the removal line.
  ~GenericSink() override;

  // Sends one datagram to the terminal. False, and the packet dropped for this sink only,
  // when the sink is unreachable or the system refused it. In the talk build a full send
  // buffer grows the socket's buffer by a quarter, and an error about the destination
  // marks the sink unreachable until it is heard again.
  bool send(const char* packet, uint32_t length);

  // Takes a datagram from the terminal. Null `data` marks the sink unreachable. A datagram
  // shorter than kIdEnd, or one carrying another terminal's id, is ignored; otherwise the
  // sink adopts the id when it has none, and is marked heard now and reachable.
  void recv(const char* data, uint32_t length);

  uint32_t terminalId() const { return fTerminalId; }
  void setTerminalId(uint32_t id) { fTerminalId = id; }
  // Seconds since 1970 when last heard, or kNeverHeard.
  int64_t lastHeard() const { return fLastHeard; }
  bool isUnreachable() const { return fUnreachable != 0; }

 private:
  // Logs the first datagram heard from the terminal.
  void logConnect(const char* data, uint32_t length, int64_t now);
  // The talk build's handling of a refused send: `code` as mapped, `error` the errno.
  void sendFailed(int code, int error);
  // Grows the socket's send buffer by a quarter of the size as set (the system reports
  // twice that).
  void enlargeSendBuffer();

  UDPSocket* fSocket;
  WallClock fClock;
  uint32_t fTerminalId = 0;
  int64_t fLastHeard = kNeverHeard;
  uint16_t fUnreachable = 0;
};

#endif  // MERVANE_CORE_GENERICSINK_H_
