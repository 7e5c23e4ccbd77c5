#pragma once

#include <cstdint>

// Reads a dotted IPv4 address typed for one terminal. Returns false for a null text, a text
// that inet_pton rejects, and 0.0.0.0; else stores the address in host byte order.
bool parseTerminalAddress(const char* text, uint32_t* hostOrder);
