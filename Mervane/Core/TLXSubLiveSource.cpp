/*
 * Drives the upstream join for a sub-live session. create constructs the source and runs init,
 * which binds through the base source, derives the join id from the bound port and the first local
 * address, builds the join datagram once and sends it. After that, the timeout task calls timeOut,
 * which sends the same datagram again once the stored deadline has passed. acceptsSender lets
 * through only datagrams from the upstream's address.
 */
#include "Mervane/Core/TLXSubLiveSource.h"

#include <arpa/inet.h>

#include "Mervane/Core/TLXLogger.h"
#include "runtime/OS.h"
#include "runtime/SocketUtils.h"

namespace {

uint32_t FirstLocalAddress(const TLXLiveSettings& settings) {
  if (settings.firstLocalAddress != nullptr) return settings.firstLocalAddress();
  // With no injected source and no local address, the id is built from 0.
  return SocketUtils::GetIPAddressCount() > 0 ? SocketUtils::GetIPAddress(0) : 0;
}

void HostText(uint32_t address, char* text) {
  in_addr in{htonl(address)};
  inet_ntop(AF_INET, &in, text, INET_ADDRSTRLEN);
}

}  // namespace

TLXSubLiveSource* TLXSubLiveSource::create(TLXLiveSession* session, uint32_t upstreamAddress,
                                           uint16_t upstreamPort, uint16_t localPort,
                                           const TLXLiveSettings& settings) {
  auto* source = new TLXSubLiveSource(session, settings);
  if (source->init(upstreamAddress, upstreamPort, localPort) != 0) {
    delete source;
    return nullptr;
  }
  return source;
}

uint32_t TLXSubLiveSource::joinId(uint16_t localPort, uint32_t firstAddress) {
  // Port 2 and address 5 give 2 x 65536 + 5 = 131077; larger sums wrap modulo 2^32.
  return static_cast<uint32_t>(localPort) * 65536u + firstAddress;
}

TLXSubLiveSource::TLXSubLiveSource(TLXLiveSession* session, const TLXLiveSettings& settings)
    : TLXLiveSource(session), fSettings(settings), fAnnounceTimeout(nullptr, settings.announceMs) {
  SetName("SubLiveSource");
}

int TLXSubLiveSource::init(uint32_t upstreamAddress, uint16_t upstreamPort,
                           uint16_t localPort) {
  fUpstreamAddress = upstreamAddress;
  fUpstreamPort = upstreamPort;
  const int result = TLXLiveSource::init(localPort);
  if (result != 0) return result;
  // The id uses the port actually bound, not the one requested.
  fTerminalId = joinId(getLocalPort(), FirstLocalAddress(fSettings));
  uint32_t id = fTerminalId;
  buildNatOpen(fJoin, sizeof(fJoin), &id);
  char host[INET_ADDRSTRLEN];
  HostText(fUpstreamAddress, host);
  TLX_LOG(TLXLogger::kDebug, "TLXSubLiveSource::init", "local port %d, nat_open to %s %d \n",
          getLocalPort(), host, fUpstreamPort);
  fAnnounceTimeout.SetTask(this);
  Signal(TaskEvent::Read);
  announce();
  return 0;
}

void TLXSubLiveSource::announce() {
  fSocket.SendTo(fUpstreamAddress, fUpstreamPort, fJoin, sizeof(fJoin));
  fNextAnnounceMs = OS::NowMilliseconds() + fSettings.announceMs;
  fAnnounceTimeout.Refresh();
}

int64_t TLXSubLiveSource::timeOut() {
  // A timeout that fires before the deadline sends nothing.
  if (OS::NowMilliseconds() < fNextAnnounceMs) return 0;
  announce();
  if constexpr (MERVANE_TALK_BUILD == 0) {
    char host[INET_ADDRSTRLEN];
    HostText(fUpstreamAddress, host);
    TLX_LOG(TLXLogger::kDebug, "TLXSubLiveSource::timeOut", "sending nat_open to %s %d \n",
            host, fUpstreamPort);
  }
  return 0;
}

// Only the address is compared, so datagrams from any port of the upstream host are accepted.
bool TLXSubLiveSource::acceptsSender(uint32_t address) { return address == fUpstreamAddress; }
