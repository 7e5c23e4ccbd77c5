// How soon FINISH follows a terminal's last chunk in Flashdeck-talk, whose message bus hands
// on one record every 10 ms. The real flashdeck-talk binary runs in a network namespace
// that this program makes (run as root, as CI is), so its fixed ports touch nothing else.
// For each cell, a fresh tool serves a package of the cell's size to the cell's number of
// simulated terminals at once (stop-and-wait, 1 KiB chunks, the tool's own 60-s session
// time-out); once the first has its package, one more terminal logs in. Prints how many got
// FINISH and their package byte-exact, the nearest-rank p50/p99/max from last chunk to
// FINISH, and the late terminal's time from login to UPDATE. A terminal waits at most 75 s
// for FINISH: after 60 s of silence its session is gone and none can come.
//
//   build/bench/bin/bench_talk_finish [SIZExTERMINALS ...]   SIZE in bytes, or with K or M
//   (default: 1Mx1 1Mx8 1Mx32 8Mx1 8Mx8 8Mx32 16Mx1 16Mx8 16Mx32)
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client/Flashdeck/FlashdeckProcess.h"
#include "client/Flashdeck/SealedPackage.h"
#include "client/Flashdeck/TalkFinishFleet.h"
#include "support/NetNamespace.h"

namespace {

using std::chrono::seconds;

constexpr char kPassword[] = "finish-bench-pass";
constexpr auto kFinishWait = seconds(75);
constexpr auto kLateUpdateWait = seconds(75);
constexpr auto kSetPasswordLimit = seconds(60);

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_talk_finish: %s\n", why.c_str());
  std::exit(1);
}

struct Cell {
  uint32_t size = 0;
  int terminals = 0;
};

// "16Mx32" -> 16 MiB for 32 terminals.
Cell parseCell(const std::string& text) {
  Cell cell;
  char* end = nullptr;
  unsigned long long size = std::strtoull(text.c_str(), &end, 10);
  if (*end == 'K') size <<= 10, ++end;
  if (*end == 'M') size <<= 20, ++end;
  if (*end != 'x' || size > UINT32_MAX) fail("not a cell: " + text);
  cell.size = static_cast<uint32_t>(size);
  cell.terminals = std::atoi(end + 1);
  if (cell.terminals <= 0 || cell.terminals > 200) fail("not a cell: " + text);
  return cell;
}

std::vector<uint8_t> firmwareOf(uint32_t size) {
  std::vector<uint8_t> firmware(size);
  for (uint32_t i = 0; i < size; i++) firmware[i] = static_cast<uint8_t>(i * 131 + 7 + (i >> 16));
  return firmware;
}

void runCell(const Cell& cell, const std::string& dir) {
  TalkFinishFleetOptions options;
  options.settings = dir + "/flashdeck-talk.ini";
  options.password = kPassword;
  options.package = dir + "/package.bin";
  options.payload = firmwareOf(cell.size);
  options.terminals = cell.terminals;
  options.finishWait = kFinishWait;
  options.lateUpdateWait = kLateUpdateWait;
  if (!writeSealedPackage(options.package, options.payload, "ip", FLASHDECK_PRIVATE_KEY)) {
    fail(std::string("cannot seal a package with ") + FLASHDECK_PRIVATE_KEY);
  }
  TalkFinishFleetResult result = RunTalkFinishFleet(options);
  if (!result.failure.empty()) fail(result.failure);
  char late[32] = "none in 75 s";
  if (result.lateUpdateSeconds >= 0) std::snprintf(late, sizeof late, "%.2f", result.lateUpdateSeconds);
  char lags[64] = "      -        -        -";
  if (!result.finishLagSeconds.empty()) {
    std::snprintf(lags, sizeof lags, "%7.2f  %7.2f  %7.2f", Percentile(result.finishLagSeconds, 50),
                  Percentile(result.finishLagSeconds, 99), Percentile(result.finishLagSeconds, 100));
  }
  std::printf("%10u  %9d  %3d/%-3d  %3d/%-3d  %8.2f  %s  %s\n", cell.size, cell.terminals,
              result.finished, cell.terminals, result.exact, cell.terminals,
              result.longestPullSeconds, lags, late);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> cells(argv + 1, argv + argc);
  if (cells.empty()) {
    cells = {"1Mx1", "1Mx8", "1Mx32", "8Mx1", "8Mx8", "8Mx32", "16Mx1", "16Mx8", "16Mx32"};
  }
  if (!EnterOwnNetNamespace()) {
    fail(std::string("needs a network namespace of its own (run as root): ") +
         std::strerror(errno));
  }
  char pattern[] = "/tmp/mervane-talk-finish-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("no temporary directory");
  const std::string dir = pattern;
  {
    FlashdeckProcess setPassword;
    if (!setPassword.start({"--settings", dir + "/flashdeck-talk.ini", "--set-password"},
                           std::string(kPassword) + "\n" + kPassword + "\n") ||
        setPassword.wait(kSetPasswordLimit) != 0) {
      fail("cannot set the password");
    }
  }
  std::printf("   payload  terminals  FINISH   exact    pull s  lag p50  lag p99  lag max"
              "  late login -> UPDATE s\n");
  for (const std::string& text : cells) runCell(parseCell(text), dir);
  std::filesystem::remove_all(dir);
  return 0;
}
