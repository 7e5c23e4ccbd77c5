/*
 * Drives one flashdeck-talk process started with --update-on-login and a set of simulated
 * terminals, each on its own std::async thread, and folds their outcomes into a
 * TalkFinishFleetResult. Each terminal thread connects, logs in, waits for UPDATE, pulls the
 * package over the data port, compares it with the payload and waits for FINISH, timing the pull
 * and the lag after its last chunk. A FirstPull shared by all threads releases one extra late
 * terminal once any terminal has its package. The driving thread also releases it after collecting
 * every terminal, so the late thread need not wait out kPullLimit. Percentile picks a nearest-rank
 * value from the lag samples.
 */
#include "client/Flashdeck/TalkFinishFleet.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>

#include "client/Flashdeck/FlashdeckProcess.h"
#include "support/SimFlashTerminal.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr uint32_t kFirstTerminalId = 100;
constexpr auto kToolStart = seconds(90);   // the first connection waits for the listener
constexpr auto kPullLimit = std::chrono::minutes(10);
constexpr int kUpdateWaitMs = 60000;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct TerminalRun {
  std::string failure;  // "" when it got FINISH
  bool exact = false;
  double pullSeconds = 0;
  double finishLagSeconds = 0;
};

// Fires once, when the first terminal has its package.
class FirstPull {
 public:
  // call_once lets every terminal thread and RunTalkFinishFleet call this any number of times; a
  // second set_value on the same promise would throw std::future_error.
  void reached() { std::call_once(once_, [this] { promise_.set_value(); }); }
  bool waitFor(std::chrono::milliseconds limit) {
    return future_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::once_flag once_;
  std::promise<void> promise_;
  // promise_ is declared before future_, so it is already constructed when this initializer takes
  // its future.
  std::shared_future<void> future_ = promise_.get_future().share();
};

bool logInAndGetUpdate(SimFlashTerminal* terminal, std::string* failure) {
  if (!terminal->connect(kTalkListenPort, kToolStart)) {
    *failure = "no listener on 59000";
  } else if (terminal->login() != "TLX/1.0 200 OK") {
    *failure = "login not answered";
  } else {
    SimTlxMessage update;
    if (terminal->receiveRequest(&update, kUpdateWaitMs) && update.startLine == "UPDATE TLX/1.0") {
      return true;
    }
    *failure = "no UPDATE";
  }
  return false;
}

TerminalRun runTerminal(uint32_t index, const TalkFinishFleetOptions& options,
                           FirstPull* firstPull) {
  TerminalRun run;
  SimFlashTerminal terminal(kFirstTerminalId + index, "IP", "1.0", kTalkFirstTerminalAddress + index);
  // Any failure returns at once with the timings still 0 and exact false, so RunTalkFinishFleet's
  // maximum and finish count are not raised by it.
  if (!logInAndGetUpdate(&terminal, &run.failure)) return run;
  const auto begin = Clock::now();
  if (!terminal.pull(kTalkDataPort, kPullLimit)) {
    run.failure = "the package was not pulled from 59139";
    return run;
  }
  const auto lastChunk = Clock::now();
  // Released before the FINISH wait, so the late terminal logs in while this and other terminals
  // may still be waiting for FINISH.
  firstPull->reached();
  run.pullSeconds = secondsBetween(begin, lastChunk);
  // A mismatch only lowers result.exact; the run still goes on to FINISH and can count as
  // finished.
  run.exact = terminal.firmware() == options.payload;
  // waitForFinish reports how many FINISH messages came within the limit; a finishWait of 30 s is
  // passed as 30000 ms.
  if (terminal.waitForFinish(1, static_cast<int>(options.finishWait.count())) != 1) {
    run.failure = "no FINISH";
    return run;
  }
  run.finishLagSeconds = secondsBetween(lastChunk, Clock::now());
  return run;
}

// The terminal that logs in while the fleet pulls. Returns login-to-UPDATE seconds, or -1.
double lateLogin(uint32_t index, const TalkFinishFleetOptions& options, FirstPull* firstPull) {
  // Returns -1 without logging in only if no terminal pulled its package and the driver did not
  // release FirstPull within kPullLimit.
  if (!firstPull->waitFor(kPullLimit)) return -1;
  SimFlashTerminal terminal(kFirstTerminalId + index, "IP", "1.0", kTalkFirstTerminalAddress + index);
  if (!terminal.connect(kTalkListenPort) || terminal.login() != "TLX/1.0 200 OK") return -1;
  const auto loggedIn = Clock::now();
  SimTlxMessage update;
  if (!terminal.receiveRequest(&update, static_cast<int>(options.lateUpdateWait.count())) ||
      update.startLine != "UPDATE TLX/1.0") {
    return -1;
  }
  return secondsBetween(loggedIn, Clock::now());
}

}  // namespace

TalkFinishFleetResult RunTalkFinishFleet(const TalkFinishFleetOptions& options) {
  TalkFinishFleetResult result;
  FlashdeckProcess tool;
  if (!tool.start({"--settings", options.settings, "--password-stdin", "--package",
                   options.package, "--run", "--update-on-login"},
                  options.password + "\n")) {
    result.failure = "cannot start flashdeck-talk";
    return result;
  }
  FirstPull firstPull;
  std::vector<std::future<TerminalRun>> runs;
  for (int i = 0; i < options.terminals; i++) {
    // Terminal i gets id 100 + i and address kTalkFirstTerminalAddress + i; the late terminal
    // takes the next index, options.terminals, so neither its id nor its address clashes with the
    // fleet's.
    runs.push_back(std::async(std::launch::async, runTerminal, static_cast<uint32_t>(i),
                              std::cref(options), &firstPull));
  }
  auto late = std::async(std::launch::async, lateLogin,
                         static_cast<uint32_t>(options.terminals), std::cref(options), &firstPull);
  for (int i = 0; i < options.terminals; i++) {
    // get() in index order blocks on each terminal in turn, so problem lines come out sorted by
    // id.
    TerminalRun run = runs[i].get();
    if (run.exact) result.exact++;
    result.longestPullSeconds = std::max(result.longestPullSeconds, run.pullSeconds);
    if (run.failure.empty()) {
      result.finished++;
      result.finishLagSeconds.push_back(run.finishLagSeconds);
    } else {
      result.problems += "terminal " + std::to_string(kFirstTerminalId + i) + ": " + run.failure + "\n";
    }
  }
  firstPull.reached();  // when no terminal got its package, the late one goes now
  result.lateUpdateSeconds = late.get();
  // Killed only after the late terminal is collected, so its UPDATE wait always runs against a
  // live tool.
  tool.kill();
  // stderr is added only when not one terminal finished and the late one got no UPDATE, the case
  // where the tool itself is the likely cause.
  if (result.finished == 0 && result.lateUpdateSeconds < 0) {
    result.problems += "stderr: " + tool.standardError();
  }
  return result;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With 10 values and p = 95, ceil(9.5) = 10 picks index 9, the largest; p = 0 gives rank 0,
  // clamped to 1, the smallest; p above 100 clamps to the largest.
  const auto rank = static_cast<size_t>(std::ceil(p / 100 * static_cast<double>(values.size())));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}
