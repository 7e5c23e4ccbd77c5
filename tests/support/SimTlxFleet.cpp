/*
 * Drives every connection through one epoll instance whose event data is the terminal's index.
 * connectAll starts non-blocking connects that wait for writability, and onWritable marks a
 * connection up and may send LOGIN. readMessages cuts incoming bytes at the empty line and counts
 * replies and requests. pump runs one epoll wait and pumpUntil repeats it. keepAlive spreads
 * ONLINE requests over each second and collects round trips through roundTrips_.
 */
#include "support/SimTlxFleet.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

SimTlxFleet::SimTlxFleet(int count, uint32_t firstId, bool oneId, std::string type)
    : terminals_(count), type_(std::move(type)) {
  for (int i = 0; i < count; ++i) terminals_[i].id = oneId ? firstId : firstId + i;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
}

SimTlxFleet::~SimTlxFleet() {
  for (Terminal& t : terminals_) {
    if (t.fd >= 0) close(t.fd);
  }
  if (epoll_ >= 0) close(epoll_);
}

bool SimTlxFleet::connectAll(uint16_t port, bool loginOnConnect) {
  loginOnConnect_ = loginOnConnect;
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (size_t i = 0; i < terminals_.size(); ++i) {
    Terminal& t = terminals_[i];
    t.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (t.fd < 0) return false;
    // A non-blocking connect normally returns with the connection still in progress, so its result
    // is not checked; completion shows up as EPOLLOUT.
    connect(t.fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote);
    epoll_event event{EPOLLOUT | EPOLLIN | EPOLLRDHUP, {}};
    event.data.u64 = i;
    epoll_ctl(epoll_, EPOLL_CTL_ADD, t.fd, &event);
  }
  return true;
}

void SimTlxFleet::loginAll() {
  for (size_t i = 0; i < terminals_.size(); ++i) sendLogin(i);
}

void SimTlxFleet::pump(int timeoutMs) {
  epoll_event events[256];
  // At most 256 ready connections are handled per wait; the others stay ready, level-triggered,
  // for the next pump.
  const int n = epoll_wait(epoll_, events, 256, timeoutMs);
  for (int k = 0; k < n; ++k) {
    const size_t i = events[k].data.u64;
    if ((events[k].events & EPOLLOUT) != 0) onWritable(i);
    if ((events[k].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) readMessages(i);
  }
}

bool SimTlxFleet::pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    pump(10);
  }
  return true;
}

void SimTlxFleet::onWritable(size_t i) {
  Terminal& t = terminals_[i];
  if (!t.connected) {
    t.connected = true;
    ++connected_;
  }
  // From now on only reading matters.
  epoll_event event{EPOLLIN | EPOLLRDHUP, {}};
  event.data.u64 = i;
  epoll_ctl(epoll_, EPOLL_CTL_MOD, t.fd, &event);
  if (loginOnConnect_) sendLogin(i);
}

void SimTlxFleet::sendLogin(size_t i) {
  Terminal& t = terminals_[i];
  // LOGIN goes out at most once per terminal and never after a close; loginSent stays false when
  // the send did not take the whole message.
  if (t.loginSent || t.closed) return;
  const std::string login = "LOGIN TLX/1.0\r\nCSeq: 1\r\nId: " + std::to_string(t.id) +
                            "\r\nType: " + type_ + "\r\n\r\n";
  t.loginSentAt = Clock::now();
  t.loginSent = sendFrom(i, login);
}

bool SimTlxFleet::sendFrom(size_t i, std::string_view bytes) {
  const ssize_t sent = send(terminals_[i].fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return sent == static_cast<ssize_t>(bytes.size());
}

void SimTlxFleet::readMessages(size_t i) {
  Terminal& t = terminals_[i];
  char buf[4096];
  for (;;) {
    const ssize_t got = recv(t.fd, buf, sizeof buf, 0);
    // recv repeats until EAGAIN empties the socket; end of stream or a hard error marks the
    // terminal closed.
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
      markClosed(i);
      return;
    }
    if (got < 0) return;
    t.pending.append(buf, static_cast<size_t>(got));
    size_t end;
    while ((end = t.pending.find("\r\n\r\n")) != std::string::npos) {
      const auto now = Clock::now();
      // A message starting "TLX/1.0 " counts as a reply and anything else as a request; a round
      // trip is measured from sentAt only while keepAlive has set roundTrips_.
      if (t.pending.compare(0, 8, "TLX/1.0 ") == 0) {
        if (t.replies++ == 0) t.firstReplyAt = now;
        if (t.pending.compare(0, 12, "TLX/1.0 200 ") == 0) ++t.okReplies;
        ++repliesDone_;
        if (roundTrips_ != nullptr) {
          roundTrips_->push_back(std::chrono::duration<double, std::micro>(now - t.sentAt).count());
        }
      } else {
        ++t.requests;
        ++requestsDone_;
        t.lastRequest = t.pending.substr(0, end + 4);
        t.lastRequestAt = now;
      }
      t.pending.erase(0, end + 4);
    }
  }
}

void SimTlxFleet::markClosed(size_t i) {
  Terminal& t = terminals_[i];
  if (t.closed) return;
  t.closed = true;
  ++closed_;
  // Removing the descriptor stops a hung-up socket from waking every wait; the descriptor itself
  // is closed only in the destructor.
  epoll_ctl(epoll_, EPOLL_CTL_DEL, t.fd, nullptr);
}

std::vector<double> SimTlxFleet::keepAlive(int seconds) {
  static constexpr std::string_view kOnline = "ONLINE TLX/1.0\r\nCSeq: 2\r\n\r\n";
  std::vector<double> roundTrips;
  roundTrips.reserve(terminals_.size() * seconds);
  roundTrips_ = &roundTrips;
  // Each terminal sends one ONLINE per second, so the final wait is for that many replies beyond
  // those already counted.
  const int expected = repliesDone_ + static_cast<int>(terminals_.size()) * seconds;
  const auto start = Clock::now();
  for (int second = 0; second < seconds; ++second) {
    for (size_t i = 0; i < terminals_.size(); ++i) {
      // Terminal i is due i / count of the way through each second: with 4 terminals, at 0, 250,
      // 500 and 750 ms.
      const auto due = start + std::chrono::seconds(second) +
                       std::chrono::microseconds(1000000 * i / terminals_.size());
      for (auto now = Clock::now(); now < due; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
        // Pumps in slices of at most 1 ms so that replies are read and timed while waiting; with
        // under 1 ms left, the wait does not block.
        pump(static_cast<int>(std::min<int64_t>(left.count(), 1)));
      }
      terminals_[i].sentAt = Clock::now();
      sendFrom(i, kOnline);
    }
  }
  pumpUntil([&] { return repliesDone_ >= expected; });
  roundTrips_ = nullptr;
  return roundTrips;
}
