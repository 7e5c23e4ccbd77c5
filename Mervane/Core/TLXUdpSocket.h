// The datagram endpoint that media sessions, sources and services carry beside Task. It owns
// one non-blocking UDPSocket (with a demultiplexer of its own) and an optional receive
// buffer, binds to an explicit port or to one drawn from the port pool, and gives its port
// back to the pool when destroyed.
//
// Used on the thread of the owning task; construction and destruction may happen on any
// thread (the pool is locked).
#ifndef MERVANE_CORE_TLXUDPSOCKET_H_
#define MERVANE_CORE_TLXUDPSOCKET_H_

#include <cstdint>
#include <memory>

#include "runtime/UDPSocket.h"

class TLXUdpSocket {
 public:
#if MERVANE_TALK_BUILD
  static constexpr uint32_t kReceiveBufferBytes = 8192;
  static constexpr uint32_t kSendBufferBytes = 5 * 1024 * 1024;
#else
  static constexpr uint32_t kReceiveBufferBytes = 2048;
  static constexpr uint32_t kSendBufferBytes = 16384;
#endif

  // The socket is created unopened, with no owning task.
  TLXUdpSocket();
  TLXUdpSocket(const TLXUdpSocket&) = delete;
  TLXUdpSocket& operator=(const TLXUdpSocket&) = delete;
  // Gives the bound port to the pool, when there is one, and closes the socket.
  virtual ~TLXUdpSocket();

  // Returns the bound IPv4 address, host order.
  virtual uint32_t getLocalAddress();
  // Returns the bound port, host order.
  virtual uint16_t getLocalPort();
  // Sets the receive and send buffers to kReceiveBufferBytes and kSendBufferBytes (scaled
  // to datagram counts, see Socket). Returns -1 when the receive size is refused, else 0.
  virtual int setBufferSizes();

  // Binds the opened socket to (any address, `port`); see the two-argument form.
  int open(uint16_t port);
  // Binds the opened socket. With a pool and port 0 it tries the pool's ports in turn at
  // `address` (host order), and the system's choice once the pool is used up (the talk
  // build tries one port only); otherwise it binds (any address, `port`). Returns 0, or -1
  // when no bind succeeded.
  int open(uint32_t address, uint16_t port);

  // One datagram of a batch. The caller sets data and capacity; address and port (host
  // order) name the peer it came from or goes to.
  struct Datagram {
    char* data = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;
    uint32_t address = 0;
    uint16_t port = 0;
  };
  static constexpr uint32_t kMaxBatch = 64;

  // Takes up to `count` (at most kMaxBatch) waiting datagrams in one system call, without
  // blocking, and compacts them into batch[0..result). A datagram longer than its capacity
  // is taken and dropped. Returns 0 when none is waiting.
  uint32_t receiveBatch(Datagram* batch, uint32_t count);
  // Sends batch[0..count) (count at most kMaxBatch), each `size` bytes to its peer, in as
  // few system calls as the system allows; one that is refused is dropped.
  void sendBatch(const Datagram* batch, uint32_t count);

  // Asks the system to report peers that refuse datagrams (IP_RECVERR): a later receive
  // fails and the refused destinations wait in the error queue. 0, or -1 when refused.
  int enableErrorReports();
  // Takes every waiting error report and calls `refused` with each failed destination
  // (host order). Returns the number of reports taken.
  template <class Refused>
  uint32_t drainErrorQueue(Refused refused) {
    uint32_t address;
    uint16_t port;
    uint32_t taken = 0;
    while (takeErrorReport(&address, &port)) {
      refused(address, port);
      taken++;
    }
    return taken;
  }

  // Sets the send buffer to `bytes` (scaled as every datagram buffer), reads the size
  // back and, when the system granted less, tries to force it. Returns true when the
  // whole size stands; `*granted` gets the size the system reports.
  bool growSendBuffer(uint32_t bytes, int* granted);

  UDPSocket* getSocket() { return &fSocket; }

 protected:
  // Takes one error report; false when none waits.
  bool takeErrorReport(uint32_t* address, uint16_t* port);
  // Returns the send buffer size the system reports, 0 when it cannot be read.
  int reportedSendBuffer();

  UDPSocket fSocket;
  std::unique_ptr<char[]> fReceiveBuffer;  // allocated by the owner
  uint32_t fReceiveBufferSize = 8192;
};

#endif  // MERVANE_CORE_TLXUDPSOCKET_H_
