#pragma once

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Returns the kernel's count of datagrams dropped at the IPv4 UDP sockets bound to `port`
// (summed when several are), or -1 when there is none.
inline long UdpDropsAt(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // column titles
  char wanted[8];
  std::snprintf(wanted, sizeof(wanted), ":%04X", port);
  long sum = -1;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, field;
    fields >> slot >> local;
    if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
    while (fields >> field) {
    }
    sum = (sum < 0 ? 0 : sum) + std::stol(field);  // the last column
  }
  return sum;
}
