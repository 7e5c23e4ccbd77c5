// What the terminal-control benches share: the product's listener started once on loopback,
// the practical limit's listening socket, the descriptor limit raised to fit a fleet, and
// percentiles of the measured times.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXTermCtrlListenerSocket.h"
#include "Mervane/Core/TLXCtrlInterface.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TestRuntime.h"

// Starts the runtime, the bus (with `onRecord` on kind 0), the record builder and the
// terminal-control service on 127.0.0.1; returns the listener's port. Call once per process.
inline uint16_t StartTermCtrlProduct(TLXMsgHandler onRecord) {
  StartTestRuntime(8);
  TLXLogger::instance()->setConsoleSink([](std::string_view) {});
  TLXMessageCenter::create();
  QXMsgNotify::create();
  TLXSubscription* subscription = nullptr;
  TLXMessageCenter::instance()->subscribe(0, onRecord, nullptr, &subscription);
  QXCtrlFamily& family = QXTermCtrlListenerSocket::family();
  family.setBindAddress(0x7F000001);
  if (tlx_startTermCtrlService(0) != 0) std::abort();
  return family.listenerPort();
}

// Raises the descriptor limit to fit a fleet and its sessions; false when it cannot.
inline bool fitDescriptors(int terminals) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  const rlim_t need = 2 * static_cast<rlim_t>(terminals) + 256;
  if (limit.rlim_cur >= need) return true;
  limit.rlim_cur = std::min(limit.rlim_max, need);
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur >= need;
}

// The `p` quantile (0..1) of `values`; 0 when there are none.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// A non-blocking TCP listener on an ephemeral 127.0.0.1 port (backlog 4096); the port goes
// to `port`.
inline int ListenOnLoopback(uint16_t* port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(0x7F000001);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(fd, 4096);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}
