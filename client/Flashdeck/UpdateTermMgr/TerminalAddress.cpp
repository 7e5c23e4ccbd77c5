/*
 * Converts typed dotted IPv4 text to a host-order address, refusing null, malformed text and
 * 0.0.0.0.
 */
#include "TerminalAddress.h"

#include <arpa/inet.h>

bool parseTerminalAddress(const char* text, uint32_t* hostOrder) {
  in_addr address{};
  if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) return false;
  if (address.s_addr == INADDR_ANY) return false;
  *hostOrder = ntohl(address.s_addr);
  return true;
}
