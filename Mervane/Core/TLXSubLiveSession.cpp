#include "Mervane/Core/TLXSubLiveSession.h"

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "Mervane/Core/TLXSubLiveSource.h"

namespace {

constexpr char kScheme[] = "udp://";

// A decimal port from 1 to 65535, digits only.
bool ParsePort(const char* text, uint16_t* port) {
  // Allows at most five digits, so value stays below 100000 and cannot overflow; empty text is
  // refused.
  if (*text == '\0' || std::strlen(text) > 5) return false;
  uint32_t value = 0;
  for (const char* c = text; *c != '\0'; c++) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*c - '0');
  }
  // Five digits can still exceed a port, as in "70000"; zero is refused too.
  if (value == 0 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool TLXSubLiveSession::parseUrl(const char* url, uint32_t* address, uint16_t* port) {
  if (url == nullptr) return false;
  // The scheme may sit anywhere in the text; whatever comes before it is ignored.
  const char* start = std::strstr(url, kScheme);
  if (start == nullptr) return false;
  start += sizeof(kScheme) - 1;
  const char* colon = std::strrchr(start, ':');
  if (colon == nullptr) return false;
  // A name would otherwise become the broadcast address.
  const std::string host(start, colon);
  in_addr parsed{};
  if (host.size() >= kHostSize || inet_pton(AF_INET, host.c_str(), &parsed) != 1) return false;
  if (!ParsePort(colon + 1, port)) return false;
  *address = ntohl(parsed.s_addr);
  return true;
}

TLXSubLiveSession* TLXSubLiveSession::create(const char* url, uint16_t port,
                                             const TLXLiveSettings& settings) {
  uint32_t upstreamAddress;
  uint16_t upstreamPort;
  if (!parseUrl(url, &upstreamAddress, &upstreamPort)) return nullptr;
  auto* session = new TLXSubLiveSession(upstreamAddress, upstreamPort, settings);
  // When init fails, the session is released through discard, not delete.
  if (session->init(port) != 0) {
    session->discard();
    return nullptr;
  }
  return session;
}

TLXSubLiveSession::TLXSubLiveSession(uint32_t upstreamAddress, uint16_t upstreamPort,
                                     const TLXLiveSettings& settings)
    : TLXLiveSession(settings), fUpstreamAddress(upstreamAddress), fUpstreamPort(upstreamPort) {}

TLXLiveSource* TLXSubLiveSession::createSource(TLXLiveSession* session, uint16_t port) {
  return TLXSubLiveSource::create(session, fUpstreamAddress, fUpstreamPort, port,
                                  fLiveSettings);
}
