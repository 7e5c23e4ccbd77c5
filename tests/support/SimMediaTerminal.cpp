/*
 * Records UDP datagrams arriving on one bound socket, and sends join datagrams once or repeatedly
 * from a keep-alive thread. The constructor and Multicast bind through bindTo and start the
 * receive thread only on success; on failure fd_ stays -1, no thread runs and ok() reports it. The
 * receive thread and the readers share datagrams_ under mutex_, and arrived_ wakes waitForCount.
 * An eventfd ends the receive thread. close stops the keep-alive thread, then the receiver, and
 * only then closes the descriptors, so no thread still uses them.
 */
#include "support/SimMediaTerminal.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/SimFecHeader.h"

namespace {

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(address);
  return addr;
}

}  // namespace

SimMediaTerminal::SimMediaTerminal(uint32_t localAddress, uint16_t port) {
  if (bindTo(localAddress, port, false)) start();
}

std::unique_ptr<SimMediaTerminal> SimMediaTerminal::Multicast(uint16_t port) {
  std::unique_ptr<SimMediaTerminal> terminal(new SimMediaTerminal());
  // A terminal is returned even when binding or joining fails; callers test ok().
  if (!terminal->bindTo(kMulticastGroup, port, true)) return terminal;
  ip_mreq request{};
  request.imr_multiaddr.s_addr = htonl(kMulticastGroup);
  request.imr_interface.s_addr = htonl(INADDR_LOOPBACK);
  if (setsockopt(terminal->fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof(request)) != 0) {
    ::close(terminal->fd_);
    terminal->fd_ = -1;
    return terminal;
  }
  terminal->start();
  return terminal;
}

SimMediaTerminal::~SimMediaTerminal() { close(); }

// getsockname reads back the bound port, so port 0 turns into the port the system chose. Address
// reuse is asked for only in multicast mode, where several terminals bind the same group and port.
bool SimMediaTerminal::bindTo(uint32_t address, uint16_t port, bool reuse) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int on = 1;
  if (reuse) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  // This option makes the kernel attach the SCM_TIMESTAMPNS message read in receiveLoop. Its
  // result is not checked, so arrival stays zero if the option is refused.
  setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
  sockaddr_in local = SocketAddress(address, port);
  socklen_t length = sizeof(local);
  if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  address_ = address;
  port_ = ntohs(local.sin_port);
  return true;
}

void SimMediaTerminal::start() {
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  receiver_ = std::thread([this] { receiveLoop(); });
}

void SimMediaTerminal::receiveLoop() {
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    // A failed poll (for example one interrupted by a signal) is simply retried.
    if (poll(fds, 2, -1) < 0) continue;
    // The stop descriptor is checked before the data, so a pending stop ends the loop even while
    // datagrams wait.
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;

    sockaddr_in from{};
    iovec vec{buffer.data(), buffer.size()};
    // The control buffer is aligned for cmsghdr so the CMSG_* macros can walk it.
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &vec;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // MSG_DONTWAIT keeps a readiness that yields no datagram from blocking the loop, which would
    // also keep it from seeing the stop.
    ssize_t got = recvmsg(fd_, &msg, MSG_DONTWAIT);
    if (got < 0) continue;  // an error report for something this terminal sent

    SimMediaDatagram datagram;
    datagram.bytes.assign(buffer.begin(), buffer.begin() + got);
    datagram.fromAddress = ntohl(from.sin_addr.s_addr);
    datagram.fromPort = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        std::memcpy(&datagram.arrival, CMSG_DATA(c), sizeof(datagram.arrival));
      }
    }
    // Each datagram is appended and announced under mutex_, so waitForCount's predicate sees the
    // new size.
    std::lock_guard<std::mutex> lock(mutex_);
    datagrams_.push_back(std::move(datagram));
    arrived_.notify_all();
  }
}

std::vector<uint8_t> SimMediaTerminal::JoinDatagram(uint32_t terminalId) {
  std::vector<uint8_t> join = {'n', 'a', 't', '_', 'o', 'p', 'e', 'n'};
  // The id follows the text big-endian: id 0x01020304 appends 01 02 03 04, making 12 bytes.
  for (int shift = 24; shift >= 0; shift -= 8) {
    join.push_back(static_cast<uint8_t>(terminalId >> shift));
  }
  return join;
}

bool SimMediaTerminal::sendTo(const std::vector<uint8_t>& bytes, uint32_t address,
                              uint16_t port) {
  if (fd_ < 0) return false;
  sockaddr_in to = SocketAddress(address, port);
  // MSG_NOSIGNAL keeps a send error from raising a signal. A partial or failed send returns false.
  ssize_t sent = sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                        reinterpret_cast<sockaddr*>(&to), sizeof(to));
  return sent == static_cast<ssize_t>(bytes.size());
}

void SimMediaTerminal::startKeepAlive(uint32_t terminalId, uint32_t address, uint16_t port,
                                      std::chrono::milliseconds period) {
  // Any previous keep-alive thread is stopped first, so at most one runs.
  stopKeepAlive();
  std::lock_guard<std::mutex> lock(keepAliveMutex_);
  keepAliveRunning_ = true;
  // The thread holds keepAliveMutex_ while sending and releases it only inside wait_for. The first
  // join goes out at once, and the wait ends early when the running flag is cleared.
  keepAlive_ = std::thread([this, terminalId, address, port, period] {
    std::unique_lock<std::mutex> lock(keepAliveMutex_);
    while (keepAliveRunning_) {
      sendJoin(terminalId, address, port);
      keepAliveStop_.wait_for(lock, period, [this] { return !keepAliveRunning_; });
    }
  });
}

void SimMediaTerminal::stopKeepAlive() {
  {
    std::lock_guard<std::mutex> lock(keepAliveMutex_);
    // The flag is cleared under the lock the thread waits with, so its predicate cannot miss the
    // change.
    keepAliveRunning_ = false;
  }
  keepAliveStop_.notify_all();
  // The join happens outside the lock, because the thread must retake the mutex to leave its wait.
  if (keepAlive_.joinable()) keepAlive_.join();
}

void SimMediaTerminal::close() {
  stopKeepAlive();
  if (receiver_.joinable()) {
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which is what receiveLoop polls for.
    ssize_t written = write(stopFd_, &one, sizeof(one));
    (void)written;
    receiver_.join();
  }
  // Both descriptors are reset to -1 and the threads are already joined, so a later call (such as
  // the destructor's after an explicit close) closes nothing twice.
  if (stopFd_ >= 0) ::close(stopFd_);
  if (fd_ >= 0) ::close(fd_);
  stopFd_ = -1;
  fd_ = -1;
}

size_t SimMediaTerminal::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_.size();
}

std::vector<std::vector<uint8_t>> SimMediaTerminal::payloads() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::vector<uint8_t>> all;
  for (const SimMediaDatagram& d : datagrams_) all.push_back(d.bytes);
  return all;
}

std::string SimMediaTerminal::fecFault(bool contiguous) {
  // Works on a snapshot taken under the lock, so datagrams arriving during the check are not seen.
  return SimFecStreamFault(payloads(), contiguous);
}

std::vector<SimMediaDatagram> SimMediaTerminal::datagrams() {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_;
}

bool SimMediaTerminal::waitForCount(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns true at once when n datagrams are already recorded.
  return arrived_.wait_for(lock, limit, [&] { return datagrams_.size() >= n; });
}
