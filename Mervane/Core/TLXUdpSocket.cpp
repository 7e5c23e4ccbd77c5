#include "Mervane/Core/TLXUdpSocket.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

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
