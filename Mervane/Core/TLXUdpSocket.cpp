#include "Mervane/Core/TLXUdpSocket.h"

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
