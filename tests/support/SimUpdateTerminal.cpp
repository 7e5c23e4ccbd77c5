/*
 * Drives one simulated terminal's stop-and-wait UDP pull: start() asks for the 256-byte session
 * table, each matching reply triggers the next request, and onTick() resends the single request in
 * flight when it is overdue. request_ holds the bytes last sent, so resends repeat them exactly
 * and replies are matched against them. Chunk payloads are unscrambled with a fixed-table row and
 * a session-table row chosen by each reply's key byte.
 */
#include "support/SimUpdateTerminal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/SimUdpFleet.h"

namespace {

// The scramble table of the terminals' firmware, row by row, as the terminal profile gives
// it; typed in here on its own, not taken from the product.
const uint8_t kFirmwareTable[256] = {
    0x35, 0x88, 0x8B, 0xEC, 0x80, 0x67, 0x7F, 0x27, 0x50, 0x4F, 0x78, 0x54, 0x45, 0x5C, 0xF9, 0x69,
    0xCB, 0xF5, 0x8C, 0xE4, 0xDC, 0x8E, 0x7F, 0x72, 0xE6, 0x40, 0xED, 0x96, 0xF1, 0xFD, 0xB6, 0xDF,
    0x2C, 0x50, 0x88, 0x8B, 0x9D, 0x4B, 0x5B, 0xDE, 0x41, 0x12, 0x13, 0x31, 0x37, 0xD8, 0x94, 0xCD,
    0x70, 0x6F, 0xD2, 0xB6, 0x3C, 0xDE, 0x12, 0x13, 0xE9, 0x58, 0xEC, 0x63, 0x01, 0x53, 0x04, 0x59,
    0xFE, 0xEF, 0x0D, 0x2D, 0xDE, 0xE6, 0x46, 0xFA, 0x55, 0x0E, 0xB8, 0x77, 0xD5, 0xC2, 0xC8, 0x84,
    0x78, 0x21, 0x52, 0x34, 0x60, 0xB5, 0xF8, 0x25, 0x8B, 0x2B, 0x75, 0x55, 0x17, 0x13, 0xF3, 0x92,
    0x6F, 0x58, 0x0E, 0xC6, 0xDE, 0xF1, 0x1A, 0x63, 0x2E, 0xA1, 0xB1, 0x57, 0x73, 0x18, 0xDE, 0x14,
    0x9F, 0x7F, 0xC7, 0xD5, 0x88, 0xFA, 0x67, 0x35, 0xC1, 0xF3, 0x31, 0x47, 0x47, 0x58, 0xD7, 0xD8,
    0x64, 0x0B, 0xC0, 0x62, 0x1A, 0xEA, 0xA0, 0xD7, 0x20, 0xA0, 0xDB, 0x1F, 0x28, 0x7D, 0xC6, 0x7E,
    0x59, 0x46, 0x61, 0x06, 0x42, 0x85, 0x49, 0xAA, 0xDC, 0x16, 0xE9, 0xB5, 0x79, 0x75, 0xC6, 0x57,
    0xAC, 0xD4, 0x49, 0x41, 0x31, 0x26, 0x10, 0xF8, 0x67, 0x3E, 0x69, 0x46, 0x7E, 0xEB, 0x92, 0xBA,
    0xD5, 0x0A, 0xF8, 0xF5, 0x7E, 0x7C, 0xA8, 0xED, 0x5B, 0x49, 0x86, 0x41, 0x95, 0xB9, 0xFD, 0xAA,
    0x94, 0x00, 0x00, 0x76, 0x2F, 0xD9, 0x82, 0xEE, 0xB0, 0xFD, 0xA4, 0xE8, 0x97, 0xCB, 0x26, 0x24,
    0xE5, 0x06, 0x29, 0x1D, 0xF4, 0x68, 0x2B, 0xFD, 0xF4, 0xCC, 0x26, 0x0F, 0x26, 0x81, 0xA2, 0x92,
    0xB3, 0x7D, 0x48, 0x23, 0x9A, 0x05, 0x0D, 0x24, 0x54, 0x68, 0xAD, 0x13, 0xE5, 0x22, 0x66, 0x58,
    0x2F, 0x81, 0x63, 0x50, 0xE7, 0xD8, 0xD7, 0x7A, 0x30, 0x2A, 0xDB, 0x77, 0xFA, 0x28, 0x98, 0xC8,
};

// Reads four bytes as a big-endian value, the byte order of ids and offsets in both directions.
uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

const uint8_t* SimUpdateTerminal::firmwareTable() { return kFirmwareTable; }

SimUpdateTerminal::SimUpdateTerminal(uint32_t id, uint32_t localAddress, Options options)
    : id_(id), localAddress_(localAddress), options_(options) {
  // On failure fd_ stays -1, which ok() reports.
  fd_ = BindSimUdpSocket(localAddress);
}

SimUpdateTerminal::~SimUpdateTerminal() {
  if (fd_ >= 0) close(fd_);
}

void SimUpdateTerminal::start(uint32_t address, uint16_t port) {
  serverAddress_ = address;
  serverPort_ = port;
  state_ = State::kKeyTable;
  // Kind 1 at offset 0 for 256 bytes asks for the session table.
  sendRequest(1, 0, 256);
}

void SimUpdateTerminal::sendRequest(int8_t kind, uint32_t offset, uint16_t length) {
  // The 12-byte request is ':', the id in 4 big-endian bytes, the kind, the offset in 4 bytes and
  // the length in 2; requests_ counts each new request, while resends are counted in retries_.
  request_[0] = ':';
  for (int i = 0; i < 4; i++) request_[1 + i] = static_cast<uint8_t>(id_ >> (24 - 8 * i));
  request_[5] = static_cast<uint8_t>(kind);
  for (int i = 0; i < 4; i++) request_[6 + i] = static_cast<uint8_t>(offset >> (24 - 8 * i));
  request_[10] = static_cast<uint8_t>(length >> 8);
  request_[11] = static_cast<uint8_t>(length);
  requests_++;
  resend();
}

void SimUpdateTerminal::resend() {
  // sentAt_ restarts on every send, so deadline() and the recorded round trip run from the latest
  // send.
  sentAt_ = Clock::now();
  SendSimUdp(fd_, request_, sizeof(request_), serverAddress_, serverPort_);
}

void SimUpdateTerminal::onTick(Clock::time_point now) {
  // kIdle and kDone send nothing, so the end request goes out only once.
  if (state_ == State::kKeyTable || state_ == State::kChunks) {
    if (now >= deadline()) {
      retries_++;
      resend();
    }
  }
}

void SimUpdateTerminal::onReadable() {
  uint8_t buffer[2048];
  for (;;) {
    ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
    // The socket is non-blocking, so recv fails once no datagram is waiting, which ends the loop.
    if (got < 0) return;
    handleReply(buffer, static_cast<size_t>(got));
  }
}

void SimUpdateTerminal::handleReply(const uint8_t* data, size_t size) {
  // A reply repeats the 12 request bytes, adds a key byte at index 12, then carries exactly
  // `length` payload bytes; anything shorter, for another id, or of another size is ignored.
  if (size < 13 || data[0] != ':' || bigEndian32(data + 1) != id_) return;
  int8_t kind = static_cast<int8_t>(data[5]);
  uint32_t offset = bigEndian32(data + 6);
  uint16_t length = static_cast<uint16_t>(data[10] << 8 | data[11]);
  if (size != 13u + length) return;
  // Only the reply to the request in flight counts; late duplicates are dropped.
  if (kind != static_cast<int8_t>(request_[5]) || offset != bigEndian32(request_ + 6)) return;

  auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sentAt_);
  roundTrips_.push_back(static_cast<uint32_t>(elapsed.count()));

  if (state_ == State::kKeyTable && kind == 1 && length == 256) {
    std::memcpy(sessionTable_, data + 13, 256);
    state_ = State::kChunks;
    askNextChunk();
  } else if (state_ == State::kChunks && kind == 0) {
    if (options_.keepFirmware) {
      uint8_t key = data[12];
      // The low nibble picks a 16-byte row of the fixed table, and the high nibble already equals
      // the session row's byte offset; e.g. key 0x3A uses fixed bytes 160..175 and session bytes
      // 48..63.
      const uint8_t* fixedRow = kFirmwareTable + (key & 0x0F) * 16;
      const uint8_t* sessionRow = sessionTable_ + (key & 0xF0);
      for (uint16_t i = 0; i < length; i++) {
        firmware_.push_back(data[13 + i] ^ fixedRow[i % 16] ^ sessionRow[i % 16]);
      }
    }
    offset_ += length;
    // A short reply ends the transfer: with chunkLength 1024 and 2500 bytes, replies of 1024, 1024
    // and 452 leave offset_ at 2500; an exact multiple ends on an empty reply.
    if (length < options_.chunkLength) {
      state_ = State::kDone;
      sendRequest(-1, offset_, 0);  // the end request is not answered
    } else {
      askNextChunk();
    }
  }
}

void SimUpdateTerminal::askNextChunk() { sendRequest(0, offset_, options_.chunkLength); }
