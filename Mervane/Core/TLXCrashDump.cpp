#include "Mervane/Core/TLXCrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/OSThread.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr char kPrefix[] = "DumpFile_";
constexpr char kSuffix[] = ".dmp";

char gPath[kCrashDumpPathSize] = {};

// Async-signal-safe writers.
void writeText(int fd, const char* text) {
  size_t length = std::strlen(text);
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void writeNumber(int fd, uint64_t value, unsigned base) {
  char digits[24];
  int i = sizeof(digits);
  digits[--i] = '\0';
  do {
    const unsigned digit = static_cast<unsigned>(value % base);
    digits[--i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    value /= base;
  } while (value != 0 && i > 0);
  if (base == 16) writeText(fd, "0x");
  writeText(fd, digits + i);
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void writeDump(int fd, int signal, const siginfo_t* info) {
  writeText(fd, "Crash dump\nsignal: ");
  writeText(fd, signalName(signal));
  writeText(fd, " (");
  writeNumber(fd, static_cast<uint64_t>(signal), 10);
  writeText(fd, ")\ncode: ");
  writeNumber(fd, info != nullptr ? static_cast<uint64_t>(info->si_code) : 0, 10);
  writeText(fd, "\naddress: ");
  writeNumber(fd, info != nullptr ? reinterpret_cast<uintptr_t>(info->si_addr) : 0, 16);
  writeText(fd, "\nprocess: ");
  writeNumber(fd, static_cast<uint64_t>(::getpid()), 10);
  writeText(fd, "\nthread: ");
  writeNumber(fd, static_cast<uint64_t>(::syscall(SYS_gettid)), 10);
  writeText(fd, "\nbacktrace:\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
}

}  // namespace

TLXCrashFilter installCrashDump(const char* name) {
  const char* text = name != nullptr ? name : "";
  const int room = static_cast<int>(kCrashDumpPathSize - sizeof(kPrefix) - sizeof(kSuffix) + 1);
  std::snprintf(gPath, sizeof(gPath), "%s%.*s%s", kPrefix, room, text, kSuffix);

  // The first backtrace loads the unwinder, which must not happen inside the handler.
  void* frame[1];
  ::backtrace(frame, 1);

  // A stack overflow leaves no room on the thread's own stack: the handler runs on the
  // alternate stack that this thread, and every thread the runtime starts, has.
  OSThread::InstallSignalStack();
  struct sigaction action {};
  action.sa_sigaction = &writeCrashDump;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGSEGV, &action, &previous);
  for (int signal : kFatalSignals) {
    if (signal != SIGSEGV) ::sigaction(signal, &action, nullptr);
  }
  if ((previous.sa_flags & SA_SIGINFO) == 0) return nullptr;
  return previous.sa_sigaction;
}

const char* crashDumpPath() { return gPath; }

void writeCrashDump(int signal, siginfo_t* info, void* /*context*/) {
  const int savedErrno = errno;
  // No check beyond the open: without a file there is simply no dump.
  const int fd = ::open(gPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    writeDump(fd, signal, info);
    ::close(fd);
  }
  errno = savedErrno;
  // SA_RESETHAND restored the default action: let the signal end the process.
  for (int other : kFatalSignals) ::signal(other, SIG_DFL);
  ::raise(signal);
}
