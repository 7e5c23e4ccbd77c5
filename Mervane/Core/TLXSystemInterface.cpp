#include "Mervane/Core/TLXSystemInterface.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "Mervane/Core/QXMervaneMgrSession.h"
#include "Mervane/Core/QXMsgNotify.h"
#if MERVANE_TALK_BUILD
#include "Mervane/Core/QXBroadcastTask.h"
#include "Mervane/Core/QXRecordServiceListener.h"
#include "Mervane/Core/QXStartTask.h"
#include "Mervane/Core/QXTaskLevels.h"
#endif
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "Mervane/Core/TLXProtocol.h"
#include "Mervane/Core/TLXTerminalSessionMgr.h"
#include "runtime/EventContext.h"
#include "runtime/EventThread.h"
#include "runtime/IdleTask.h"
#include "runtime/OS.h"
#include "runtime/OSThread.h"
#include "runtime/Socket.h"
#include "runtime/Task.h"
#include "runtime/TaskThreadGroup.h"
#include "runtime/TimeoutTask.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(TLXLogRecord) == 424 && offsetof(TLXLogRecord, taskName) == 4 &&
              offsetof(TLXLogRecord, action) == 68 && offsetof(TLXLogRecord, result) == 132 &&
              offsetof(TLXLogRecord, detail) == 164 && offsetof(TLXLogRecord, reserved) == 420);
#pragma GCC diagnostic pop

namespace {

constexpr uint32_t kMinTaskThreads = 8;
// What startNetworkRuntime returns when the runtime did not start.
constexpr int kRuntimeNotStarted = 1;
#if MERVANE_TALK_BUILD
// How the talk program ends once memory runs out after start-up.
constexpr int kAllocationExitCode = 12;
#endif

// "成功" and "失败" in GBK.
constexpr char kSucceededGbk[] = "\xB3\xC9\xB9\xA6";
constexpr char kFailedGbk[] = "\xCA\xA7\xB0\xDC";

TLXSystemSources gSources = {&OS::ProcessorCount, &SocketUtils::SystemInterfaceAddresses};

// Copies at most capacity - 1 characters of `text` (null: empty) and a zero.
void copyText(const char* text, char* dest, size_t capacity) {
  const size_t length = text != nullptr ? strnlen(text, capacity - 1) : 0;
  if (length > 0) std::memcpy(dest, text, length);
  dest[length] = '\0';
}

// What tlx_waitForCoreThreads waits for; shared with the markers, which may outlive a
// wait that ran out of time.
struct CoreThreadsWait {
  std::mutex mutex;
  std::condition_variable changed;
  bool busDone = false;
  bool eventsDone = false;
};

// A record that reaches the end of the bus queue after everything posted before it; no
// handler sees it.
struct BusMarker : TLXEventRecord {
  std::shared_ptr<CoreThreadsWait> wait;
};

void busMarkerDelivered(TLXEventRecord* record) {
  auto* marker = static_cast<BusMarker*>(record);
  {
    std::lock_guard<std::mutex> lock(marker->wait->mutex);
    marker->wait->busDone = true;
  }
  marker->wait->changed.notify_all();
  delete marker;
}

// An always-ready descriptor: the event thread dispatches it once it is done with the
// dispatch in progress.
class EventMarker final : public EventContext {
 public:
  EventMarker(int fd, EventThread* thread, std::shared_ptr<CoreThreadsWait> wait)
      : EventContext(fd, thread), wait_(std::move(wait)) {}
  void ProcessEvent(uint32_t /*eventBits*/) override {
    {
      std::lock_guard<std::mutex> lock(wait_->mutex);
      wait_->eventsDone = true;
    }
    wait_->changed.notify_all();
  }

 private:
  std::shared_ptr<CoreThreadsWait> wait_;
};

void endProcess(const char* message) {
  std::fputs(message, stdout);
  std::fflush(stdout);
  std::exit(1);
}

// The runtime's threads in start-up order; a start that fails stops those it reached.
enum class RuntimeStage { kNone, kTaskThreads, kIdleTimerThread, kEventThread };

// Stops the threads of a start that failed, newest first: the core must not half-run.
void stopStartedRuntime(RuntimeStage reached) {
  if (reached >= RuntimeStage::kEventThread) Socket::GetEventThread()->Stop();
  if (reached >= RuntimeStage::kIdleTimerThread) IdleTask::StopIdleTimerThread();
  if (reached >= RuntimeStage::kTaskThreads) TaskThreadGroup::RemoveTaskThreads();
}

// A thread limit of the process or the machine, not a fault: reported, and the start fails.
int threadsNotStarted(RuntimeStage reached) {
  stopStartedRuntime(reached);
  std::fputs("Runtime threads could not be started\r\n", stdout);
  std::fflush(stdout);
  return kRuntimeNotStarted;
}

}  // namespace

void tlxSetSystemSources(const TLXSystemSources& sources) { gSources = sources; }

uint32_t tlxTaskThreadCount(uint32_t processors) {
  if (MERVANE_TALK_BUILD) return 2 * processors + 2;  // no floor in the talk build
  return std::max(2 * processors + 2, kMinTaskThreads);
}

#if MERVANE_TALK_BUILD
// The talk core's bus is a static object and its host sets up the logger; start-up adds the
// scheduled broadcast tasks' levels and scheduler instead of the terminal map.
int tlx_initSystem() {
  if (startNetworkRuntime(tlxTaskThreadCount(gSources.processorCount()), 0) != 0) {
    TLX_LOG(TLXLogger::kInfo, "tlx_initSystem", "startup error\r\n");
    std::fflush(stdout);
    return -1;
  }
  QXMsgNotify::create();
  QXTaskLevels::create();
  QXStartTask::create();
  return 0;
}

int tlx_exitSystem() {
  // No task thread would serve a recording client that connects after the threads stop.
  tlx_stopRecordService();
  // The tasks and the scheduler end on the task threads; the threads then stop before the
  // services that sessions use go away.
  QXBroadcastTask::stopAllTasks();
  QXStartTask::destroy();
  stopNetworkRuntime();
  QXTaskLevels::destroy();
  QXMsgNotify::destroy();
  TLXPortGenerate::destroy();
  return 0;
}
#else
int tlx_initSystem() {
  int failed = startNetworkRuntime(tlxTaskThreadCount(gSources.processorCount()), 0);
  if (failed == 0 && TLXMessageCenter::create() == nullptr) {
    failed = threadsNotStarted(RuntimeStage::kEventThread);
  }
  if (failed != 0) {
    TLX_LOG(TLXLogger::kDebug, "tlx_initSystem", "startup error\r\n");
    std::fflush(stdout);
    return -1;
  }
  TLXLogger::instance()->init(1, nullptr, nullptr, 0);
  QXMsgNotify::create();
  TLXTerminalSessionMgr::instance();
  return 0;
}

int tlx_exitSystem() {
  // No task may run while the services it uses go away.
  stopNetworkRuntime();
  QXMsgNotify::destroy();
  TLXTerminalSessionMgr::destroy();
  TLXPortGenerate::destroy();
  return 0;
}
#endif

int startNetworkRuntime(uint32_t threadCount, uint32_t addressIndex) {
  // The clock, the pool and the runtime's threads start once per process: a second start,
  // whether the first worked or not, is refused and leaves the first as it is.
  static std::atomic<bool> attempted{false};
  if (attempted.exchange(true)) return kRuntimeNotStarted;
#if MERVANE_TALK_BUILD
  OS::SetAllocationExitCode(kAllocationExitCode);
#endif
  // The socket layer needs no start-up call of its own, so this part cannot fail.
  OS::InitializeClock();
  OSThread::InitializeThreadLocal();
  Socket::CreateEventThread();
  SocketUtils::LoadLocalAddresses(false, gSources.addresses);

  const uint32_t count = SocketUtils::GetIPAddressCount();
  if (count == 0) endProcess("Network initialization failed. IP must be enabled to run Mervane\n");
  for (uint32_t i = 0; i < count; i++) {
    const StrPtrLen* text = SocketUtils::GetIPAddressString(i);
    std::printf("%.*s\r\n", static_cast<int>(text->Len), text->Ptr);
  }
  if (addressIndex >= count) endProcess("Network select ip addr failed\r\n");

  if (!TaskThreadGroup::AddTaskThreads(threadCount)) return threadsNotStarted(RuntimeStage::kNone);
  if (!IdleTask::StartIdleTimerThread()) return threadsNotStarted(RuntimeStage::kTaskThreads);
  TimeoutTask::StartChecker();
  if (!Socket::StartEventThread()) return threadsNotStarted(RuntimeStage::kIdleTimerThread);
  return 0;
}

int stopNetworkRuntime() {
  TaskThreadGroup::RemoveTaskThreads();
  return 0;
}

int tlx_waitForCoreThreads(uint32_t timeoutMs) {
  auto wait = std::make_shared<CoreThreadsWait>();
  // The talk bus runs on the task threads: once they have stopped, no delivery is under way.
  const bool busStopped = MERVANE_TALK_BUILD != 0 && TaskThreadGroup::GetNumThreads() == 0;
  TLXMessageCenter* bus = TLXMessageCenter::instance();
  if (bus != nullptr && !busStopped) {
    auto* marker = new BusMarker();
    marker->kind = 0;
    marker->event = 0;
    marker->wait = wait;
    bus->postMarker(marker, &busMarkerDelivered);
  } else {
    wait->busDone = true;
  }
  std::unique_ptr<EventMarker> eventMarker;
  const int fd = eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Socket::GetEventThread() != nullptr && fd >= 0) {
    eventMarker = std::make_unique<EventMarker>(fd, Socket::GetEventThread(), wait);
    // Unarmed, the marker would never come: the wait is then for the bus alone.
    if (eventMarker->ArmEvent(kEventRead) != kOSNoErr) eventMarker.reset();
  } else if (fd >= 0) {
    close(fd);
  }
  if (!eventMarker) wait->eventsDone = true;
  bool done = false;
  {
    std::unique_lock<std::mutex> lock(wait->mutex);
    done = wait->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return wait->busDone && wait->eventsDone; });
  }
  // Waits only for the marker's own dispatch, which has either run or cannot start now.
  if (eventMarker) eventMarker->Close();
  return done ? 0 : -1;
}

int tlx_setPortRange(uint16_t base, uint16_t count) { return TLXPortGenerate::create(base, count); }

int tlx_registerMsgHandler(uint16_t kind, TLXMsgHandler handler, void* context,
                           uint32_t* outHandle) {
  TLXMessageCenter* bus = TLXMessageCenter::instance();
  // A null handler would be called on the bus thread.
  if (outHandle == nullptr || handler == nullptr || bus == nullptr) return -1;
  TLXSubscription* subscription = nullptr;
  if (bus->subscribe(kind, handler, context, &subscription) != 0) return -1;
  *outHandle = TLXHandleTable::instance()->add(TLXHandleTable::kSubscription, subscription);
  return 0;
}

int tlx_unregisterMsgHandler(uint32_t* handle) {
  TLXMessageCenter* bus = TLXMessageCenter::instance();
  if (handle == nullptr || bus == nullptr) return -1;
  auto* subscription = static_cast<TLXSubscription*>(
      TLXHandleTable::instance()->take(*handle, TLXHandleTable::kSubscription));
  if (subscription == nullptr || bus->unsubscribe(&subscription) != 0) return -1;
  *handle = 0;
  return 0;
}

int tlx_postLogRecord(Task* source, const char* detail, const char* action, uint32_t failed) {
  if (source == nullptr) return -1;
  auto* record = new TLXLogRecord();
  record->kind = TLXLogRecord::kKind;
  copyText(source->GetTaskName(), record->taskName, sizeof(record->taskName));
  copyText(action, record->action, sizeof(record->action));
  copyText(failed == 0 ? kSucceededGbk : kFailedGbk, record->result, sizeof(record->result));
  copyText(detail, record->detail, sizeof(record->detail));
  tlx_postMessage(record, &tlxDeleteRecord<TLXLogRecord>);
  return 0;
}

const char* tlx_getTermTypeName(int32_t code) {
  if (code < 0 || code > static_cast<int32_t>(kTLXTermTypeOther)) return nullptr;
  return TLXProtocol::termTypeName(static_cast<uint32_t>(code));
}

uint32_t tlx_startMervaneHeartbeat(uint16_t managerPort, const char* triggerPath) {
  QXMervaneMgrSession* session = QXMervaneMgrSession::create(managerPort, triggerPath);
  if (session == nullptr) return 0;
  TLXHandleTable* table = TLXHandleTable::instance();
  // A stop through the new handle waits until the session knows its handle.
  OSMutexLocker lock(table->mutex());
  const uint32_t handle = table->add(TLXHandleTable::kHeartbeat, session);
  session->setHandle(handle);
  session->Signal(TaskEvent::Idle);
  return handle;
}

int tlx_stopMervaneHeartbeat(uint32_t handle) {
  TLXHandleTable* table = TLXHandleTable::instance();
  // Held until the signal is given: the session's destructor leaves the table under the
  // same lock, so the session cannot be deleted in between.
  OSMutexLocker lock(table->mutex());
  auto* session =
      static_cast<QXMervaneMgrSession*>(table->take(handle, TLXHandleTable::kHeartbeat));
  if (session == nullptr) return -5;
  session->Signal(TaskEvent::Kill);
  return 0;
}

TLXCrashFilter tlx_setCrashDump(const char* name) { return installCrashDump(name); }
