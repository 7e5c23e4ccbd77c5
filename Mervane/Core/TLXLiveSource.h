// The receiving end of a live session: a task with a datagram socket of its own that hands
// every datagram it receives to its session's relay. It counts itself in the session while
// it exists, so the session is deleted only after it. Runs on the task thread that first
// runs it; construction may happen on any thread.
#ifndef MERVANE_CORE_TLXLIVESOURCE_H_
#define MERVANE_CORE_TLXLIVESOURCE_H_

#include <cstdint>

#include "Mervane/Core/TLXUdpSocket.h"
#include "runtime/Task.h"

class TLXLiveSession;

class TLXLiveSource : public Task, public TLXUdpSocket {
 public:
#if MERVANE_TALK_BUILD
  static constexpr uint32_t kSocketReceiveBytes = 8192;
  static constexpr uint32_t kSocketSendBytes = 256;
#else
  static constexpr uint32_t kSocketReceiveBytes = 1024;
  static constexpr uint32_t kSocketSendBytes = 1024;
#endif
  static constexpr uint32_t kReceiveBytes = 8192;

  // Constructs a source for `session` and binds it to `port` (0: pool or system); null on
  // failure.
  static TLXLiveSource* create(TLXLiveSession* session, uint16_t port);

  // Attaches to `session` (its source count goes up).
  explicit TLXLiveSource(TLXLiveSession* session);
  // Detaches from the session.
  ~TLXLiveSource() override;

  // Opens and binds the socket, sets its small buffers and asks for read events; 0, or -1.
  int init(uint16_t port);

  int64_t Run() override;
  // One receive on the socket: 0 with a datagram, else the runtime's error code.
  virtual int receive(uint32_t* address, uint16_t* port, char* buffer, uint32_t size,
                      uint32_t* length);
  // Work on a timeout event; returns the run's delay (0 here).
  virtual int64_t timeOut();

 protected:
  // Whether a datagram from `address` (host order) is relayed; every sender here.
  virtual bool acceptsSender(uint32_t address);

  TLXLiveSession* const fSession;
};

#endif  // MERVANE_CORE_TLXLIVESOURCE_H_
