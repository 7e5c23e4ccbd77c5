/*
 * Implements the loopback helpers. Each party and the relay gets an ephemeral loopback UDP port.
 * LoopbackParties pairs the kernel's SO_TIMESTAMPNS arrival time at its probe socket with the
 * sender's RealtimeNs stamp in the payload. RawRelay's thread waits on epoll for its socket or a
 * stop eventfd and forwards each datagram to every target.
 */
#include "LoopbackRelay.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

int64_t RealtimeNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The LL constant keeps the product in 64 bits, so 2 s and 5 ns give 2000000005.
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

int BoundSocket(sockaddr_in* local) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  *local = LoopbackAddress(0);
  socklen_t length = sizeof(*local);
  bind(fd, reinterpret_cast<sockaddr*>(local), sizeof(*local));
  // Port 0 lets the kernel choose, and getsockname writes the chosen port back into local.
  getsockname(fd, reinterpret_cast<sockaddr*>(local), &length);
  return fd;
}

LoopbackParties::LoopbackParties(int count, size_t probeIndex, size_t stampAt)
    : probeIndex_(probeIndex), stampAt_(stampAt) {
  for (int i = 0; i < count; i++) {
    sockaddr_in local;
    fds.push_back(BoundSocket(&local));
    addresses.push_back(local);
  }
  int on = 1;
  // Only the probe socket reports arrival times; the other parties just receive.
  setsockopt(fds[probeIndex_], SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
}

LoopbackParties::~LoopbackParties() {
  for (int fd : fds) close(fd);
}

int64_t LoopbackParties::probe(int waitMs) {
  pollfd p{fds[probeIndex_], POLLIN, 0};
  if (poll(&p, 1, waitMs) != 1) return -1;
  char data[2048];
  char control[256];
  iovec vec{data, sizeof(data)};
  msghdr msg{};
  msg.msg_iov = &vec;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  // The datagram must hold all 8 stamp bytes at stampAt_, so stampAt_ 12 needs at least 20 bytes
  // or the result is -1.
  if (recvmsg(fds[probeIndex_], &msg, 0) < static_cast<ssize_t>(stampAt_ + 8)) return -1;
  int64_t sent;
  std::memcpy(&sent, data + stampAt_, sizeof(sent));
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof(at));
      // Both times come from CLOCK_REALTIME, so their difference is the one-way latency in ns.
      return at.tv_sec * 1000000000LL + at.tv_nsec - sent;
    }
  }
  return -1;
}

void LoopbackParties::drain() {
  char data[2048];
  // MSG_DONTWAIT ends the loop once the queue is empty instead of blocking.
  while (recv(fds[probeIndex_], data, sizeof(data), MSG_DONTWAIT) > 0) {
  }
}

RawRelay::RawRelay(const std::vector<sockaddr_in>& to, bool skipSender)
    : to_(to), skipSender_(skipSender) {
  fd_ = BoundSocket(&local_);
  stop_ = eventfd(0, EFD_CLOEXEC);
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  // Both descriptors share one epoll set, so the untimed wait wakes for traffic or for the
  // destructor's stop write.
  epoll_event in{EPOLLIN, {.fd = fd_}};
  epoll_event stop{EPOLLIN, {.fd = stop_}};
  epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &in);
  epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &stop);
  thread_ = std::thread([this] { loop(); });
}

RawRelay::~RawRelay() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stop_, &one, sizeof(one));
  thread_.join();
  close(fd_);
  close(stop_);
  close(epoll_);
}

uint16_t RawRelay::port() const { return ntohs(local_.sin_port); }

void RawRelay::loop() {
  char data[8192];
  for (;;) {
    epoll_event ready[2];
    const int n = epoll_wait(epoll_, ready, 2, -1);
    for (int i = 0; i < n; i++) {
      // Stop is checked before reading, so no datagram is relayed once shutdown is signalled.
      if (ready[i].data.fd == stop_) return;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t got;
    // One wakeup may cover several datagrams, so reading continues until the queue is empty.
    while ((got = recvfrom(fd_, data, sizeof(data), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLength)) > 0) {
      for (const sockaddr_in& to : to_) {
        if (skipSender_ && to.sin_port == from.sin_port &&
            to.sin_addr.s_addr == from.sin_addr.s_addr) {
          continue;
        }
        sendto(fd_, data, static_cast<size_t>(got), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof(to));
      }
      // recvfrom overwrites fromLength, so it is reset before the next read.
      fromLength = sizeof(from);
    }
  }
}
