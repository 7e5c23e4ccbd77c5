// How late FINISH comes in Flashdeck-talk: its bus delivers one record every 10 ms, and the
// update-data service posts a record per request, so with several terminals pulling at
// once their records queue up. 8 terminals on loopback each pull a 1 MiB package through
// the talk build's listener, terminal manager and update-data service; prints, for each,
// the time from its last chunk (the end of its pull) to its FINISH.
// Run by hand: build/bench/bin/bench_talk_finish
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "BenchPackage.h"
#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateTermMgr.h"
#include "UpdateTermAccess.h"
#include "runtime/EventBackend.h"
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"
#include "support/SimFlashTerminal.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTerminals = 8;
constexpr size_t kPackageSize = 1 << 20;
constexpr int64_t kSessionTimeoutMs = 600000;

// Every terminal that logs in is told to update at once, as the tool's run without an
// operator does.
void onLogin(uint32_t id, uint16_t) { startTermUpdate(id, "IP", ""); }
void onLogout(uint32_t, uint16_t) {}
void onProgress(uint32_t, uint16_t, uint32_t, uint32_t) {}

struct Result {
  bool ok = false;
  const char* failure = "";
  double pullSeconds = 0;
  double finishAfterLastChunkSeconds = 0;
};

Result runTerminal(int index, uint16_t listenPort, uint16_t dataPort) {
  Result result;
  SimFlashTerminal terminal(100 + index, "IP", "1.0", kLoopback + 1 + index);
  SimTlxMessage update;
  result.failure = "no login";
  if (!terminal.connect(listenPort) || terminal.login() != "TLX/1.0 200 OK") return result;
  result.failure = "no UPDATE";
  if (!terminal.receiveRequest(&update)) return result;
  auto begin = Clock::now();
  result.failure = "pull not done";
  if (!terminal.pull(dataPort, std::chrono::minutes(5))) return result;
  auto lastChunk = Clock::now();
  result.failure = "no FINISH";
  if (terminal.waitForFinish(1, 30 * 60 * 1000) != 1) return result;
  auto finish = Clock::now();
  result.ok = true;
  result.pullSeconds = std::chrono::duration<double>(lastChunk - begin).count();
  result.finishAfterLastChunkSeconds = std::chrono::duration<double>(finish - lastChunk).count();
  return result;
}

}  // namespace

int main() {
  StartTestRuntime(5);
  TLXLogger::instance()->setConsoleSink([](std::string_view) {});
  TLXMessageCenter::create();
  // The terminals are silent on TCP while they pull and while their records queue: a long
  // session timeout keeps their sessions until FINISH comes.
  auto* listener = new QXUpdateTermListenSocket(kSessionTimeoutMs);
  if (listener->OpenAndListen(kLoopback, 0) != 0) return 1;
  std::vector<uint8_t> firmware(kPackageSize);
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 131 + 7);
  QXUpdateFileSource* source = NewBenchSource(firmware);
  if (QXClientMgr::create("IP", 0, source) != 0) return 1;
  QXClientMgr* manager = QXClientMgr::instance();
  manager->setCallbacks(&onLogin, &onLogout, &onProgress);
  listener->ArmEvent(kEventRead);
  const uint16_t listenPort = listener->GetLocalPortNumber();
  const uint16_t dataPort = manager->servicePort();

  std::vector<std::future<Result>> runs;
  for (int i = 0; i < kTerminals; i++) {
    runs.push_back(std::async(std::launch::async, runTerminal, i, listenPort, dataPort));
  }
  double worst = 0;
  for (int i = 0; i < kTerminals; i++) {
    Result result = runs[i].get();
    if (!result.ok) {
      std::printf("terminal %d: %s\n", i, result.failure);
      return 1;
    }
    std::printf("terminal %d: pull %.2f s, FINISH %.2f s after its last chunk\n", i,
                result.pullSeconds, result.finishAfterLastChunkSeconds);
    worst = std::max(worst, result.finishAfterLastChunkSeconds);
  }
  std::printf("%d terminals x 1 MiB: FINISH at most %.2f s after the last chunk\n", kTerminals, worst);
  std::fflush(stdout);
  // The runtime's threads keep running; end without tearing them down.
  std::_Exit(0);
}
