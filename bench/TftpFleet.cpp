/*
 * Runs stop-and-wait TFTP reads over simulated UDP sockets, one terminal per socket. start builds
 * the read request and keeps it in last_, so onTick can send it again once 500 ms pass without an
 * answer. onReadable drains the socket into handle, which takes the port of the first answer as
 * the transfer's port, acknowledges each new block and records its round trip. The transfer ends
 * when a block is shorter than the block size. TftpFleet owns the terminals, starts them all
 * through ServeSimUdpFleet, then reports whether any failed and sums their retries.
 */
#include "TftpFleet.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/SimUdpFleet.h"

namespace {

// Opcodes sit in each packet's first two bytes, big-endian.
constexpr uint16_t kRead = 1;
constexpr uint16_t kData = 3;
constexpr uint16_t kAck = 4;
constexpr uint16_t kError = 5;
constexpr uint16_t kOptionAck = 6;
constexpr auto kRetryAfter = std::chrono::milliseconds(500);

// Reads a big-endian 16-bit field; for example, bytes 0x00 0x03 give 3, which is kData.
uint16_t u16At(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void appendText(std::vector<uint8_t>* packet, const std::string& text) {
  packet->insert(packet->end(), text.begin(), text.end());
  packet->push_back(0);
}

}  // namespace

TftpTerminal::TftpTerminal(uint32_t localAddress) {
  fd_ = BindSimUdpSocket(localAddress);
}

TftpTerminal::~TftpTerminal() {
  if (fd_ >= 0) close(fd_);
}

void TftpTerminal::start(uint32_t address, uint16_t port, const std::string& file) {
  serverAddress_ = address;
  serverPort_ = port;
  // The packet is the opcode 0 1, then the zero-terminated fields: file, "octet", "blksize",
  // "1024".
  last_ = {0, kRead};
  appendText(&last_, file);
  appendText(&last_, "octet");
  appendText(&last_, "blksize");
  appendText(&last_, std::to_string(kAskedBlockSize));
  // The request goes to the listening port, while acknowledgements go to serverPort_, which handle
  // replaces with the transfer's port.
  lastPort_ = port;
  state_ = State::kRequested;
  sendLast();
}

void TftpTerminal::sendLast() {
  sentAt_ = Clock::now();
  SendSimUdp(fd_, last_.data(), last_.size(), serverAddress_, lastPort_);
}

void TftpTerminal::sendAck(uint16_t block) {
  last_ = {0, kAck, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block)};
  lastPort_ = serverPort_;
  sendLast();
}

void TftpTerminal::onTick(Clock::time_point now) {
  if (done() || state_ == State::kIdle) return;
  // Only the last packet is resent, and sendLast restarts the timer, so one resend is counted per
  // 500 ms of silence.
  if (now >= sentAt_ + kRetryAfter) {
    retries_++;
    sendLast();
  }
}

void TftpTerminal::onReadable() {
  uint8_t buffer[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    ssize_t got = recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from),
                           &length);
    // Draining ends at the first failed receive, such as when nothing more is waiting.
    if (got < 0) return;
    handle(buffer, static_cast<size_t>(got), ntohs(from.sin_port));
  }
}

void TftpTerminal::handle(const uint8_t* data, size_t size, uint16_t fromPort) {
  if (size < 4 || done()) return;
  const uint16_t opcode = u16At(data);
  if (state_ == State::kRequested) {
    // The first answer comes from the port the transfer uses from now on.
    if (opcode == kOptionAck) {
      serverPort_ = fromPort;
      blockSize_ = kAskedBlockSize;
      state_ = State::kReading;
      sendAck(0);
      return;
    }
    if (opcode == kData) {
      serverPort_ = fromPort;
      blockSize_ = 512;  // the option was not taken
      state_ = State::kReading;
    }
  }
  if (opcode == kError) {
    state_ = State::kFailed;
    return;
  }
  if (opcode != kData || fromPort != serverPort_) return;
  const uint16_t block = u16At(data + 2);
  if (block == lastBlock_) {
    sendAck(block);  // our acknowledgement was lost
    return;
  }
  // The cast wraps the count, so after block 65535 the expected block is 0; anything else is
  // ignored.
  if (block != static_cast<uint16_t>(lastBlock_ + 1)) return;
  // Measured from the last send, which may be a resend.
  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sentAt_);
  roundTrips_.push_back(static_cast<uint32_t>(elapsed.count()));
  const size_t carried = size - 4;
  bytes_ += carried;
  lastBlock_ = block;
  sendAck(block);
  // A file that is a whole number of blocks, such as 4096 × 1024 bytes, ends only on a further
  // empty block.
  if (carried < blockSize_) state_ = State::kDone;
}

void TftpFleet::add(uint32_t localAddress) {
  terminals_.push_back(std::make_unique<TftpTerminal>(localAddress));
}

bool TftpFleet::run(uint32_t address, uint16_t port, const std::string& file,
                    std::chrono::milliseconds limit) {
  const bool finished = ServeSimUdpFleet(
      terminals_, limit, [&](TftpTerminal& terminal) { terminal.start(address, port, file); });
  bool failed = std::any_of(terminals_.begin(), terminals_.end(),
                            [](const auto& terminal) { return terminal->failed(); });
  return finished && !failed;
}

uint64_t TftpFleet::retries() const {
  uint64_t sum = 0;
  for (const auto& terminal : terminals_) sum += terminal->retries();
  return sum;
}
