/*
 * Wraps an IPv4 socket descriptor on top of EventContext, with one process-wide event thread that
 * CreateEventThread must make before StartEventThread runs it. Open creates the descriptor, and
 * Bind records the address actually bound. The send and receive calls clear kConnected on any
 * failure except would-block, so later calls return kOSRequestFailed. Local address and host
 * strings are looked up in SocketUtils' address list and cached.
 */
#include "runtime/Socket.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "runtime/EventThread.h"
#include "runtime/OS.h"
#include "runtime/OSAssert.h"
#include "runtime/SocketUtils.h"

namespace {

// Created once and never destroyed: the event thread runs until the process ends.
std::atomic<EventThread*> gEventThread{nullptr};

// Buffer sizes in this system count payload bytes. Linux charges about 1 KiB for each
// queued small datagram and doubles the value set, so a buffer of n bytes is sized to queue
// n / 12 of the smallest datagrams in use (12 bytes).
constexpr uint64_t kSmallestDatagram = 12;
constexpr uint64_t kChargePerDatagram = 1024;

int SetIntOption(int socket, int level, int option, int value) {
  return setsockopt(socket, level, option, &value, sizeof(value));
}

}  // namespace

void Socket::CreateEventThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    // A send to a vanished peer must return EPIPE, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    // call_once makes a single EventThread even when several threads race here.
    gEventThread.store(new EventThread);
  });
}

bool Socket::StartEventThread() {
  static std::once_flag once;
  EventThread* thread = gEventThread.load();
  OS_ASSERT(thread != nullptr);
  if (thread == nullptr) return false;
  // Later calls only report whether that one start gave the thread a running OS thread.
  std::call_once(once, [thread] { thread->Start(); });
  return thread->Running();
}

EventThread* Socket::GetEventThread() { return gEventThread.load(); }

// The descriptor starts as -1 until Open.
Socket::Socket(Task* task, uint32_t flags)
    : EventContext(-1, GetEventThread()), fState(flags), fPortStr(fPortBuffer, 8) {
  SetTask(task);
}

OS_Error Socket::Open(int type) {
  OS_ASSERT(fFileDesc == -1);
  if (fFileDesc != -1) return kOSRequestFailed;
  // SOCK_CLOEXEC keeps the descriptor from passing to programs started with exec.
  int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (socket == -1) return OS::LastError();
  if ((fState & kNonBlockingSocketType) != 0) {
    InitNonBlocking(socket);
  } else {
    fFileDesc = socket;
  }
  return kOSNoErr;
}

OS_Error Socket::Bind(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The address and port arrive in host order and are converted here.
  addr.sin_addr.s_addr = htonl(address);
  if (bind(fFileDesc, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    OS_Error err = OS::LastError();
    fLocalAddr = sockaddr_in{};
    return err;
  }
  socklen_t len = sizeof(fLocalAddr);
  // Reads back what the kernel bound, so a port of 0 records the port the kernel chose.
  int result = getsockname(fFileDesc, reinterpret_cast<sockaddr*>(&fLocalAddr), &len);
  OS_ASSERTV(result == 0, OS::LastError());
  fState |= kBound;
  return kOSNoErr;
}

void Socket::SetNoDelay() {
  int result = SetIntOption(fFileDesc, IPPROTO_TCP, TCP_NODELAY, 1);
  OS_ASSERTV(result == 0, OS::LastError());
}

void Socket::SetKeepAlive() {
  int result = SetIntOption(fFileDesc, SOL_SOCKET, SO_KEEPALIVE, 1);
  OS_ASSERTV(result == 0, OS::LastError());
}

void Socket::SetReuseAddress() {
  int result = SetIntOption(fFileDesc, SOL_SOCKET, SO_REUSEADDR, 1);
  OS_ASSERTV(result == 0, OS::LastError());
}

int Socket::SystemBufferSize(uint32_t bytes) const {
  int type = 0;
  socklen_t len = sizeof(type);
  if (getsockopt(fFileDesc, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM) {
    // Stream sockets take the byte count as it is, capped to fit an int.
    return static_cast<int>(std::min<uint32_t>(bytes, INT_MAX));
  }
  uint64_t datagrams = (bytes + kSmallestDatagram - 1) / kSmallestDatagram;
  // Rounds up to whole datagrams and halves the charge, since the kernel doubles it. For example,
  // 1200 bytes give 100 datagrams and 51200, which the kernel makes 102400: room for 100 at 1 KiB
  // each.
  return static_cast<int>(std::min<uint64_t>(datagrams * kChargePerDatagram / 2, INT_MAX));
}

void Socket::SetSendBufferSize(uint32_t bytes) {
  int result = SetIntOption(fFileDesc, SOL_SOCKET, SO_SNDBUF, SystemBufferSize(bytes));
  OS_ASSERTV(result == 0, OS::LastError());
}

OS_Error Socket::SetReceiveBufferSize(uint32_t bytes) {
  if (SetIntOption(fFileDesc, SOL_SOCKET, SO_RCVBUF, SystemBufferSize(bytes)) != 0) {
    return OS::LastError();
  }
  return kOSNoErr;
}

OS_Error Socket::Send(const char* buf, uint32_t len, uint32_t* outLen) {
  OS_ASSERT(buf != nullptr);
  iovec buffer{const_cast<char*>(buf), len};
  return SendBuffers(&buffer, 1, outLen);
}

OS_Error Socket::SendBuffers(const iovec* buffers, uint32_t count, uint32_t* outLen) {
  OS_ASSERT(buffers != nullptr);
  if (!IsConnected()) return kOSRequestFailed;
  msghdr msg{};
  msg.msg_iov = const_cast<iovec*>(buffers);
  msg.msg_iovlen = count;
  ssize_t sent;
  do {
    // MSG_NOSIGNAL, together with the ignored SIGPIPE, turns a lost peer into an EPIPE error, and
    // a call broken by a signal is retried. The count sent may be less than the buffers hold.
    sent = sendmsg(fFileDesc, &msg, MSG_NOSIGNAL);
  } while (sent == -1 && errno == EINTR);
  if (sent == -1) {
    OS_Error err = OS::LastError();
    // Would-block leaves the socket connected so it can be retried later.
    if (err != kOSWouldBlock) fState &= ~kConnected;
    return err;
  }
  if (outLen != nullptr) *outLen = static_cast<uint32_t>(sent);
  return kOSNoErr;
}

OS_Error Socket::Receive(char* buf, uint32_t len, uint32_t* outLen) {
  OS_ASSERT(buf != nullptr && outLen != nullptr);
  if (!IsConnected()) return kOSRequestFailed;
  ssize_t got;
  do {
    got = recv(fFileDesc, buf, len, 0);
  } while (got == -1 && errno == EINTR);
  if (got == 0) {
    // The peer closed its side in order.
    fState &= ~kConnected;
    return kOSRequestFailed;
  }
  if (got == -1) {
    OS_Error err = OS::LastError();
    if (err != kOSWouldBlock) fState &= ~kConnected;
    return err;
  }
  *outLen = static_cast<uint32_t>(got);
  return kOSNoErr;
}

int Socket::FindLocalAddressEntry() const {
  uint32_t address = GetLocalAddress();
  // Linear scan that returns the index into SocketUtils' lists, which the string lookups below
  // reuse.
  for (uint32_t i = 0; i < SocketUtils::GetIPAddressCount(); i++) {
    if (SocketUtils::GetIPAddress(i) == address) return static_cast<int>(i);
  }
  return -1;
}

StrPtrLen* Socket::GetLocalAddressString() {
  if (fLocalAddrStrPtr == nullptr) {
    int index = FindLocalAddressEntry();
    // Stays null when no entry matches, so the next call searches again.
    if (index >= 0) fLocalAddrStrPtr = SocketUtils::GetIPAddressString(index);
  }
  return fLocalAddrStrPtr;
}

StrPtrLen* Socket::GetLocalHostName() {
  OS_ASSERT(fLocalAddr.sin_addr.s_addr != 0);
  if (fLocalDNSStrPtr == nullptr) {
    int index = FindLocalAddressEntry();
    // Falls back to the address string when the address has no host entry.
    fLocalDNSStrPtr = index >= 0 ? SocketUtils::GetHostName(index) : GetLocalAddressString();
  }
  return fLocalDNSStrPtr;
}

StrPtrLen* Socket::GetLocalPortString() {
  // The constructor gives fPortStr a length of 8, so a length equal to the buffer's size means the
  // port is not yet formatted. Afterwards the length holds the digit count, for example 3 for port
  // 554.
  if (fPortStr.Len == sizeof(fPortBuffer)) {
    int len = std::snprintf(fPortBuffer, sizeof(fPortBuffer), "%d", GetLocalPortNumber());
    fPortStr.Len = static_cast<uint32_t>(len);
  }
  return &fPortStr;
}
