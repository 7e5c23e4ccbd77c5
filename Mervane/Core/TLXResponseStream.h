// A growing text buffer for the messages a session sends: the writer formats into it, Flush
// sends what it holds, keeps what the socket did not take, and says when the caller must wait
// for the socket to become writable. Sending refreshes the session's timeout.
//
// Owned by one session. The reply stream is used inside the session's Run only; the outgoing
// stream under the session's mutex. The socket and the timeout are not owned.
#ifndef MERVANE_CORE_TLXRESPONSESTREAM_H_
#define MERVANE_CORE_TLXRESPONSESTREAM_H_

#include <sys/uio.h>

#include <cstdint>

#include "runtime/ResizeableStringFormatter.h"

class TCPSocket;
class TimeoutTask;

class TLXResponseStream : public ResizeableStringFormatter {
 public:
  static constexpr uint32_t kInitialSize = 512;
  // Flush and writeV result when the socket lost its connection with bytes left to send.
  static constexpr int kNotConnected = -15;

  // `timeout` may be null (nothing to refresh).
  TLXResponseStream(TCPSocket* socket, TimeoutTask* timeout);
  TLXResponseStream(const TLXResponseStream&) = delete;
  TLXResponseStream& operator=(const TLXResponseStream&) = delete;

  // Sends the unsent bytes. Returns 0 when all went out (the buffer is emptied), 11 when the
  // socket took only part (the rest stays; flush again when writable), or -15 when the
  // socket is no longer connected (the rest stays).
  int Flush();

  // Returns true when bytes wait to be sent.
  bool hasPending() const { return GetBytesInBuffer() != sent_; }

  // A gather send in which vectors[0] is reserved for the buffered unsent bytes; vectors 1
  // onward are the caller's. Sets *outSent (may be null) to the bytes that went out. When all
  // went out, or mode is 0, returns the send result. With mode 1 and nothing sent returns 11.
  // Otherwise the caller's bytes that did not go out are buffered and the result is 0.
  int writeV(struct iovec* vectors, uint32_t count, uint32_t* outSent, uint32_t mode);

 private:
  // Refreshes the timeout and forgets `count` more sent bytes; the sent part is dropped once
  // all is sent or it passes half the buffer.
  void noteSent(uint32_t count);

  char initial_[kInitialSize];
  TCPSocket* const socket_;
  TimeoutTask* const timeout_;
  uint32_t sent_ = 0;  // bytes at the start of the buffer already sent
};

#endif  // MERVANE_CORE_TLXRESPONSESTREAM_H_
