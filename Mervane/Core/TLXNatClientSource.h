// The source of a NAT-client session: once a server is named it sends the 12-byte join
// datagram of terminal id 0 to it at once and then every announce period (from a timer of
// its own, so a pause in the stream does not let the mapping lapse), and hands the server's
// datagrams to the session. Runs on the task thread that first runs it; setServer may be
// called on any thread.
#ifndef MERVANE_CORE_TLXNATCLIENTSOURCE_H_
#define MERVANE_CORE_TLXNATCLIENTSOURCE_H_

#include <atomic>
#include <cstdint>

#include "Mervane/Core/TLXLiveSettings.h"
#include "Mervane/Core/TLXUdpSocket.h"
#include "runtime/Task.h"
#include "runtime/TimeoutTask.h"

class TLXNatClientSession;

class TLXNatClientSource : public Task, public TLXUdpSocket {
 public:
  static constexpr uint32_t kReceiveBytes = 2048;
  static constexpr int64_t kBusyDelayMs = 10;

  // Constructs a source for `session` and runs init; null on failure.
  static TLXNatClientSource* create(TLXNatClientSession* session,
                                    const TLXLiveSettings& settings);

  // Attaches to `session` (its source count goes up).
  TLXNatClientSource(TLXNatClientSession* session, const TLXLiveSettings& settings);
  // Detaches from the session.
  ~TLXNatClientSource() override;

  // Opens and binds the socket on a pool or system port and asks for read events; 0, or -1.
  int init();
  // Sets the server (host order) and wakes the source so that it announces at once.
  void setServer(uint32_t address, uint16_t port);
  // Sends "nat_open" and four zero bytes to the server; nothing before a server is set.
  void sendNatOpen();

  int64_t Run() override;
  // One receive on the socket: 0 with a datagram, else the runtime's error code.
  virtual int receive(uint32_t* address, uint16_t* port, char* buffer, uint32_t size,
                      uint32_t* length);

 private:
  // The server as address << 16 | port; 0 while none is set.
  uint64_t server() const { return fServer.load(); }

  TLXNatClientSession* const fSession;
  const int64_t fAnnounceMs;
  std::atomic<uint64_t> fServer{0};
  std::atomic<bool> fAnnounceNow{false};  // a server was just named
  int64_t fNextAnnounceMs = 0;
  TimeoutTask fAnnounceTimeout;
};

#endif  // MERVANE_CORE_TLXNATCLIENTSOURCE_H_
