// The real flashdeck binary serving a fleet of simulated terminals, for the figure the
// update-data service reaches with the window, the bus and the terminal manager in the
// loop. Everything runs inside a network namespace this program makes (root, as CI is),
// so the tool's fixed ports (TCP 59000, UDP 59139, 3601) touch nothing else:
//  1. sets a password and seals a 4 MiB package with the build's package key;
//  2. starts flashdeck offscreen with --password-stdin --package --run --update-on-login;
//  3. N terminals on 127.2.x.y log in over TCP and get UPDATE, then pull the package
//     from 59139 all at once (stop-and-wait, 1024-byte chunks) and wait for FINISH;
//  4. the same fleet against the bare responder in the same namespace;
//  5. prints MB/s of both, their ratio, retries, kernel drops at 59139, and the tool's
//     resident memory before, after the download and after the terminals left.
//
// With "logins:N" in place of a fleet size, N terminals only log in and leave (no
// download), and the tool's memory is read before, with them logged in and after.
//
// MERVANE_BENCH_SERVER_CPUS=0-1 pins the tool and the bare responder to those cores and the
// terminals to the others.
//
//   build/bench/bin/bench_flashdeck_fleet [terminals | logins:N ...]   (default: 8 64 256)
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PackageCodec.h"
#include "RawUpdateResponder.h"
#include "RsaKey.h"
#include "ServerCpus.h"
#include "support/NetNamespace.h"
#include "support/SimFlashTerminal.h"
#include "support/SimUpdateTerminalFleet.h"
#include "support/UdpDrops.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr uint16_t kListenPort = 59000;
constexpr uint16_t kDataPort = 59139;
constexpr uint32_t kPackageSize = 4 << 20;
constexpr char kPassword[] = "fleet-bench-pass";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_flashdeck_fleet: %s\n", why.c_str());
  std::exit(1);
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Seals a firmware of kPackageSize bytes with the private half of the build's key.
void writePackage(const std::string& path) {
  std::vector<uint8_t> der = readFile(FLASHDECK_PRIVATE_KEY);
  RsaKey key = RsaKey::fromPrivateDer(der.data(), der.size());
  if (key.isNull()) fail(std::string("no private key at ") + FLASHDECK_PRIVATE_KEY);
  std::string firmware = path + ".firmware";
  {
    std::ofstream out(firmware, std::ios::binary);
    for (uint32_t i = 0; i < kPackageSize; i++) out.put(static_cast<char>(i * 131 + 7));
  }
  UpdatePackageHeader header;
  std::string("IP").copy(header.terminalType, UpdatePackageHeader::kTextSize);
  std::string("V9.9").copy(header.version, UpdatePackageHeader::kTextSize);
  PackageCodec codec(key.get());
  if (!codec.encryptFileToFile(&header, firmware, path)) fail("cannot seal the package");
  std::filesystem::remove(firmware);
}

// The tool as a child process, offscreen, its standard input fed from `input`.
class Tool {
 public:
  Tool(const std::vector<std::string>& arguments, const std::string& input,
       const std::string& logPath) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) fail("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
      const ServerCpus& cpus = ServerCpus::get();
      if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.server), &cpus.server);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      std::vector<char*> argv{const_cast<char*>(FLASHDECK_BINARY)};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      execv(FLASHDECK_BINARY, argv.data());
      _exit(127);
    }
    close(in[0]);
    (void)!write(in[1], input.data(), input.size());
    close(in[1]);
  }
  ~Tool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Waits for the exit; returns its code, or -1.
  int wait() {
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  long residentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Returns the number of TCP connections on local port 59000 (the namespace holds only the
// tool's), listeners aside.
int connectionsAt59000() {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() >= 5 && local.substr(local.size() - 5) == ":E678" && state != "0A") count++;
  }
  return count;
}

// A session closes its socket as it ends: waits until the tool has closed them all.
bool waitForNoConnection() {
  const auto giveUp = Clock::now() + seconds(60);
  while (connectionsAt59000() != 0) {
    if (Clock::now() > giveUp) return false;
    usleep(10000);
  }
  return true;
}

uint32_t terminalAddress(int i) { return 0x7F020000 + 1 + static_cast<uint32_t>(i); }

struct Pull {
  double megabytesPerSecond = 0;
  uint64_t retries = 0;
};

// One download of the whole package by `count` terminals at once from `port`.
Pull pull(int count, uint32_t firstId, uint16_t port) {
  SimUpdateTerminalFleet fleet;
  for (int i = 0; i < count; i++) {
    SimUpdateTerminal::Options options;
    options.keepFirmware = false;
    fleet.add(firstId + i, terminalAddress(i), options);
  }
  auto start = Clock::now();
  if (!fleet.run(kLoopback, port, std::chrono::minutes(10))) fail("the download did not end");
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  uint64_t bytes = 0;
  for (const auto& terminal : fleet.terminals()) bytes += terminal->bytesReceived();
  return {static_cast<double>(bytes) / 1e6 / elapsed, fleet.retries()};
}

void runFleet(int count, uint32_t firstId, const std::string& dir) {
  const std::string settings = dir + "/flashdeck.ini";
  const std::string package = dir + "/package.bin";
  Tool tool({"--settings", settings, "--password-stdin", "--package", package, "--run",
             "--update-on-login"},
            std::string(kPassword) + "\n", dir + "/flashdeck.log");
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
  for (int i = 0; i < count; i++) {
    auto terminal = std::make_unique<SimFlashTerminal>(firstId + i, "IP", "1.0", terminalAddress(i));
    if (!terminal->connect(kListenPort, seconds(i == 0 ? 90 : 10))) fail("no listener on 59000");
    if (terminal->login() != "TLX/1.0 200 OK") fail("login not answered");
    terminals.push_back(std::move(terminal));
  }
  for (auto& terminal : terminals) {
    SimTlxMessage update;
    if (!terminal->receiveRequest(&update) || update.startLine != "UPDATE TLX/1.0") {
      fail("no UPDATE");
    }
  }
  const long rssBefore = tool.residentKb();
  const long droppedBefore = UdpDropsAt(kDataPort);
  Pull service = pull(count, firstId, kDataPort);
  const long drops = UdpDropsAt(kDataPort) - droppedBefore;
  for (auto& terminal : terminals) {
    if (terminal->waitForFinish(1, 60000) != 1) fail("no FINISH");
  }
  const long rssAfterDownload = tool.residentKb();
  terminals.clear();
  if (!waitForNoConnection()) fail("the tool kept connections of terminals that left");
  const long rssAfterLeaving = tool.residentKb();

  Pull raw;
  {
    const ServerCpus& cpus = ServerCpus::get();
    if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.server), &cpus.server);
    RawUpdateResponder responder(kPackageSize);  // its thread keeps the server cores
    if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.fleet), &cpus.fleet);
    raw = pull(count, firstId, responder.port());
  }
  std::printf("%9d  %14.1f  %8.1f  %6.2fx  %12llu  %10ld  %9ld  %9ld  %9ld\n", count,
              service.megabytesPerSecond, raw.megabytesPerSecond,
              service.megabytesPerSecond / raw.megabytesPerSecond,
              static_cast<unsigned long long>(service.retries), drops, rssBefore,
              rssAfterDownload, rssAfterLeaving);
  std::fflush(stdout);
}

// Logs `count` terminals in (each gets UPDATE) and out again, reading the tool's memory.
void runLogins(int count, uint32_t firstId, const std::string& dir) {
  Tool tool({"--settings", dir + "/flashdeck.ini", "--password-stdin", "--package",
             dir + "/package.bin", "--run", "--update-on-login"},
            std::string(kPassword) + "\n", dir + "/flashdeck.log");
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals;
  long rssBefore = 0;
  for (int i = 0; i < count; i++) {
    auto terminal = std::make_unique<SimFlashTerminal>(firstId + i, "IP", "1.0",
                                                       0x7F030000 + 1 + static_cast<uint32_t>(i));
    if (!terminal->connect(kListenPort, seconds(i == 0 ? 90 : 10))) fail("no listener on 59000");
    if (i == 0) rssBefore = tool.residentKb();
    if (terminal->login() != "TLX/1.0 200 OK") fail("login not answered");
    terminals.push_back(std::move(terminal));
  }
  for (auto& terminal : terminals) {
    SimTlxMessage update;
    if (!terminal->receiveRequest(&update)) fail("no UPDATE");
  }
  const long rssLoggedIn = tool.residentKb();
  terminals.clear();
  if (!waitForNoConnection()) fail("the tool kept connections of terminals that left");
  const long rssAfterLeaving = tool.residentKb();
  std::printf("%5d logins: RSS KB before %ld, logged in %ld (%+.1f KB per terminal), after "
              "they left %ld (%+.1f KB per terminal kept)\n",
              count, rssBefore, rssLoggedIn,
              static_cast<double>(rssLoggedIn - rssBefore) / count, rssAfterLeaving,
              static_cast<double>(rssAfterLeaving - rssBefore) / count);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> runs(argv + 1, argv + argc);
  if (runs.empty()) runs = {"8", "64", "256"};

  const ServerCpus& cpus = ServerCpus::get();
  if (cpus.pinned) sched_setaffinity(0, sizeof(cpus.fleet), &cpus.fleet);
  if (!EnterOwnNetNamespace()) {
    fail(std::string("needs a network namespace of its own (run as root): ") +
         std::strerror(errno));
  }
  char pattern[] = "/tmp/mervane-fleet-XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("no temporary directory");
  const std::string dir = pattern;
  {
    Tool setPassword({"--settings", dir + "/flashdeck.ini", "--set-password"},
                     std::string(kPassword) + "\n" + kPassword + "\n", dir + "/set-password.log");
    if (setPassword.wait() != 0) fail("cannot set the password");
  }
  writePackage(dir + "/package.bin");

  std::printf("terminals  flashdeck MB/s  raw MB/s   ratio  retries(svc)  drops@59139"
              "  RSS KB: before  after dl  after left\n");
  uint32_t firstId = 1;
  for (const std::string& run : runs) {
    const bool loginsOnly = run.rfind("logins:", 0) == 0;
    const int count = std::atoi(run.c_str() + (loginsOnly ? 7 : 0));
    if (count <= 0 || count > 60000) fail("not a fleet size: " + run);
    if (loginsOnly) {
      runLogins(count, firstId, dir);
    } else {
      runFleet(count, firstId, dir);
    }
    firstId += static_cast<uint32_t>(count);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
