// Plain blocking sockets on the loopback interface, playing the remote side in socket
// tests. They share no code with the runtime's sockets.
#ifndef MERVANE_TESTS_SUPPORT_LOOPBACKPEER_H_
#define MERVANE_TESTS_SUPPORT_LOOPBACKPEER_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1, host order

// Returns 127.0.0.1:`port` as a socket address.
sockaddr_in LoopbackAddress(uint16_t port);

// A socket descriptor closed on destruction.
class PeerSocket {
 public:
  explicit PeerSocket(int fd = -1) : fd_(fd) {}
  PeerSocket(PeerSocket&& other) noexcept : fd_(other.Release()) {}
  PeerSocket& operator=(PeerSocket&& other) noexcept;
  ~PeerSocket();

  int fd() const { return fd_; }
  int Release();
  void Close();

 private:
  int fd_;
};

// A UDP socket bound to 127.0.0.1 on an ephemeral port.
PeerSocket UdpPeer();
// Sends `data` from `peer` to 127.0.0.1:`port`; returns true when it was sent whole.
bool UdpSendTo(const PeerSocket& peer, uint16_t port, const std::string& data);

// A TCP listener on 127.0.0.1, ephemeral port; returns its port through `port`.
PeerSocket TcpListener(uint16_t* port);
// Accepts one connection (waits at most `timeoutMs`); -1 inside on failure.
PeerSocket TcpAccept(const PeerSocket& listener, int timeoutMs = 20000);
// A blocking TCP connection to 127.0.0.1:`port`; -1 inside on failure.
PeerSocket TcpConnect(uint16_t port);

// Sends all of `data`; false on an error.
bool SendAll(const PeerSocket& peer, const std::string& data);
// Reads until `count` bytes came, the peer closed or `timeoutMs` passed; returns them.
std::string ReadSome(const PeerSocket& peer, size_t count, int timeoutMs = 20000);
// Returns true when the peer closed or reset the connection within `timeoutMs`.
bool WaitForClose(const PeerSocket& peer, int timeoutMs = 20000);

// A socket of `type` (SOCK_DGRAM or SOCK_STREAM) bound to `port` on every address (0: one
// the system picks); -1 inside when the port cannot be had.
PeerSocket BoundSocket(int type, uint16_t port);

// In the calling thread's network namespace, narrows the ports the system picks to `low`
// up to `high` and binds a socket of `type` to each of them, kept in `held`, so that such a
// socket bound to port 0 fails. Returns "" or what went wrong.
std::string HoldEveryEphemeralPort(int type, uint16_t low, uint16_t high,
                                   std::vector<PeerSocket>* held);

// Closes with a reset instead of an orderly close.
void CloseWithReset(PeerSocket& peer);

// Returns the bound port of `fd`.
uint16_t LocalPort(int fd);

#endif  // MERVANE_TESTS_SUPPORT_LOOPBACKPEER_H_
