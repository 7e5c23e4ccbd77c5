#include "RawUpdateResponder.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

RawUpdateResponder::RawUpdateResponder(uint32_t payloadSize) : payloadSize_(payloadSize) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(local);
  int size = 1 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  // Port 0 lets the kernel pick a free port; getsockname then reads back which one was given.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) std::abort();
  getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
  port_ = ntohs(local.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RawUpdateResponder::~RawUpdateResponder() {
  stop_ = true;
  thread_.join();
  close(fd_);
}

void RawUpdateResponder::serve() {
  uint8_t request[512];
  // 1038 is 13 + 1025: the 12 copied header bytes, one more byte, and the largest body. Only bytes
  // 0–11 are ever written, so the rest stays zero.
  uint8_t reply[1038] = {};
  while (!stop_) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, 50) != 1) continue;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t got = recvfrom(fd_, request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&from),
                           &fromLength);
    if (got < 12 || static_cast<int8_t>(request[5]) < 0) continue;
    uint32_t offset = uint32_t{request[6]} << 24 | uint32_t{request[7]} << 16 |
                      uint32_t{request[8]} << 8 | request[9];
    uint32_t length = std::min<uint32_t>(request[10] << 8 | request[11], 1025);
    if (request[5] == 1) length = std::min<uint32_t>(length, 256);
    if (request[5] == 0) {
      // Kind 0 is clipped to the payload. For example, with payloadSize 4096, offset 4000 and an
      // asked 1025, it grants 96 and sends 109 bytes; an offset at or past 4096 grants 0.
      length = offset >= payloadSize_ ? 0 : std::min<uint32_t>(length, payloadSize_ - offset);
    }
    std::copy(request, request + 12, reply);
    reply[10] = static_cast<uint8_t>(length >> 8);
    reply[11] = static_cast<uint8_t>(length);
    sendto(fd_, reply, 13 + length, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}
