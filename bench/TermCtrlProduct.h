// What the terminal-control benches share: the product's listener started once on loopback,
// the descriptor limit raised to fit a fleet, and percentiles of the measured times.
#pragma once

#include <sys/resource.h>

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
