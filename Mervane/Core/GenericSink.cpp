#include "Mervane/Core/GenericSink.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Mervane/Core/TLXLogger.h"
#include "runtime/OSClock.h"
#include "runtime/OSError.h"
#include "runtime/UDPSocket.h"

namespace {

// Leading bytes of a datagram that the connect line shows.
constexpr uint32_t kShownBytes = 8;

// Writes `address` (host order) as dotted text into `text` (INET_ADDRSTRLEN bytes).
void AddressText(uint32_t address, char* text) {
  in_addr in{htonl(address)};
  inet_ntop(AF_INET, &in, text, INET_ADDRSTRLEN);
}

// Writes up to kShownBytes of `data` into `text` with anything unprintable as \xHH; the
// datagram carries no terminator, so it is never printed as a string.
void EscapedHead(const char* data, uint32_t length, char* text, size_t size) {
  size_t used = 0;
  text[0] = '\0';
  for (uint32_t i = 0; i < length && i < kShownBytes; i++) {
    auto byte = static_cast<unsigned char>(data[i]);
    int n = (byte >= 0x20 && byte < 0x7F && byte != '\\')
                ? std::snprintf(text + used, size - used, "%c", byte)
                : std::snprintf(text + used, size - used, "\\x%02X", byte);
    if (n < 0 || static_cast<size_t>(n) >= size - used) break;
    used += static_cast<size_t>(n);
  }
}

// True when a send failed only because the socket held an error reported for an earlier
// datagram to some other peer; the kernel hands that error to the next send and drops it.
bool FailedOnEarlierError(int error) {
  return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH ||
         error == EHOSTDOWN;
}

// True for errors that say the destination cannot be reached; anything else (a full
// buffer, no memory) says nothing about the terminal.
[[maybe_unused]] bool IsDestinationError(int error) {
  return FailedOnEarlierError(error) || error == EACCES || error == EPERM ||
         error == EADDRNOTAVAIL || error == EAFNOSUPPORT;
}

}  // namespace

GenericSink::GenericSink(UDPSocket* socket, WallClock clock)
    : fSocket(socket), fClock(clock != nullptr ? clock : &OSClock::SystemWallSeconds) {}

GenericSink::~GenericSink() {
  char address[INET_ADDRSTRLEN];
  AddressText(GetRemoteAddr(), address);
  TLX_LOG(TLXLogger::kDebug, "GenericSink::~GenericSink",
          "TLXSink [%d] will be kill.\r\n\t addr:%s, port:%d\r\n", static_cast<int>(fTerminalId),
          address, GetRemotePort());
}

bool GenericSink::send(const char* packet, uint32_t length) {
  if (fUnreachable != 0) return false;
  OS_Error err = fSocket->SendTo(GetRemoteAddr(), GetRemotePort(), packet, length);
  int error = errno;
  if (err != kOSNoErr && FailedOnEarlierError(error)) {
    err = fSocket->SendTo(GetRemoteAddr(), GetRemotePort(), packet, length);
    error = errno;
  }
  if (err == kOSNoErr) return true;
  if constexpr (MERVANE_TALK_BUILD != 0) {
    sendFailed(static_cast<int>(err), error);
    return false;
  }
  if (err == kOSWouldBlock) {
    TLX_LOG(TLXLogger::kDebug, "GenericSink::send", "TLXSink [%d] send wait:%d\r\n",
            static_cast<int>(fTerminalId), static_cast<int>(err));
  } else {
    TLX_LOG(TLXLogger::kWarn, "GenericSink::send", "\nNET ERROR errno %d\n",
            static_cast<int>(err));
  }
  return false;
}

void GenericSink::recv(const char* data, uint32_t length) {
  if (data == nullptr) {
    fUnreachable = 1;
    return;
  }
  if (length < kIdEnd) return;
  uint32_t networkId;
  std::memcpy(&networkId, data + 8, sizeof(networkId));
  const uint32_t id = ntohl(networkId);
  if (fTerminalId == 0) fTerminalId = id;
  if (id != fTerminalId) return;

  const int64_t now = fClock();
  if (fLastHeard == kNeverHeard) {
    fLastHeard = now;
    logConnect(data, length, now);
  } else {
    fLastHeard = now;
  }
  fUnreachable = 0;
}

void GenericSink::logConnect(const char* data, uint32_t length, int64_t now) {
  char address[INET_ADDRSTRLEN];
  AddressText(GetRemoteAddr(), address);
  char when[32] = {};
  std::time_t seconds = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr) {
    std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S", &local);
  }
  char head[4 * kShownBytes + 1];
  EscapedHead(data, length, head, sizeof(head));
  TLX_LOG(TLXLogger::kDebug, "GenericSink::recv",
          "TLXSink[%d] connect. %s\taddr:%s,port:%d, recv:%s len:%u\r\n",
          static_cast<int>(fTerminalId), when, address, GetRemotePort(), head, length);
}

void GenericSink::sendFailed(int code, int error) {
  TLX_LOG(TLXLogger::kInfo, "GenericSink::send", "TLXSink [%d] send err:%d\r\n",
          static_cast<int>(fTerminalId), code);
  if (code == kOSWouldBlock) {
    enlargeSendBuffer();
  } else if (IsDestinationError(error)) {
    fUnreachable = 1;
  }
}

void GenericSink::enlargeSendBuffer() {
  const int fd = fSocket->GetSocketFD();
  int reported = 0;
  socklen_t len = sizeof(reported);
  if (getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &reported, &len) != 0) return;
  // Grown from the value as set, so that a quarter stays a quarter.
  const int old = reported / 2;
  const int grown = old + old / 4;
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &grown, sizeof(grown)) != 0) return;
  TLX_LOG(TLXLogger::kDebug, "GenericSink::send", "Enlarge udp socket buff size from [%d] to [%d]\n",
          old, grown);
}
