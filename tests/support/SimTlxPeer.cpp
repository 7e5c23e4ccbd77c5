#include "support/SimTlxPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

int connectLoopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<SimTlxPeer> SimTlxPeer::connectPair(int* productFd) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return nullptr;
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  int peerFd = -1;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::listen(listener, 1) == 0 &&
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    peerFd = connectLoopback(ntohs(addr.sin_port));
  }
  *productFd = peerFd < 0 ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (*productFd < 0) {
    if (peerFd >= 0) ::close(peerFd);
    return nullptr;
  }
  return std::make_unique<SimTlxPeer>(peerFd);
}

std::unique_ptr<SimTlxPeer> SimTlxPeer::connectTo(uint16_t port) {
  const int fd = connectLoopback(port);
  return fd < 0 ? nullptr : std::make_unique<SimTlxPeer>(fd);
}

SimTlxPeer::~SimTlxPeer() { close(); }

void SimTlxPeer::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SimTlxPeer::finishSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void SimTlxPeer::abort() {
  if (fd_ < 0) return;
  const linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close();
}

bool SimTlxPeer::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int SimTlxPeer::readSome(int timeoutMs) {
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, timeoutMs);
  if (ready <= 0) return -1;
  char buf[4096];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return errno == EINTR ? 1 : -1;
  if (n == 0) return 0;
  reader_.feed(std::string_view(buf, static_cast<size_t>(n)));
  return 1;
}

bool SimTlxPeer::receive(SimTlxMessage* out, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!reader_.next(out)) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || readSome(static_cast<int>(left)) != 1) return false;
  }
  return true;
}

int SimTlxPeer::countUntilClosed(int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int count = 0;
  SimTlxMessage message;
  for (;;) {
    while (reader_.next(&message)) ++count;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return -1;
    const int r = readSome(static_cast<int>(left));
    if (r == 0) return count;
    if (r < 0) return -1;
  }
}

std::string SimTlxPeer::receiveRaw(size_t count, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (reader_.pending() < count) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || readSome(static_cast<int>(left)) != 1) break;
  }
  return reader_.takeRaw();
}
