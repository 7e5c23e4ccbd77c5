#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// The UDP plumbing shared by the simulated stop-and-wait terminals: their socket, their
// send, and the single-thread loop that serves a fleet of them.

// Returns a non-blocking UDP socket bound to `localAddress` (host order) and a
// system-chosen port, or -1 when it could not be made or bound.
inline int BindSimUdpSocket(uint32_t localAddress) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(localAddress);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `size` bytes on `fd` to `address`:`port` (host order). A refused send counts as
// lost: the sender's retry time-out sends it again.
inline void SendSimUdp(int fd, const void* data, size_t size, uint32_t address, uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
}

// Registers every terminal, calls `start` on each, then serves them on the calling thread
// until all are done or `limit` passes: reads each one's waiting packets, and every 10 ms
// lets all of them resend what is overdue. Returns true when every terminal is done.
// A Terminal has fd(), done(), onReadable() and onTick(steady_clock::time_point).
template <class Terminal, class Start>
bool ServeSimUdpFleet(const std::vector<std::unique_ptr<Terminal>>& terminals,
                      std::chrono::milliseconds limit, Start start) {
  using Clock = std::chrono::steady_clock;
  // How often overdue requests are looked for; well below any retry time.
  constexpr auto kTickEvery = std::chrono::milliseconds(10);
  const Clock::time_point giveUp = Clock::now() + limit;
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return false;
  for (auto& terminal : terminals) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = terminal.get();
    epoll_ctl(epoll, EPOLL_CTL_ADD, terminal->fd(), &event);
  }
  for (auto& terminal : terminals) start(*terminal);

  size_t running = terminals.size();
  std::vector<epoll_event> ready(terminals.size());
  Clock::time_point nextTick = Clock::now() + kTickEvery;
  while (running > 0) {
    Clock::time_point now = Clock::now();
    if (now >= giveUp) break;
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count() + 1);
    int count = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), std::max(wait, 0));
    if (count < 0) break;
    for (int i = 0; i < count; i++) {
      auto* terminal = static_cast<Terminal*>(ready[i].data.ptr);
      if (terminal->done()) continue;
      terminal->onReadable();
      if (terminal->done()) running--;
    }
    now = Clock::now();
    if (now >= nextTick) {
      for (auto& terminal : terminals) terminal->onTick(now);
      nextTick = now + kTickEvery;
    }
  }
  close(epoll);
  return running == 0;
}
