#pragma once

#include <cstdint>
#include <functional>

#include "QXUpdateBootControl.h"
#include "QXUpdateSession.h"

class FlashdeckDialogs;
class QXSchedule;
class QXUpdateFileSource;

// What the main window talks to. The defaults are the tool's own; tests put loopback
// addresses, ephemeral ports and scripted dialogs in their place.
struct FlashdeckOptions {
  uint32_t listenAddress = 0;  // host order; 0: any local address
  uint16_t listenPort = 59000;       // update-terminal listener, TCP
  uint16_t dataPort = QXUpdateSession::kDefaultPort;               // update-data service, UDP
  uint16_t bootLocalPort = QXUpdateBootControl::kLocalPort;        // boot control's own UDP port
  uint16_t bootTerminalPort = QXUpdateBootControl::kTerminalPort;  // terminals' frame port
  const char* initialTerminalIp = "192.168.1.99";

  // Starts the system ping (address, count); null: a PingWindow.
  std::function<int(const char* address, int count)> ping;
  // Milliseconds of a monotonic clock for pacing repaints; null: the steady clock.
  std::function<int64_t()> clock;
  FlashdeckDialogs* dialogs = nullptr;  // null: Qt's file dialog and message boxes
  QXUpdateFileSource* source = nullptr;  // null: the process's package source
  QXSchedule* schedule = nullptr;        // null: the process's scheduler

  // Test drive for runs without an operator: press each new row's update button as soon
  // as its terminal logs in.
  bool updateOnLogin = false;
};
