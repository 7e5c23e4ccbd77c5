#include "runtime/OSThread.h"

#include <chrono>
#include <system_error>

#include "runtime/OSAssert.h"

namespace {

thread_local OSThread* tCurrentThread = nullptr;

}  // namespace

OSThread::OSThread() = default;

OSThread::~OSThread() { RequestStopAndJoin(); }

void OSThread::Start() {
  OS_ASSERT(!thread_.joinable() && !joined_);
  if (thread_.joinable() || joined_) return;
  try {
    thread_ = std::thread([this] {
      tCurrentThread = this;
      Entry();
    });
  } catch (const std::system_error& e) {
    OS_ASSERTV(false, e.code().value());
  }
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

void OSThread::Sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
