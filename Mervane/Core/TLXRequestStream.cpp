#include "Mervane/Core/TLXRequestStream.h"

#include <cstring>

#include "runtime/OSError.h"
#include "runtime/TCPSocket.h"

TLXRequestStream::TLXRequestStream(TCPSocket* socket, uint32_t bufferSize)
    : socket_(socket), capacity_(bufferSize != 0 ? bufferSize : kDefaultSize) {
  buffer_ = new char[capacity_]();
  request_.Set(buffer_, 0);
}

TLXRequestStream::~TLXRequestStream() { delete[] buffer_; }

int TLXRequestStream::readRequest() {
  const int result = readFromSocket();
  findHeaderEnd();
  if (headerLength_ == 0) return result;
  const uint64_t messageLength = uint64_t{headerLength_} + bodyLength_;
  // Computed in 64 bits: a ContextLength near 2^32 must not wrap into a small message.
  if (messageLength > kMaxCapacity - 1) return kRequestTooBig;
  if (messageLength > stored()) return result;
  request_.Set(buffer_ + start_, static_cast<uint32_t>(messageLength));
  requestPtr_ = &request_;
  return kRequestComplete;
}

void TLXRequestStream::findHeaderEnd() {
  if (headerLength_ != 0 || stored() <= 4) return;
  const char* message = buffer_ + start_;
  while (scan_ <= stored() - 4) {
    if (std::memcmp(message + scan_, "\r\n\r\n", 4) == 0) {
      headerLength_ = scan_ + 4;
      scan_ += 4;
      return;
    }
    ++scan_;
  }
}

int TLXRequestStream::readFromSocket() {
  bool received = false;
  for (;;) {
    // A receive into zero bytes would read as a close, so make room first.
    if (capacity_ - fill_ - 1 == 0) {
      const int result = makeRoom();
      if (result != 0) return result;
    }
    const uint32_t room = capacity_ - fill_ - 1;
    uint32_t got = 0;
    const OS_Error error = socket_->Receive(buffer_ + fill_, room, &got);
    if (error != kOSNoErr) return (error == kOSWouldBlock || received) ? 0 : error;
    fill_ += got;
    buffer_[fill_] = '\0';
    received = received || got > 0;
    if (got < room) return 0;
  }
}

int TLXRequestStream::makeRoom() {
  if (start_ == 0) {
    if (capacity_ > kMaxCapacity / 2) return kRequestTooBig;
    const uint32_t newCapacity = capacity_ * 2;
    char* grown = new char[newCapacity]();
    moveStoredTo(grown);
    delete[] buffer_;
    buffer_ = grown;
    capacity_ = newCapacity;
  } else {
    moveStoredTo(buffer_);
  }
  // The handed-out message moved: the session must parse it again.
  request_.Set(buffer_, request_.Len);
  if (requestPtr_ != nullptr) requestPtr_ = &request_;
  bodyExpected_ = false;
  return 0;
}

void TLXRequestStream::moveStoredTo(char* target) {
  const uint32_t count = stored();
  std::memmove(target, buffer_ + start_, count);
  start_ = 0;
  fill_ = count;
  target[fill_] = '\0';
}

bool TLXRequestStream::expectBody(uint32_t length) {
  bodyExpected_ = true;
  bodyLength_ = length;
  const uint64_t messageLength = uint64_t{headerLength_} + length;
  if (messageLength > stored()) return true;
  request_.Set(buffer_ + start_, static_cast<uint32_t>(messageLength));
  return false;
}

void TLXRequestStream::consumeRequest() {
  const uint64_t messageLength = uint64_t{headerLength_} + bodyLength_;
  if (bodyLength_ != 0 && messageLength > stored()) return;
  bodyExpected_ = false;
  start_ += static_cast<uint32_t>(messageLength);
  if (start_ == fill_) {
    start_ = fill_ = 0;
    buffer_[0] = '\0';
  } else if (start_ >= capacity_ / 2) {
    moveStoredTo(buffer_);
  }
  request_.Set(buffer_ + start_, 0);
  requestPtr_ = nullptr;
  scan_ = 0;
  bodyLength_ = 0;
  headerLength_ = 0;
}
