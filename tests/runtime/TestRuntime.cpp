/*
 * Implements the test helpers. StartTestRuntime brings the runtime up once per process under
 * std::call_once. PollUntil polls a condition, sleeping 1 ms between checks, until a deadline.
 * KillAndWait combines a Kill signal with waiting for the task's deleted flag. ReadCounter owns a
 * TestTask that counts Read events and kills it on destruction.
 */
#include "runtime/TestRuntime.h"

#include <mutex>
#include <thread>
#include <vector>

#include "runtime/IdleTask.h"
#include "runtime/OS.h"
#include "runtime/OSThread.h"
#include "runtime/Socket.h"
#include "runtime/SocketUtils.h"
#include "runtime/TaskThreadGroup.h"
#include "runtime/TimeoutTask.h"

namespace {

// Passed to LoadLocalAddresses as its address source, so the table holds a single entry.
std::vector<uint32_t> LoopbackOnly() { return {0x7F000001}; }

}  // namespace

void StartTestRuntime(uint32_t threads) {
  static std::once_flag once;
  // Later calls do nothing, even with a different count; the first caller's threads value is the
  // one used.
  std::call_once(once, [threads] {
    OS::InitializeClock();
    OSThread::InitializeThreadLocal();
    Socket::CreateEventThread();
    SocketUtils::LoadLocalAddresses(false, &LoopbackOnly);
    TaskThreadGroup::AddTaskThreads(threads);
    IdleTask::StartIdleTimerThread();
    TimeoutTask::StartChecker();
    Socket::StartEventThread();
  });
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // done is tested before the deadline, so it is checked at least once even when limit is zero.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool KillAndWait(Task* task, std::atomic<bool>& deleted) {
  task->Signal(TaskEvent::Kill);
  return PollUntil([&] { return deleted.load(); });
}

// reads_ and deleted_ are declared before task_, so both exist before the task is built and can
// first be signalled.
ReadCounter::ReadCounter()
    : task_(new TestTask(
          [this](TestTask&, uint32_t events) -> int64_t {
            if ((events & TaskEvent::Read) != 0) reads_++;
            return 0;
          },
          &deleted_)) {}

// The task's body captures this. Waiting for its deletion here keeps it from touching reads_ after
// the counter is gone; on time-out the wait's result is ignored.
ReadCounter::~ReadCounter() { KillAndWait(task_, deleted_); }
