#include "support/SimUpdateTerminalFleet.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>

namespace {

// How often overdue requests are looked for; well below any retry time.
constexpr auto kTickEvery = std::chrono::milliseconds(10);

}  // namespace

SimUpdateTerminal* SimUpdateTerminalFleet::add(uint32_t id, uint32_t localAddress,
                                               SimUpdateTerminal::Options options) {
  terminals_.push_back(std::make_unique<SimUpdateTerminal>(id, localAddress, options));
  return terminals_.back().get();
}

bool SimUpdateTerminalFleet::run(uint32_t address, uint16_t port,
                                 std::chrono::milliseconds limit) {
  using Clock = SimUpdateTerminal::Clock;
  const Clock::time_point giveUp = Clock::now() + limit;
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return false;
  for (auto& terminal : terminals_) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = terminal.get();
    epoll_ctl(epoll, EPOLL_CTL_ADD, terminal->fd(), &event);
  }
  for (auto& terminal : terminals_) terminal->start(address, port);

  size_t running = terminals_.size();
  std::vector<epoll_event> ready(terminals_.size());
  Clock::time_point nextTick = Clock::now() + kTickEvery;
  bool finished = false;
  while (!finished) {
    Clock::time_point now = Clock::now();
    if (now >= giveUp) break;
    int wait = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - now).count() + 1);
    int count = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), std::max(wait, 0));
    if (count < 0) break;
    for (int i = 0; i < count; i++) {
      auto* terminal = static_cast<SimUpdateTerminal*>(ready[i].data.ptr);
      if (terminal->done()) continue;
      terminal->onReadable();
      if (terminal->done()) running--;
    }
    finished = running == 0;
    now = Clock::now();
    if (now >= nextTick) {
      for (auto& terminal : terminals_) terminal->onTick(now);
      nextTick = now + kTickEvery;
    }
  }
  close(epoll);
  return finished;
}

uint64_t SimUpdateTerminalFleet::requests() const {
  uint64_t sum = 0;
  for (const auto& terminal : terminals_) sum += terminal->requests();
  return sum;
}

uint64_t SimUpdateTerminalFleet::retries() const {
  uint64_t sum = 0;
  for (const auto& terminal : terminals_) sum += terminal->retries();
  return sum;
}
