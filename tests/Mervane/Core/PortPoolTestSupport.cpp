/*
 * Helpers for the port pool tests: finding a run of consecutive ports that a UDP bind accepts at
 * the moment, and a fixture that destroys any pool around each test and collects the logger's
 * console lines under a mutex so tests can search them afterwards.
 */
#include "Mervane/Core/PortPoolTestSupport.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "runtime/Socket.h"

namespace {

bool PortIsFree(uint16_t port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // The address is zeroed, so this binds every local interface; the socket is closed at once, so
  // the port is only known to be free at this instant.
  bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return free;
}

}  // namespace

uint16_t FindFreePortRange(uint16_t count) {
  // Start somewhere that depends on the process, so parallel test binaries spread out.
  uint16_t base = static_cast<uint16_t>(20000 + (getpid() % 500) * 20);
  // With pid 1234 the search starts at 20000 + 234 * 20 = 24680 and steps by `count`, wrapping to
  // 20000 before a run would pass 32000.
  for (int attempt = 0; attempt < 500; attempt++, base += count) {
    if (base + count > 32000) base = 20000;
    bool allFree = true;
    for (uint16_t i = 0; i < count && allFree; i++) allFree = PortIsFree(base + i);
    if (allFree) return base;
  }
  ADD_FAILURE() << "no free port range";
  return 0;
}

void PortPoolTest::SetUp() {
  Socket::CreateEventThread();
  // The pool is destroyed in both SetUp and TearDown so no test sees one left by another.
  TLXPortGenerate::destroy();
  TLXLogger::instance()->setConsoleSink([this](std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
  });
}

void PortPoolTest::TearDown() {
  TLXPortGenerate::destroy();
  TLXLogger::instance()->setConsoleSink(nullptr);
}

std::vector<std::string> PortPoolTest::logLines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

int PortPoolTest::countLines(const std::string& text) {
  int n = 0;
  // A line containing `text` twice still counts once.
  for (const std::string& line : logLines()) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}
