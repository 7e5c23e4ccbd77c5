// A fleet of simulated terminals updated at once by the real flashdeck-talk binary with its
// fixed ports (TCP 59000, UDP 59139), in the caller's network namespace: every terminal
// logs in, gets UPDATE, pulls the whole package stop-and-wait and waits for FINISH. Once
// the first of them has its package, one more terminal logs in while the others still pull
// or wait, and the time until its UPDATE is taken. Shared by the end-to-end test and the
// bench of FINISH times; one thread drives it, one thread per terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The tool's fixed ports and the fleet's first terminal address (127.0.0.2, one per terminal).
constexpr uint16_t kTalkListenPort = 59000;
constexpr uint16_t kTalkDataPort = 59139;
constexpr uint32_t kTalkFirstTerminalAddress = 0x7F000002;

struct TalkFinishFleetOptions {
  std::string settings;  // a settings file holding the password's hash
  std::string password;
  std::string package;            // sealed for type "ip"
  std::vector<uint8_t> payload;   // what the package carries
  int terminals = 1;
  // How long a terminal waits for FINISH after its last chunk, and the late terminal for
  // its UPDATE after its login.
  std::chrono::milliseconds finishWait{std::chrono::seconds(30)};
  std::chrono::milliseconds lateUpdateWait{std::chrono::seconds(30)};
};

struct TalkFinishFleetResult {
  std::string failure;  // why the run could not be made ("" when it could)
  int finished = 0;     // terminals that got FINISH
  int exact = 0;        // terminals whose pulled firmware equals the payload
  double longestPullSeconds = 0;
  // From each terminal's last chunk to its FINISH, for those that got one.
  std::vector<double> finishLagSeconds;
  // From the late terminal's login to its UPDATE; negative when none came in time.
  double lateUpdateSeconds = -1;
  std::string problems;  // one line per terminal that did not get through
};

// Runs the fleet against a flashdeck-talk started with --run --update-on-login.
TalkFinishFleetResult RunTalkFinishFleet(const TalkFinishFleetOptions& options);

// The nearest-rank percentile `p` (0-100) of `values`; 0 for none.
double Percentile(std::vector<double> values, double p);
