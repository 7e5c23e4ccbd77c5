/*
 * Runs each OSThread body on a std::thread whose lambda first installs a per-thread alternate
 * signal stack and records the object in a thread_local slot, then calls Entry. The signal stack
 * lives in a thread_local object, so its destructor disables and unmaps the stack when the thread
 * ends. joined_ keeps Join to a single call, and the destructor's RequestStopAndJoin respects it.
 */
#include "runtime/OSThread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <system_error>

#include "runtime/OSAssert.h"

namespace {

thread_local OSThread* tCurrentThread = nullptr;

// Room for a handler that formats a dump and walks the overflowed stack.
constexpr size_t kSignalStackSize = 128 * 1024;

// The calling thread's alternate signal stack; switched off and unmapped at thread exit.
class SignalStack {
 public:
  SignalStack() = default;
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;
  ~SignalStack() {
    if (memory_ == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // The stack is switched off before unmapping, so the kernel never keeps a signal stack on
    // freed memory.
    sigaltstack(&off, nullptr);
    munmap(memory_, size_);
  }

  void Install() {
    stack_t current{};
    // An enabled stack already set on this thread is kept, not replaced.
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    // Four times the system minimum, but never below 128 KiB. With a minimum of 2048 bytes that
    // gives 8192, so 131072 bytes are mapped.
    size_ = std::max<size_t>(kSignalStackSize, minimum > 0 ? 4 * static_cast<size_t>(minimum) : 0);
    void* memory = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = size_;
    if (sigaltstack(&stack, nullptr) != 0) {
      munmap(memory, size_);
      return;
    }
    memory_ = memory;
  }

 private:
  void* memory_ = nullptr;
  size_t size_ = 0;
};

thread_local SignalStack tSignalStack;

}  // namespace

OSThread::OSThread() = default;

OSThread::~OSThread() { RequestStopAndJoin(); }

OS_Error OSThread::Start() {
  OS_ASSERT(!thread_.joinable() && !joined_);
  if (thread_.joinable() || joined_) return kOSRequestFailed;
  try {
    // The body sets Current() on the new thread itself, because the slot is thread_local.
    thread_ = std::thread([this] {
      InstallSignalStack();
      tCurrentThread = this;
      Entry();
    });
  } catch (const std::system_error& e) {
    // A process or memory limit, not a fault of the runtime: the caller decides.
    return OSErrorFromErrno(e.code().value());
  }
  return kOSNoErr;
}

void OSThread::Join() {
  OS_ASSERT(!joined_);
  if (joined_) return;
  joined_ = true;
  if (thread_.joinable()) thread_.join();
}

void OSThread::RequestStopAndJoin() {
  RequestStop();
  if (!joined_) Join();
}

OSThread* OSThread::Current() { return tCurrentThread; }

void OSThread::InitializeThreadLocal() {}

void OSThread::InstallSignalStack() { tSignalStack.Install(); }

void OSThread::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
