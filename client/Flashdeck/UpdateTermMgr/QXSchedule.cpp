#include "QXSchedule.h"

#include <time.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kPassInterval{10};
// The talk build's shortest pause: a job due at once runs in the pass a millisecond later,
// so that the thread never spins.
constexpr std::chrono::milliseconds kShortestPause{1};
constexpr bool kWakeOnAdd = MERVANE_TALK_BUILD != 0;

}  // namespace

struct QXSchedule::Entry {
  Entry(Job job, void* arg, uint64_t dueMs) : callback(job), argument(arg), due(dueMs) {}

  // Returns the job's delay (at least 0), or -1 when the entry is disabled.
  int run() {
    std::lock_guard<RecursiveLock> hold(lock);
    if (!enabled.load()) return -1;
    if (callback == nullptr || argument == nullptr) return 0;
    int result = callback(argument);
    return result < 0 ? 0 : result;
  }

  void disable() {
    std::lock_guard<RecursiveLock> hold(lock);  // waits for a running job
    enabled.store(false);
  }

  const Job callback;
  void* const argument;
  uint64_t due;  // touched only by the scheduler thread once linked
  std::atomic<bool> enabled{true};
  RecursiveLock lock;  // held while the job runs and while it is disabled
};

uint64_t QXSchedule::monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

QXSchedule::QXSchedule(Clock clock) : clock_(std::move(clock)), startMs_(clock_()) {}

QXSchedule::~QXSchedule() {
  stop();
  std::lock_guard<std::mutex> hold(listMutex_);
  entries_.clear();
}

QXSchedule& QXSchedule::instance() {
  // Deliberately leaked: its thread runs until the process ends.
  static QXSchedule* const schedule = new QXSchedule();
  return *schedule;
}

void QXSchedule::addEntry(Job callback, void* argument, int delayMs) {
  auto entry =
      std::make_shared<Entry>(callback, argument, clock_() + static_cast<uint64_t>(delayMs < 0 ? 0 : delayMs));
  {
    std::lock_guard<std::mutex> hold(listMutex_);
    entries_.push_front(std::move(entry));
  }
  if constexpr (kWakeOnAdd) {
    {
      std::lock_guard<std::mutex> hold(threadMutex_);
      added_ = true;
    }
    wake_.notify_all();
  }
}

void QXSchedule::removeEntry(Job callback, void* argument) {
  // Collect first, then disable outside the list lock: a running job may add entries.
  std::vector<std::shared_ptr<Entry>> matches;
  {
    std::lock_guard<std::mutex> hold(listMutex_);
    for (const auto& entry : entries_) {
      if (entry->callback == callback && entry->argument == argument) matches.push_back(entry);
    }
  }
  for (const auto& entry : matches) entry->disable();
}

void QXSchedule::runDue() {
  const uint64_t now = clock_();
  std::vector<std::shared_ptr<Entry>> walk;
  {
    std::lock_guard<std::mutex> hold(listMutex_);
    walk.assign(entries_.begin(), entries_.end());
  }
  for (const auto& entry : walk) {
    // A disabled entry is freed at once rather than when it would have been due.
    if (entry->enabled.load() && entry->due > now) continue;
    int delay = entry->run();
    if (delay >= 0) {
      entry->due = now + static_cast<uint64_t>(delay);
    } else {
      unlink(entry);
    }
  }
}

void QXSchedule::unlink(const std::shared_ptr<Entry>& entry) {
  std::lock_guard<std::mutex> hold(listMutex_);
  entries_.remove(entry);
}

int QXSchedule::start() {
  std::lock_guard<std::mutex> hold(threadMutex_);
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
  }
  return 0;
}

void QXSchedule::stop() {
  {
    std::lock_guard<std::mutex> hold(threadMutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void QXSchedule::run() {
  std::unique_lock<std::mutex> hold(threadMutex_);
  while (!stopping_) {
    added_ = false;
    hold.unlock();
    runDue();
    std::chrono::milliseconds pauseFor = pause();
    hold.lock();
    wake_.wait_for(hold, pauseFor, [this] { return stopping_ || added_; });
  }
}

std::chrono::milliseconds QXSchedule::pause() const {
  if constexpr (!kWakeOnAdd) return kPassInterval;
  const uint64_t now = clock_();
  uint64_t earliest = now + static_cast<uint64_t>(kPassInterval.count());
  {
    std::lock_guard<std::mutex> hold(listMutex_);
    for (const auto& entry : entries_) {
      if (entry->enabled.load()) earliest = std::min(earliest, entry->due);
    }
  }
  auto until = std::chrono::milliseconds(earliest > now ? earliest - now : 0);
  return std::max(until, kShortestPause);
}

uint64_t QXSchedule::secondsSinceStart() const { return (clock_() - startMs_) / 1000u; }

size_t QXSchedule::entryCount() const {
  std::lock_guard<std::mutex> hold(listMutex_);
  return entries_.size();
}

int startScheduleThread(QXSchedule* schedule) {
  if (schedule == nullptr) return -1;
  return schedule->start();
}
