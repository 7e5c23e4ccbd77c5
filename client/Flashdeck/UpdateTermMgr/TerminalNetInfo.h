#pragma once

#include <cstddef>
#include <cstdint>

// One terminal's identity and network settings: filled from a control reply, and read by
// the request builders. Texts are NUL-terminated within their capacity. The talk build
// keeps the older dialect's record: a boot-server host in place of the second server, and
// no line token, speed, reply port or service configuration.
#if MERVANE_TALK_BUILD
struct TerminalNetInfo {
  uint32_t id;          // terminal ID ("ID:"); first token of settings and reboot requests
  uint32_t newId;       // value written in a settings request's "ID:" header
  uint16_t cseq;        // "CSeq:" of a reply; set by the senders before building a request
  uint32_t ip;          // IPv4 in host order: the reply's source; destination of unicast requests
  char type[32];        // "Type:"
  char ver[32];         // "Ver:"
  char mac[32];         // "MAC:"
  char ipText[32];      // "IP:"
  char mask[32];        // "Mask:"
  char gateway[32];     // "Gateway:"
  char server[32];      // host of "Server:"
  char boot[32];        // host of "Boot:" (its port is not kept)
  char dns1[32];        // "DNS1:"
  char dns2[32];        // "DNS2:"
  char website[129];    // "Website:"
  char mode[33];        // "Mode:"
  uint16_t serverPort;  // port of "Server:"
  uint8_t useDns;       // "UseDNS:" (0 or 1)
  uint8_t autoIp;       // "AutoIP:" (0 or 1)
  uint8_t rebootMode;   // number written in the "Reboot:" headers of a settings request
  uint8_t isBroadcast;  // "IsBroadcast:" of a settings request; also selects broadcast sending
};

static_assert(offsetof(TerminalNetInfo, ip) == 12);
static_assert(offsetof(TerminalNetInfo, website) == 336);
static_assert(offsetof(TerminalNetInfo, serverPort) == 498);
#else
struct TerminalNetInfo {
  uint32_t id;          // terminal ID ("ID:"); first token of settings and reboot requests
  uint32_t newId;       // value written in a settings request's "ID:" header
  uint16_t cseq;        // "CSeq:" of a reply; set by the senders before building a request
  uint32_t ip;          // IPv4 in host order: the reply's source; destination of unicast requests
  char type[32];        // "Type:"
  char ver[32];         // "Ver:"
  char mac[32];         // "MAC:"; third token of the reboot request line
  char lineToken[32];   // third token of the settings request line
  char ipText[32];      // "IP:"
  char mask[32];        // "Mask:"
  char gateway[32];     // "Gateway:"
  char server[32];      // host of "Server:"
  char server2[32];     // host of "Server2:"
  char dns1[32];        // "DNS1:"
  char dns2[32];        // "DNS2:"
  char website[129];    // "Website:"
  char mode[33];        // "Mode:"
  uint16_t serverPort;  // port of "Server:"
  uint16_t server2Port; // port of "Server2:"
  uint8_t useDns;       // "UseDNS:" (0 or 1)
  uint8_t autoIp;       // "AutoIP:" (0 or 1)
  uint8_t rebootMode;   // number written in the "Reboot:" headers of a settings request
  uint8_t isBroadcast;  // "IsBroadcast:" of a settings request; also selects broadcast sending
  uint16_t speed;       // "Speed:"; 0, 10 or 100
  uint16_t port;        // source UDP port of the reply
  char svcConfig[256];  // "SvcConfig:"
};

static_assert(sizeof(TerminalNetInfo) == 800);
static_assert(offsetof(TerminalNetInfo, ip) == 12);
static_assert(offsetof(TerminalNetInfo, website) == 368);
static_assert(offsetof(TerminalNetInfo, serverPort) == 530);
static_assert(offsetof(TerminalNetInfo, svcConfig) == 542);
#endif
