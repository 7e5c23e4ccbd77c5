/*
 * Holds a session's outgoing bytes, the first sent_ of which have already gone out; Flush and
 * writeV send the rest and pass the count to noteSent, which refreshes the timeout and drops the
 * sent prefix. writeV puts buffered bytes ahead of the caller's vectors in one gather send,
 * keeping their order.
 */
#include "Mervane/Core/TLXResponseStream.h"

#include <algorithm>
#include <cstring>

#include "Mervane/Core/TLXLogger.h"
#include "runtime/OSError.h"
#include "runtime/TCPSocket.h"
#include "runtime/TimeoutTask.h"

TLXResponseStream::TLXResponseStream(TCPSocket* socket, TimeoutTask* timeout)
    : ResizeableStringFormatter(initial_, kInitialSize), socket_(socket), timeout_(timeout) {}

void TLXResponseStream::noteSent(uint32_t count) {
  if (count == 0) return;
  if (timeout_ != nullptr) timeout_->Refresh();
  sent_ += count;
  const uint32_t stored = GetBytesInBuffer();
  if (sent_ == stored) {
    Reset();
    sent_ = 0;
  } else if (sent_ > GetBufferSize() / 2) {
    // A reader that never quite catches up never empties the buffer: drop the sent part
    // here, or the buffer grows for as long as the session keeps writing.
    std::memmove(GetBuffer(), GetBuffer() + sent_, stored - sent_);
    Reset(stored - sent_);
    sent_ = 0;
  }
}

int TLXResponseStream::Flush() {
  const uint32_t unsent = GetBytesInBuffer() - sent_;
  if (unsent == 0) return 0;
  uint32_t count = 0;
  const OS_Error error = socket_->Send(GetBuffer() + sent_, unsent, &count);
  if (error != kOSNoErr) {
    TLX_LOG(TLXLogger::kDebug, "TLXResponseStream::Flush", "socket send failed, errno [%d]\r\n",
            static_cast<int>(error));
  }
  noteSent(count);
  if (count == unsent) return 0;
  // A short send, failed or not, keeps the rest buffered; only the connection state picks the
  // result.
  return socket_->IsConnected() ? kOSWouldBlock : kNotConnected;
}

int TLXResponseStream::writeV(struct iovec* vectors, uint32_t count, uint32_t* outSent,
                              uint32_t mode) {
  const uint32_t buffered = GetBytesInBuffer() - sent_;
  uint32_t first = 1;
  if (buffered != 0) {
    vectors[0].iov_base = GetBuffer() + sent_;
    vectors[0].iov_len = buffered;
    first = 0;
  }
  if (outSent != nullptr) *outSent = 0;
  if (first >= count) return 0;

  uint64_t total = 0;
  for (uint32_t i = first; i < count; ++i) total += vectors[i].iov_len;
  uint32_t sent = 0;
  const OS_Error error = socket_->SendBuffers(vectors + first, count - first, &sent);
  if (outSent != nullptr) *outSent = sent;
  // The buffered bytes lead the gather, so the first bytes sent are theirs.
  noteSent(std::min(sent, buffered));

  if (sent == total || mode == 0) return error;
  if (mode == 1 && sent == 0) return kOSWouldBlock;
  // Keep the caller's bytes that did not go out, after whatever is still buffered.
  uint64_t skip = sent > buffered ? sent - buffered : 0;
  for (uint32_t i = 1; i < count; ++i) {
    const uint64_t length = vectors[i].iov_len;
    if (skip >= length) {
      skip -= length;
      continue;
    }
    PutBytes(static_cast<const char*>(vectors[i].iov_base) + skip,
             static_cast<uint32_t>(length - skip));
    skip = 0;
  }
  return 0;
}
