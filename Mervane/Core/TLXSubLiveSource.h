// The source of a sub-live session: it announces itself to the upstream with a join
// datagram at once and then every announce period, and relays only the upstream's
// datagrams. Threads as TLXLiveSource.
#ifndef MERVANE_CORE_TLXSUBLIVESOURCE_H_
#define MERVANE_CORE_TLXSUBLIVESOURCE_H_

#include <cstdint>

#include "Mervane/Core/CoreUtils.h"
#include "Mervane/Core/TLXLiveSettings.h"
#include "Mervane/Core/TLXLiveSource.h"
#include "runtime/TimeoutTask.h"

class TLXSubLiveSource : public TLXLiveSource {
 public:
  // Constructs a source for `session` and runs init; null on failure.
  static TLXSubLiveSource* create(TLXLiveSession* session, uint32_t upstreamAddress,
                                  uint16_t upstreamPort, uint16_t localPort,
                                  const TLXLiveSettings& settings);
  // The join id of a source bound to `localPort` on a host whose first address is
  // `firstAddress`: (port x 65536 + address) mod 2^32.
  static uint32_t joinId(uint16_t localPort, uint32_t firstAddress);

  TLXSubLiveSource(TLXLiveSession* session, const TLXLiveSettings& settings);

  // Binds the source on `localPort`, builds the join datagram from the bound port and
  // sends it to the upstream; 0, or -1.
  int init(uint32_t upstreamAddress, uint16_t upstreamPort, uint16_t localPort);
  // Announces again when the period has passed; 0.
  int64_t timeOut() override;

  uint32_t terminalId() const { return fTerminalId; }

 protected:
  bool acceptsSender(uint32_t address) override;

 private:
  void announce();

  const TLXLiveSettings fSettings;
  uint32_t fUpstreamAddress = 0;
  uint16_t fUpstreamPort = 0;
  TimeoutTask fAnnounceTimeout;
  int64_t fNextAnnounceMs = 0;
  uint32_t fTerminalId = 0;
  char fJoin[kNatOpenSize] = {};
};

#endif  // MERVANE_CORE_TLXSUBLIVESOURCE_H_
