/*
 * Buffers bytes from the socket and hands out whole messages. readRequest receives; handOut then
 * finds the header end and, once the header and the announced body are stored, points request_ at
 * them. The session parses the message, calls expectBody when it needs a body, and calls
 * consumeRequest to drop the message by advancing start_. makeRoom either slides the stored bytes
 * to the front or grows the buffer; either way the handed-out slice moves and bodyExpected_ is
 * cleared so the session parses again. A NUL always follows the stored bytes.
 */
#include "Mervane/Core/TLXRequestStream.h"

#include <cstring>

#include "runtime/OSError.h"
#include "runtime/TCPSocket.h"

TLXRequestStream::TLXRequestStream(TCPSocket* socket, uint32_t bufferSize)
    : socket_(socket), capacity_(bufferSize != 0 ? bufferSize : kDefaultSize) {
  // The buffer is zero-filled, so the byte after the stored data already reads as NUL before
  // anything arrives.
  buffer_ = new char[capacity_]();
  request_.Set(buffer_, 0);
}

TLXRequestStream::~TLXRequestStream() { delete[] buffer_; }

int TLXRequestStream::readRequest() {
#if MERVANE_TALK_BUILD
  // Bytes left behind the previous message are looked at before anything is received.
  int result = handOut();
  if (result != 0) return result;
  result = receiveOnce();
  if (result != 0) return result;
  return handOut();
#else
  const int result = readFromSocket();
  // handOut runs even after a read error, so a complete message already stored is delivered first;
  // the error only comes back when handOut has nothing to give.
  const int handed = handOut();
  return handed != 0 ? handed : result;
#endif
}

int TLXRequestStream::handOut() {
#if MERVANE_TALK_BUILD
  findHeaderEndByLines();
#else
  findHeaderEnd();
#endif
  if (headerLength_ == 0) return 0;
  // bodyLength_ stays 0 until expectBody, so the first hand-out covers the header alone. Because
  // one byte stays free for the NUL, kMaxCapacity - 1 bytes is the largest message.
  const uint64_t messageLength = uint64_t{headerLength_} + bodyLength_;
  // Computed in 64 bits: a ContextLength near 2^32 must not wrap into a small message.
  if (messageLength > kMaxCapacity - 1) return kRequestTooBig;
  // While the message is not all stored this returns 0 to wait. headerLength_ keeps the header end
  // already found, so it is not searched for again.
  if (messageLength > stored()) return 0;
  request_.Set(buffer_ + start_, static_cast<uint32_t>(messageLength));
  requestPtr_ = &request_;
  return kRequestComplete;
}

#if MERVANE_TALK_BUILD
int TLXRequestStream::receiveOnce() {
  // One byte stays free for the NUL, so a full buffer is compacted or grown before receiving.
  if (capacity_ - fill_ - 1 == 0) {
    const int result = makeRoom();
    if (result != 0) return result;
  }
  uint32_t got = 0;
  const OS_Error error = socket_->Receive(buffer_ + fill_, capacity_ - fill_ - 1, &got);
  // Would-block means no data for now, not an error.
  if (error == kOSWouldBlock) return 0;
  if (error != kOSNoErr) return error;
  fill_ += got;
  buffer_[fill_] = '\0';
  return 0;
}

void TLXRequestStream::findHeaderEndByLines() {
  // Once found, the header end is kept until consumeRequest clears it.
  if (headerLength_ != 0) return;
  const char* message = buffer_ + start_;
  const uint32_t count = stored();
  while (scan_ < count) {
    const void* found = std::memchr(message + scan_, '\n', count - scan_);
    if (found == nullptr) {
      scan_ = count;  // the line goes on; only new bytes are searched next time
      return;
    }
    const uint32_t lineEnd = static_cast<uint32_t>(static_cast<const char*>(found) - message);
    const uint32_t lineLength = lineEnd - lineStart_;
    // A line that is empty or holds only "\r" counts as empty, so both CR LF and bare LF close the
    // header; for example, "A: 1\n\n" gives headerLength_ 6.
    const bool empty = lineLength == 0 || (lineLength == 1 && message[lineStart_] == '\r');
    scan_ = lineStart_ = lineEnd + 1;
    if (empty) {
      headerLength_ = lineStart_;
      return;
    }
  }
}
#endif

#if !MERVANE_TALK_BUILD
void TLXRequestStream::findHeaderEnd() {
  // The search resumes at scan_ and stops 3 bytes short of the end, so a CR LF CR LF split across
  // receives is still found on the next call.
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
    // Would-block ends the loop normally. Any other error is held back when this call already got
    // bytes, so that those bytes are handed out first.
    if (error != kOSNoErr) return (error == kOSWouldBlock || received) ? 0 : error;
    fill_ += got;
    buffer_[fill_] = '\0';
    received = received || got > 0;
    // A receive that did not fill the room means the socket is drained for now; a full one loops
    // to read more.
    if (got < room) return 0;
  }
}
#endif

int TLXRequestStream::makeRoom() {
  // Growth is needed only when the message already starts at the front; otherwise sliding the
  // bytes frees the consumed prefix.
  if (start_ == 0) {
    uint32_t newCapacity;
    if constexpr (MERVANE_TALK_BUILD != 0) {
      // The limit is no doubling of 512: the last growth stops at it.
      if (capacity_ >= kMaxCapacity) return kRequestTooBig;
      newCapacity = capacity_ > kMaxCapacity / 2 ? kMaxCapacity : capacity_ * 2;
    } else {
      // 512 doubled 11 times is exactly 1 MiB; past kMaxCapacity/2, no doubling fits.
      if (capacity_ > kMaxCapacity / 2) return kRequestTooBig;
      newCapacity = capacity_ * 2;
    }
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
  // requestPtr_ stays null when nothing was handed out.
  if (requestPtr_ != nullptr) requestPtr_ = &request_;
  bodyExpected_ = false;
  return 0;
}

void TLXRequestStream::moveStoredTo(char* target) {
  const uint32_t count = stored();
  // memmove is used because source and target overlap when the target is the buffer itself.
  std::memmove(target, buffer_ + start_, count);
  start_ = 0;
  fill_ = count;
  target[fill_] = '\0';
}

bool TLXRequestStream::expectBody(uint32_t length) {
  bodyExpected_ = true;
  bodyLength_ = length;
  const uint64_t messageLength = uint64_t{headerLength_} + length;
  // While the body is not all stored, the caller keeps reading, and handOut later covers header
  // plus body because bodyLength_ is now set.
  if (messageLength > stored()) return true;
  request_.Set(buffer_ + start_, static_cast<uint32_t>(messageLength));
  return false;
}

void TLXRequestStream::consumeRequest() {
  const uint64_t messageLength = uint64_t{headerLength_} + bodyLength_;
  // Nothing is removed while an announced body is incomplete; with no body, the header alone is
  // dropped.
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
  // The search state is cleared so that the next message is scanned from its own start.
  scan_ = 0;
  bodyLength_ = 0;
  headerLength_ = 0;
#if MERVANE_TALK_BUILD
  lineStart_ = 0;
#endif
}
