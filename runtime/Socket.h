// An IPv4 socket of the runtime: non-blocking, close-on-exec, driven by readiness events.
// Operations return 0 or a runtime error code (OSError.h).
//
// A socket belongs to its owning task and is used on the thread running that task; only
// arming and a listener's accept path run on the event thread.
#ifndef MERVANE_RUNTIME_SOCKET_H_
#define MERVANE_RUNTIME_SOCKET_H_

#include <netinet/in.h>
#include <sys/uio.h>

#include <cstdint>

#include "runtime/EventContext.h"
#include "runtime/OSError.h"
#include "runtime/StrPtrLen.h"

class EventThread;
class Task;

class Socket : public EventContext {
 public:
  // Bits of the state word.
  static constexpr uint32_t kNonBlockingSocketType = 0x1;  // given at construction
  static constexpr uint32_t kBound = 0x4;
  static constexpr uint32_t kConnected = 0x8;
  static constexpr uint32_t kWantsDemuxer = 0x100;  // UDP, given at construction

  // Creates the process's event thread (before the first socket); later calls do nothing.
  // Also makes writes to a vanished peer fail with an error instead of a signal.
  static void CreateEventThread();
  // Starts it: the last step of start-up. Returns whether it runs: false when it could
  // not start, or once a failed start-up stopped it. Later calls start nothing.
  static bool StartEventThread();
  // Returns the process's event thread, or null before CreateEventThread.
  static EventThread* GetEventThread();

  // A closed socket that signals `task` when ready; `flags` holds kNonBlockingSocketType
  // and, for UDP, kWantsDemuxer.
  Socket(Task* task, uint32_t flags);

  // Creates an IPv4 socket of `type` (SOCK_DGRAM or SOCK_STREAM). Asserts it is not open.
  OS_Error Open(int type);

  // Binds to `address` and `port` (host order; 0 for any) and reads back the bound address.
  OS_Error Bind(uint32_t address, uint16_t port);

  // Socket options; a failure is reported through the assertion hook.
  void SetNoDelay();
  void SetKeepAlive();
  void SetReuseAddress();

  // Buffer sizes count payload bytes. On a datagram socket the size set is scaled so that
  // the buffer queues at least as many small datagrams as that many payload bytes hold.
  void SetSendBufferSize(uint32_t bytes);
  OS_Error SetReceiveBufferSize(uint32_t bytes);

  // Sends on a connected socket; `outLen` gets the bytes sent, possibly fewer than `len`.
  // 1002 when not connected; any error but 11 clears the connected flag.
  OS_Error Send(const char* buf, uint32_t len, uint32_t* outLen);
  OS_Error SendBuffers(const iovec* buffers, uint32_t count, uint32_t* outLen);

  // Reads what is there into `buf`. 1002 when not connected or when the peer closed
  // (which clears the connected flag, as does any error but 11).
  OS_Error Receive(char* buf, uint32_t len, uint32_t* outLen);

  bool IsConnected() const { return (fState & kConnected) != 0; }
  bool IsBound() const { return (fState & kBound) != 0; }
  // The bound address and port, host order.
  uint32_t GetLocalAddress() const { return ntohl(fLocalAddr.sin_addr.s_addr); }
  uint16_t GetLocalPortNumber() const { return ntohs(fLocalAddr.sin_port); }

  // Returns the local address text from the local address table, or null when the
  // address is not in it.
  StrPtrLen* GetLocalAddressString();
  // Returns the value that SetSendBufferSize or SetReceiveBufferSize hands the system for
  // `bytes` (the system then reports twice that value when it grants it whole).
  int SystemBufferSize(uint32_t bytes) const;

  // Returns the table's host name for the local address, else its address text.
  StrPtrLen* GetLocalHostName();
  // Returns the local port as decimal text.
  StrPtrLen* GetLocalPortString();

 protected:
  // The listener clears the connected flag of a session socket it could not hand over.
  friend class TCPListenerSocket;

  uint32_t fState;
  sockaddr_in fLocalAddr{};

 private:
  // Returns the index of the local address in the local address table, or -1.
  int FindLocalAddressEntry() const;

  StrPtrLen* fLocalAddrStrPtr = nullptr;
  StrPtrLen* fLocalDNSStrPtr = nullptr;
  char fPortBuffer[8] = {};
  StrPtrLen fPortStr;  // a length of 8: not formatted yet
};

#endif  // MERVANE_RUNTIME_SOCKET_H_
