#include "Mervane/Core/TLXUdpSocket.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "Mervane/Core/TLXPortGenerate.h"

TLXUdpSocket::TLXUdpSocket()
    : fSocket(nullptr, Socket::kNonBlockingSocketType | Socket::kWantsDemuxer) {}

TLXUdpSocket::~TLXUdpSocket() {
  // Closed first, so that whoever takes the port next can bind it.
  uint16_t port = fSocket.GetLocalPortNumber();
  fSocket.Close();
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  if (pool != nullptr && port != 0) pool->setPort(port);
}

uint32_t TLXUdpSocket::getLocalAddress() { return fSocket.GetLocalAddress(); }

uint16_t TLXUdpSocket::getLocalPort() { return fSocket.GetLocalPortNumber(); }

int TLXUdpSocket::setBufferSizes() {
  if (fSocket.SetReceiveBufferSize(kReceiveBufferBytes) != kOSNoErr) return -1;
  fSocket.SetSendBufferSize(kSendBufferBytes);
  return 0;
}

int TLXUdpSocket::open(uint16_t port) { return open(0, port); }

int TLXUdpSocket::open(uint32_t address, uint16_t port) {
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  if (pool == nullptr || port != 0) return fSocket.Bind(0, port) == kOSNoErr ? 0 : -1;

  if constexpr (MERVANE_TALK_BUILD != 0) {
    return fSocket.Bind(address, pool->getPort()) == kOSNoErr ? 0 : -1;
  }
  // A pool port that cannot be bound stays taken; once the pool is used up, getPort gives
  // 0 and the system chooses. If even that fails there is nothing left to try.
  for (;;) {
    uint16_t candidate = pool->getPort();
    if (fSocket.Bind(address, candidate) == kOSNoErr) return 0;
    if (candidate == 0) return -1;
  }
}

uint32_t TLXUdpSocket::receiveBatch(Datagram* batch, uint32_t count) {
  count = std::min(count, kMaxBatch);
  mmsghdr messages[kMaxBatch] = {};
  iovec vectors[kMaxBatch];
  sockaddr_in peers[kMaxBatch];
  for (uint32_t i = 0; i < count; i++) {
    vectors[i] = {batch[i].data, batch[i].capacity};
    messages[i].msg_hdr.msg_name = &peers[i];
    messages[i].msg_hdr.msg_namelen = sizeof(peers[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  int got;
  do {
    got = recvmmsg(fSocket.GetSocketFD(), messages, count, MSG_DONTWAIT, nullptr);
  } while (got == -1 && errno == EINTR);
  if (got <= 0) return 0;

  // Truncated datagrams are dropped and the rest moved up over them; the buffers swap
  // places so that each kept datagram still points at its own bytes.
  uint32_t kept = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(got); i++) {
    if ((messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) continue;
    if (kept != i) std::swap(batch[kept].data, batch[i].data);
    batch[kept].size = messages[i].msg_len;
    batch[kept].address = ntohl(peers[i].sin_addr.s_addr);
    batch[kept].port = ntohs(peers[i].sin_port);
    kept++;
  }
  return kept;
}

void TLXUdpSocket::sendBatch(const Datagram* batch, uint32_t count) {
  count = std::min(count, kMaxBatch);
  mmsghdr messages[kMaxBatch] = {};
  iovec vectors[kMaxBatch];
  sockaddr_in peers[kMaxBatch];
  for (uint32_t i = 0; i < count; i++) {
    vectors[i] = {batch[i].data, batch[i].size};
    peers[i] = {};
    peers[i].sin_family = AF_INET;
    peers[i].sin_port = htons(batch[i].port);
    peers[i].sin_addr.s_addr = htonl(batch[i].address);
    messages[i].msg_hdr.msg_name = &peers[i];
    messages[i].msg_hdr.msg_namelen = sizeof(peers[i]);
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  uint32_t next = 0;
  while (next < count) {
    int sent = sendmmsg(fSocket.GetSocketFD(), messages + next, count - next, MSG_NOSIGNAL);
    if (sent > 0) {
      next += static_cast<uint32_t>(sent);
    } else if (sent == -1 && errno == EINTR) {
      continue;
    } else {
      next++;  // the system refused this one: drop it, as a single send would
    }
  }
}

int TLXUdpSocket::enableErrorReports() {
  int on = 1;
  return setsockopt(fSocket.GetSocketFD(), IPPROTO_IP, IP_RECVERR, &on, sizeof(on)) == 0 ? 0
                                                                                         : -1;
}

bool TLXUdpSocket::takeErrorReport(uint32_t* address, uint16_t* port) {
  // The error queue returns the refused datagram's destination as msg_name; its payload
  // and the extended error are not needed.
  sockaddr_in peer{};
  char payload[64];
  char control[256];
  iovec vec{payload, sizeof(payload)};
  msghdr msg{};
  msg.msg_name = &peer;
  msg.msg_namelen = sizeof(peer);
  msg.msg_iov = &vec;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t got;
  do {
    got = recvmsg(fSocket.GetSocketFD(), &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
  } while (got == -1 && errno == EINTR);
  if (got == -1) return false;
  *address = ntohl(peer.sin_addr.s_addr);
  *port = ntohs(peer.sin_port);
  return true;
}

int TLXUdpSocket::reportedSendBuffer() {
  int size = 0;
  socklen_t len = sizeof(size);
  if (getsockopt(fSocket.GetSocketFD(), SOL_SOCKET, SO_SNDBUF, &size, &len) != 0) return 0;
  return size;
}

bool TLXUdpSocket::growSendBuffer(uint32_t bytes, int* granted) {
  fSocket.SetSendBufferSize(bytes);
  // The system reports twice the value it accepted; a plain setting is capped at
  // net.core.wmem_max, which a privileged process may pass.
  const int wanted = fSocket.SystemBufferSize(bytes);
  const int64_t whole = 2 * static_cast<int64_t>(std::min(wanted, INT_MAX / 2));
  int size = reportedSendBuffer();
  if (size < whole) {
    setsockopt(fSocket.GetSocketFD(), SOL_SOCKET, SO_SNDBUFFORCE, &wanted, sizeof(wanted));
    size = reportedSendBuffer();
  }
  if (granted != nullptr) *granted = size;
  return size >= whole;
}
