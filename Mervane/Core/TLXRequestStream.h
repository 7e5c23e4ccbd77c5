// Collects TLX/1.0 messages from a session's non-blocking TCP socket: finds where a message's
// header block ends (CR LF CR LF), waits for its body when the parser asks for one, hands the
// complete message out as one slice and removes it afterwards. The buffer starts small and
// doubles up to 1 MiB; consumed bytes are dropped by moving a read offset, and the rest is
// moved to the front only now and then, so pipelined input costs linear time.
//
// Owned by one session and used only inside its Run. The socket is not owned.
#ifndef MERVANE_CORE_TLXREQUESTSTREAM_H_
#define MERVANE_CORE_TLXREQUESTSTREAM_H_

#include <cstdint>

#include "runtime/StrPtrLen.h"

class TCPSocket;

class TLXRequestStream {
 public:
  static constexpr uint32_t kDefaultSize = 512;
  static constexpr uint32_t kMaxCapacity = MERVANE_TALK_BUILD ? 404600 : 1024 * 1024;
  // Results of readRequest besides 0 (wait for more) and the socket's error codes.
  static constexpr int kRequestComplete = -3;
  static constexpr int kRequestTooBig = 7;

  // `bufferSize` 0 means 512.
  TLXRequestStream(TCPSocket* socket, uint32_t bufferSize);
  TLXRequestStream(const TLXRequestStream&) = delete;
  TLXRequestStream& operator=(const TLXRequestStream&) = delete;
  ~TLXRequestStream();

  // Reads what the socket has. Returns -3 when a complete message is in getRequest(), 0 to
  // wait for more, 7 when the message cannot fit in kMaxCapacity - 1 bytes, or the socket's
  // error (1002 when the peer closed). Complete messages received before a close or an overflow are handed
  // out before it is reported.
  int readRequest();

  // Announces the body length of the message handed out. Returns true when more bytes must
  // be read; otherwise the request slice now covers header and body, and returns false.
  bool expectBody(uint32_t length);

  // Removes the handed-out message (header and body) from the buffer. Does nothing while the
  // announced body is incomplete.
  void consumeRequest();

  // Returns the message handed out, or null when none is.
  StrPtrLen* getRequest() { return requestPtr_; }
  // True after expectBody until consumeRequest; cleared when the buffer moves, so that the
  // session parses the message again.
  bool isBodyExpected() const { return bodyExpected_; }
  uint32_t getCapacity() const { return capacity_; }

 private:
#if !MERVANE_TALK_BUILD
  int readFromSocket();
  void findHeaderEnd();
#endif
  // Hands out the stored message when it is complete: -3, 0 while it is not, 7 when it
  // cannot fit.
  int handOut();
  // Frees room at the end of the buffer: moves the stored bytes to the front, or doubles the
  // buffer. Returns 0, or 7 when the buffer cannot grow.
  int makeRoom();
  // Places the stored bytes at the start of `target` (which may be the buffer itself).
  void moveStoredTo(char* target);
#if MERVANE_TALK_BUILD
  int receiveOnce();
  void findHeaderEndByLines();
#endif
  uint32_t stored() const { return fill_ - start_; }

  TCPSocket* const socket_;
  char* buffer_;
  uint32_t capacity_;
  uint32_t start_ = 0;  // first byte of the current message
  uint32_t fill_ = 0;   // end of the stored bytes; one byte always stays free
  StrPtrLen request_;
  StrPtrLen* requestPtr_ = nullptr;
  bool bodyExpected_ = false;
  uint32_t bodyLength_ = 0;
  uint32_t scan_ = 0;          // where the search for the header end goes on, from start_
  uint32_t headerLength_ = 0;  // up to and including the empty line; 0 while not found
#if MERVANE_TALK_BUILD
  uint32_t lineStart_ = 0;  // start of the line being walked, from start_
#endif
};

#endif  // MERVANE_CORE_TLXREQUESTSTREAM_H_
