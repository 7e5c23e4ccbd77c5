// What the update tool's non-window parts keep after terminals are gone: the core's
// update-terminal listener and sessions, the terminal manager with its models and the
// update-data service, on loopback. Prints resident memory and the allocator's figures
//  - at the start,
//  - after 256 terminals have logged in, pulled a 4 MiB package, got FINISH and left,
//  - after 1000 terminals have logged in, and after they have left.
// The terminals run in a child process, so that the figures are the product's alone.
// Run by hand: build/bench/bin/bench_update_memory
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "Mervane/Core/QXUpdateTermSession.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateTermMgr.h"
#include "BenchPackage.h"
#include "runtime/TestRuntime.h"
#include "support/SimFlashTerminal.h"
#include "support/SimUpdateTerminalFleet.h"

namespace {

using std::chrono::seconds;
constexpr size_t kPackageSize = 4 << 20;

std::atomic<int> gLogins{0};
std::atomic<int> gLogouts{0};

void onLogin(uint32_t, uint16_t) { gLogins++; }
void onLogout(uint32_t, uint16_t) { gLogouts++; }
void onProgress(uint32_t, uint16_t, uint32_t, uint32_t) {}

long residentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

void report(const char* when) {
  struct mallinfo2 info = mallinfo2();
  std::printf("%-44s RSS %7ld KB  heap in use %7zu KB  heap held %7zu KB  free in heap %7zu KB\n",
              when, residentKb(), info.uordblks / 1024, (info.arena + info.hblkhd) / 1024,
              info.fordblks / 1024);
  std::fflush(stdout);
}

bool waitFor(const std::atomic<int>& counter, int value) {
  return PollUntil([&] { return counter.load() >= value; }, std::chrono::seconds(120));
}

bool waitForNoSession() {
  return PollUntil([] { return QXUpdateTermSession::registry()->GetCount() == 0; },
                   std::chrono::seconds(120));
}

QXUpdateFileSource* loadPackage() {
  std::vector<uint8_t> firmware(kPackageSize);
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 131 + 7);
  return NewBenchSource(firmware);
}

// The terminals' side, in the child: reads one command a line from `in`, answers "ok" or
// "failed" on `out`.
class TerminalSide {
 public:
  TerminalSide(FILE* in, FILE* out) : in_(in), out_(out) {}

  int serve() {
    char line[128];
    while (std::fgets(line, sizeof(line), in_) != nullptr) {
      unsigned count = 0, firstId = 0, net = 0, listenPort = 0, dataPort = 0;
      bool ok = false;
      if (std::sscanf(line, "login %u %u %u %u", &count, &firstId, &net, &listenPort) == 4) {
        ok = logIn(count, firstId, net, static_cast<uint16_t>(listenPort));
      } else if (std::sscanf(line, "download %u", &dataPort) == 1) {
        ok = download(static_cast<uint16_t>(dataPort));
      } else if (std::strncmp(line, "leave", 5) == 0) {
        terminals_.clear();
        ok = true;
      }
      std::fprintf(out_, ok ? "ok\n" : "failed\n");
      std::fflush(out_);
    }
    return 0;
  }

 private:
  // Logs `count` terminals in from 127.<net>.x.y, ids from `firstId`.
  bool logIn(unsigned count, uint32_t firstId, uint32_t net, uint16_t port) {
    for (unsigned i = 0; i < count; i++) {
      uint32_t address = 0x7F000000 | net << 16 | (i + 1);
      auto terminal = std::make_unique<SimFlashTerminal>(firstId + i, "IP", "2.1", address);
      if (!terminal->connect(port, seconds(10)) || terminal->login() != "TLX/1.0 200 OK") {
        return false;
      }
      addresses_[terminal.get()] = address;
      terminals_.push_back(std::move(terminal));
    }
    return true;
  }

  // Every logged-in terminal pulls the package at once, then waits for its FINISH.
  bool download(uint16_t dataPort) {
    SimUpdateTerminalFleet fleet;
    for (auto& terminal : terminals_) {
      SimUpdateTerminal::Options options;
      options.keepFirmware = false;
      fleet.add(terminal->id(), addresses_[terminal.get()], options);
    }
    if (!fleet.run(kLoopback, dataPort, std::chrono::minutes(5))) {
      std::fprintf(stderr, "the download did not end\n");
      return false;
    }
    for (auto& terminal : terminals_) {
      if (terminal->waitForFinish(1) != 1) {
        std::fprintf(stderr, "terminal %u got no FINISH\n", terminal->id());
        return false;
      }
    }
    return true;
  }

  FILE* in_;
  FILE* out_;
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals_;
  std::map<const SimFlashTerminal*, uint32_t> addresses_;
};

// The product's side: sends a command to the terminals and waits for their answer.
class Terminals {
 public:
  Terminals(FILE* out, FILE* in) : out_(out), in_(in) {}
  void command(const std::string& text) {
    std::fprintf(out_, "%s\n", text.c_str());
    std::fflush(out_);
    char line[32];
    if (std::fgets(line, sizeof(line), in_) == nullptr || std::strncmp(line, "ok", 2) != 0) {
      std::fprintf(stderr, "terminals failed: %s\n", text.c_str());
      std::exit(1);
    }
  }

 private:
  FILE* out_;
  FILE* in_;
};

}  // namespace

int main() {
  int toChild[2], toParent[2];
  if (pipe(toChild) != 0 || pipe(toParent) != 0) return 1;
  // Forked before any thread starts.
  pid_t child = fork();
  if (child == 0) {
    close(toChild[1]);
    close(toParent[0]);
    return TerminalSide(fdopen(toChild[0], "r"), fdopen(toParent[1], "w")).serve();
  }
  close(toChild[0]);
  close(toParent[1]);
  Terminals terminals(fdopen(toChild[1], "w"), fdopen(toParent[0], "r"));

  StartTestRuntime(8);
  TLXLogger::instance()->setConsoleSink([](std::string_view) {});
  TLXMessageCenter::create();
  auto* listener = new QXUpdateTermListenSocket();
  if (listener->OpenAndListen(kLoopback, 0) != 0) return 1;
  listener->ArmEvent(kEventRead);
  const std::string listenPort = std::to_string(listener->GetLocalPortNumber());
  QXUpdateFileSource* source = loadPackage();
  if (QXClientMgr::create("IP", 0, source) != 0) return 1;
  QXClientMgr* manager = QXClientMgr::instance();
  manager->setCallbacks(&onLogin, &onLogout, &onProgress);
  const std::string dataPort = std::to_string(manager->servicePort());
  report("start, package loaded");

  terminals.command("login 256 1 2 " + listenPort);
  if (!waitFor(gLogins, 256)) return 1;
  terminals.command("download " + dataPort);
  report("256 terminals downloaded, still logged in");
  terminals.command("leave");
  if (!waitFor(gLogouts, 256) || !waitForNoSession()) return 1;
  report("256 terminals downloaded and left");

  terminals.command("login 1000 10001 3 " + listenPort);
  if (!waitFor(gLogins, 256 + 1000)) return 1;
  report("1000 terminals logged in");
  terminals.command("leave");
  if (!waitFor(gLogouts, 256 + 1000) || !waitForNoSession()) return 1;
  report("1000 terminals left");
  std::printf("models kept: %zu\n", manager->clientCount());

  fclose(stdin);
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  return 0;
}
