/*
 * Provides blocking loopback sockets for tests. PeerSocket owns one descriptor and closes it when
 * destroyed or assigned over. The free functions create, bind, connect, send to and read from such
 * sockets. A failure gives back a PeerSocket holding -1 rather than throwing, so callers check
 * fd(). Waits go through poll before recv or accept, so each wait is bounded by its timeout.
 */
#include "support/LoopbackPeer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <utility>

namespace {

// True only when poll reports the one descriptor ready; a timeout (0) and an error (-1) both give
// false. A peer's close also makes the socket readable, which ReadSome and WaitForClose rely on.
bool WaitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
}

}  // namespace

sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(kLoopback);
  return addr;
}

// Without the self check, moving an object into itself would close its descriptor and then take
// back -1 from itself.
PeerSocket& PeerSocket::operator=(PeerSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

PeerSocket::~PeerSocket() { Close(); }

// The caller now owns the returned descriptor; the -1 left behind means the destructor closes
// nothing.
int PeerSocket::Release() { return std::exchange(fd_, -1); }

// Resetting to -1 makes a second Close, or the destructor after an explicit Close, a no-op instead
// of closing a reused descriptor number.
void PeerSocket::Close() {
  if (fd_ != -1) close(fd_);
  fd_ = -1;
}

uint16_t LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

PeerSocket UdpPeer() {
  PeerSocket peer(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = LoopbackAddress(0);
  // If socket failed, bind fails on -1 as well, so every failure ends with fd() == -1.
  if (bind(peer.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) peer.Close();
  return peer;
}

bool UdpSendTo(const PeerSocket& peer, uint16_t port, const std::string& data) {
  sockaddr_in to = LoopbackAddress(port);
  ssize_t sent = sendto(peer.fd(), data.data(), data.size(), 0,
                        reinterpret_cast<sockaddr*>(&to), sizeof(to));
  return sent == static_cast<ssize_t>(data.size());
}

PeerSocket TcpListener(uint16_t* port) {
  PeerSocket listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = LoopbackAddress(0);
  // A backlog of 64 lets many connections queue before TcpAccept takes them; on failure `*port` is
  // left untouched.
  if (bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener.fd(), 64) != 0) {
    listener.Close();
    return listener;
  }
  *port = LocalPort(listener.fd());
  return listener;
}

PeerSocket TcpAccept(const PeerSocket& listener, int timeoutMs) {
  // A timeout and an accept failure both yield fd() == -1.
  if (!WaitReadable(listener.fd(), timeoutMs)) return PeerSocket();
  return PeerSocket(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

PeerSocket TcpConnect(uint16_t port) {
  PeerSocket peer(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to = LoopbackAddress(port);
  if (connect(peer.fd(), reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) peer.Close();
  return peer;
}

bool SendAll(const PeerSocket& peer, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. The loop resends the rest after a partial send.
    ssize_t sent = send(peer.fd(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

std::string ReadSome(const PeerSocket& peer, size_t count, int timeoutMs) {
  std::string data;
  // The remaining time is recomputed on each round, so all reads together stay within timeoutMs.
  // With 20000 ms and a first chunk after 300 ms, the next poll gets 19700 ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (data.size() < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !WaitReadable(peer.fd(), static_cast<int>(left))) break;
    char buf[4096];
    // Each recv takes up to 4096 bytes regardless of `count`, so the result can be longer than
    // `count`.
    ssize_t got = recv(peer.fd(), buf, sizeof(buf), 0);
    if (got <= 0) break;
    data.append(buf, static_cast<size_t>(got));
  }
  return data;
}

bool WaitForClose(const PeerSocket& peer, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !WaitReadable(peer.fd(), static_cast<int>(left))) return false;
    char buf[256];
    ssize_t got = recv(peer.fd(), buf, sizeof(buf), 0);
    // Data that arrives is discarded. Only recv returning 0 (orderly close) or -1 (e.g. a reset)
    // counts as closed.
    if (got <= 0) return true;
  }
}

void CloseWithReset(PeerSocket& peer) {
  // Linger on with zero seconds makes close discard unsent data and send a reset instead of an
  // orderly shutdown.
  linger option{1, 0};
  setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  peer.Close();
}

PeerSocket BoundSocket(int type, uint16_t port) {
  PeerSocket peer(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  // The zeroed address leaves sin_addr as INADDR_ANY. On failure the partly made socket is closed
  // by `peer`'s destructor.
  if (peer.fd() < 0 || bind(peer.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address)) {
    return PeerSocket();
  }
  return peer;
}

std::string HoldEveryEphemeralPort(int type, uint16_t low, uint16_t high,
                                   std::vector<PeerSocket>* held) {
  std::ofstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range << low << ' ' << high << std::flush;
  if (!range) return "cannot narrow the ephemeral port range";
  // A uint32_t counter lets the loop end when high is 65535; a uint16_t would wrap to 0 and never
  // exceed it.
  for (uint32_t port = low; port <= high; port++) {
    held->push_back(BoundSocket(type, static_cast<uint16_t>(port)));
    if (held->back().fd() < 0) return "cannot hold port " + std::to_string(port);
  }
  // Once every port in the range is held, binding port 0 must fail; the probe socket is closed at
  // the end of the statement.
  if (BoundSocket(type, 0).fd() >= 0) return "the system still had a port to give";
  return "";
}
