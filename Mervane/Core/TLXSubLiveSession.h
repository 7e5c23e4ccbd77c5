// A live session that pulls its stream from an upstream core: its source announces itself
// there with join datagrams and relays what the upstream sends. Threads as TLXLiveSession.
#ifndef MERVANE_CORE_TLXSUBLIVESESSION_H_
#define MERVANE_CORE_TLXSUBLIVESESSION_H_

#include <cstdint>

#include "Mervane/Core/TLXLiveSession.h"

class TLXSubLiveSession : public TLXLiveSession {
 public:
  static constexpr uint32_t kHostSize = 33;  // 32 characters and the terminator

  // Reads the upstream from `url` ("udp://<dotted IPv4>:<port 1-65535>") and runs
  // init(port); null for any other text or on failure.
  static TLXSubLiveSession* create(const char* url, uint16_t port,
                                   const TLXLiveSettings& settings = {});
  // Splits `url` into the upstream's address (host order) and port; false unless it names
  // a dotted IPv4 address and a decimal port from 1 to 65535.
  static bool parseUrl(const char* url, uint32_t* address, uint16_t* port);

  TLXSubLiveSession(uint32_t upstreamAddress, uint16_t upstreamPort,
                    const TLXLiveSettings& settings = {});

  TLXLiveSource* createSource(TLXLiveSession* session, uint16_t port) override;

  uint32_t upstreamAddress() const { return fUpstreamAddress; }
  uint16_t upstreamPort() const { return fUpstreamPort; }

 private:
  const uint32_t fUpstreamAddress;
  const uint16_t fUpstreamPort;
};

#endif  // MERVANE_CORE_TLXSUBLIVESESSION_H_
