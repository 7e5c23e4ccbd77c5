/*
 * A UDP peer that records join datagrams from terminals, counts every other datagram, and sends
 * numbered packets at a fixed rate from a streamer thread. It can be armed to answer the first
 * join after arming with a stream to that sender. The receive thread guards joins_ with mutex_.
 * streamMutex_ guards the stop, done, answer and last-send state, and streamChanged_ wakes both
 * the streamer and waitStreamDone. The destructor stops the receiver before the stream, because
 * the receiver may start one.
 */
#include "support/SimStreamPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr char kJoinText[] = "nat_open";
constexpr size_t kJoinTextSize = 8;
constexpr size_t kJoinSize = 12;

sockaddr_in SocketAddress(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  return a;
}

}  // namespace

SimStreamPeer::SimStreamPeer(uint32_t localAddress, uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local = SocketAddress(localAddress, port);
  socklen_t length = sizeof(local);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    if (fd >= 0) ::close(fd);
    // On any failure fd_ stays -1 and no thread starts, so the destructor returns at once.
    return;
  }
  // fd_ is set before the receive thread starts, because receiveLoop reads it.
  fd_ = fd;
  address_ = localAddress;
  port_ = ntohs(local.sin_port);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  receiver_ = std::thread([this] { receiveLoop(); });
}

SimStreamPeer::~SimStreamPeer() {
  if (fd_ < 0) return;
  // The receiver first: it may start a stream itself.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof(one));
  receiver_.join();
  stopStream();
  ::close(stopFd_);
  ::close(fd_);
}

std::vector<uint8_t> SimStreamPeer::Packet(uint32_t n, size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<uint8_t>((n + i) & 0xFF);
  // The first four bytes carry n big-endian over the counting pattern. For example, n = 0x01020304
  // and size 6 give 01 02 03 04 08 09.
  for (size_t i = 0; i < 4 && i < size; i++) bytes[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  return bytes;
}

bool SimStreamPeer::ParseJoin(const uint8_t* data, size_t length, uint32_t* terminalId) {
  // Only an exact 12-byte datagram that starts with the text counts; the id is bytes 8-11,
  // big-endian.
  if (length != kJoinSize || std::memcmp(data, kJoinText, kJoinTextSize) != 0) return false;
  *terminalId = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
                static_cast<uint32_t>(data[10]) << 8 | data[11];
  return true;
}

bool SimStreamPeer::sendTo(const std::vector<uint8_t>& bytes, uint32_t address, uint16_t port) {
  sockaddr_in to = SocketAddress(address, port);
  return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                sizeof(to)) == static_cast<ssize_t>(bytes.size());
}

void SimStreamPeer::joinStreamThread() {
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // The stop flag is set under the lock so a streamer in wait_until wakes and sees it. It stays
    // true until the next startStream clears it.
    streamStop_ = true;
  }
  streamChanged_.notify_all();
  if (streamer_.joinable()) streamer_.join();
}

void SimStreamPeer::startStream(uint32_t address, uint16_t port, const Stream& stream) {
  // The previous stream is ended first, so at most one streamer thread runs; the new thread gets
  // its own copy of stream.
  joinStreamThread();
  std::lock_guard<std::mutex> lock(streamMutex_);
  streamStop_ = false;
  // streamDone_ is cleared so waitStreamDone waits for this stream, not the one before it.
  streamDone_ = false;
  streamer_ = std::thread([this, address, port, stream] { streamLoop(address, port, stream); });
}

void SimStreamPeer::answerFirstAnnouncer(const Stream& stream) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  answer_ = stream;
  answerPending_ = true;
}

void SimStreamPeer::stopStream() {
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    // A pending answer is disarmed before the current stream is ended.
    answerPending_ = false;
  }
  joinStreamThread();
}

bool SimStreamPeer::waitStreamDone(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(streamMutex_);
  return streamChanged_.wait_for(lock, limit, [this] { return streamDone_; });
}

SimStreamPeer::Clock::time_point SimStreamPeer::lastSendTime() {
  std::lock_guard<std::mutex> lock(streamMutex_);
  return lastSend_;
}

void SimStreamPeer::streamLoop(uint32_t address, uint16_t port, Stream stream) {
  // For example, 50 packets per second give a period of 20,000,000 ns.
  const auto period = std::chrono::nanoseconds(1000000000LL / stream.perSecond);
  auto next = Clock::now();
  std::unique_lock<std::mutex> lock(streamMutex_);
  for (uint32_t n = 0; n < stream.count && !streamStop_; n++) {
    // The stream's own clock: the wait ends early only when the stream is stopped.
    if (streamChanged_.wait_until(lock, next, [this] { return streamStop_; })) break;
    // The lock is released around sendto, so stopStream and lastSendTime are not held up by the
    // send.
    lock.unlock();
    sendTo(Packet(n, stream.size), address, port);
    sent_.fetch_add(1);
    lock.lock();
    lastSend_ = Clock::now();
    // The first packet goes out at once, and each deadline moves by exactly one period from the
    // last, keeping the rate steady.
    next += period;
  }
  // This is also set when the stream is stopped, so waitStreamDone then returns true too.
  streamDone_ = true;
  streamChanged_.notify_all();
}

std::vector<SimStreamPeer::Join> SimStreamPeer::joins() {
  std::lock_guard<std::mutex> lock(mutex_);
  return joins_;
}

bool SimStreamPeer::waitForJoins(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return joins_.size() >= n; });
}

void SimStreamPeer::receiveLoop() {
  uint8_t buffer[2048];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // A pending stop wins over waiting data.
    if ((fds[1].revents & POLLIN) != 0) return;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromLength);
    // With MSG_DONTWAIT, a wake with no datagram makes recvfrom fail, and the loop polls again.
    if (got < 0) continue;
    Join join;
    if (!ParseJoin(buffer, static_cast<size_t>(got), &join.terminalId)) {
      // Anything that is not a join is only counted, including datagrams longer than the 2048-byte
      // buffer, which arrive cut short and so have the wrong length.
      others_.fetch_add(1);
      continue;
    }
    join.fromAddress = ntohl(from.sin_addr.s_addr);
    join.fromPort = ntohs(from.sin_port);
    join.at = Clock::now();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      joins_.push_back(join);
    }
    arrived_.notify_all();

    Stream answer;
    {
      std::lock_guard<std::mutex> lock(streamMutex_);
      // Only the first join after answerFirstAnnouncer triggers an answer; the flag is cleared
      // under the same lock that set it.
      if (!answerPending_) continue;
      answerPending_ = false;
      answer = answer_;
    }
    // Runs on the receive thread; startStream first ends any stream already running.
    startStream(join.fromAddress, join.fromPort, answer);
  }
}
