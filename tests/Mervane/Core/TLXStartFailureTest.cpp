// Start-ups that cannot or must not start the core: a thread limit that the runtime's threads
// hit, and a second start in the same process. Each case runs in a forked child of its own;
// the thread limit is a pids cgroup made for the test. Shared by both builds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXSystemInterface.h"
#include "runtime/Task.h"
#include "runtime/TaskThreadGroup.h"
#include "runtime/TestRuntime.h"
#include "support/ChildRun.h"
#include "support/ProcessCounts.h"

namespace {
namespace start_failure {

using namespace std::chrono_literals;

uint32_t oneProcessor() { return 1; }
std::vector<uint32_t> loopbackOnly() { return {0x7F000001}; }

// How long a child may wait for threads to end or tasks to run.
constexpr auto kPatience = 20s;
// A child that hangs is ended after this many seconds.
constexpr unsigned kChildSeconds = 120;

// What a child found.
constexpr int kRefused = 10;   // the start failed and left no thread behind
constexpr int kWorking = 11;   // the start succeeded and the core works
constexpr int kBroken = 12;    // anything else; the child says what on standard error

// One way to start the core, the way to stop it again, and the results.
struct StartEntry {
  const char* name;
  int (*start)();
  int (*stop)();
  int failure;       // what start returns when the core did not start
  uint32_t workers;  // task threads it starts with one processor
  uint32_t threads;  // every thread it starts
};

void PrintTo(const StartEntry& entry, std::ostream* out) { *out << entry.name; }

int initSystem() { return tlx_initSystem(); }
int exitSystem() { return tlx_exitSystem(); }
// As the talk program's entry starts the runtime.
int talkProgramStart() { return startNetworkRuntime(5, 0); }
int stopRuntime() { return stopNetworkRuntime(); }

// Task threads, the idle-timer thread and the event thread; the Flashdeck core adds its bus
// thread (the talk bus runs on the task threads).
const StartEntry kEntries[] = {
    {"InitSystem", &initSystem, &exitSystem, -1, tlxTaskThreadCount(1),
     tlxTaskThreadCount(1) + (MERVANE_TALK_BUILD ? 2 : 3)},
    {"NetworkRuntime", &talkProgramStart, &stopRuntime, 1, 5, 5 + 2},
};

// A joined thread may stay listed for a moment after its join.
bool threadsBackTo(size_t count) {
  return PollUntil([count] { return ThreadCount() <= count; }, kPatience);
}

// ThreadSanitizer starts a helper thread of its own with the first thread of a process.
#if defined(__SANITIZE_THREAD__)
constexpr size_t kSanitizerThreads = 1;
#else
constexpr size_t kSanitizerThreads = 0;
#endif

// Starts and joins one thread, so that a sanitizer's helper exists before the count is
// taken; returns the count then.
size_t settledThreadCount() {
  const size_t settled = ThreadCount() + kSanitizerThreads;
  std::thread([] {}).join();
  threadsBackTo(settled);
  return settled;
}

// True when `workers` task threads take work, and the bus and the event thread dispatch.
bool coreWorks(uint32_t workers) {
  if (TaskThreadGroup::GetNumThreads() != workers) {
    std::fprintf(stderr, "%u task threads, not %u\n", TaskThreadGroup::GetNumThreads(), workers);
    return false;
  }
  // Handed out in turn: one task for each thread. Static: a task late to run still finds it.
  static std::atomic<uint32_t> runs;
  runs = 0;
  for (uint32_t i = 0; i < workers; i++) {
    auto* task = new TestTask([](TestTask&, uint32_t) -> int64_t {
      runs.fetch_add(1);
      return -1;
    });
    task->Signal(TaskEvent::Start);
  }
  if (!PollUntil([workers] { return runs.load() >= workers; }, kPatience)) {
    std::fprintf(stderr, "%u of %u tasks ran\n", runs.load(), workers);
    return false;
  }
  if (tlx_waitForCoreThreads(20000) != 0) {
    std::fprintf(stderr, "the bus or the event thread did not dispatch\n");
    return false;
  }
  return true;
}

// Starts the core in this process, which runs `before` threads, and says what came of it.
int startAndJudge(const StartEntry& entry, size_t before) {
  const int result = entry.start();
  if (result == 0) return coreWorks(entry.workers) ? kWorking : kBroken;
  if (result != entry.failure) {
    std::fprintf(stderr, "the start returned %d\n", result);
    return kBroken;
  }
  if (TaskThreadGroup::GetNumThreads() != 0) {
    std::fprintf(stderr, "the pool takes work with %u threads\n", TaskThreadGroup::GetNumThreads());
    return kBroken;
  }
  if (!threadsBackTo(before)) {
    std::fprintf(stderr, "%zu threads left running\n", ThreadCount() - before);
    return kBroken;
  }
  const int again = entry.start();
  if (again != entry.failure && !(again == 0 && coreWorks(entry.workers))) {
    std::fprintf(stderr, "a second start returned %d\n", again);
    return kBroken;
  }
  return kRefused;
}

// A pids cgroup made for the test and removed with the object; none where this machine has
// no pids controller that the test may use.
class PidsCgroup {
 public:
  PidsCgroup() {
    std::ifstream mounts("/proc/self/mounts");
    std::string line;
    while (path_.empty() && std::getline(mounts, line)) {
      std::istringstream fields(line);
      std::string device, root, type, options;
      fields >> device >> root >> type >> options;
      const bool v1 = type == "cgroup" && ("," + options + ",").find(",pids,") != std::string::npos;
      if (v1 || type == "cgroup2") tryUnder(root);
    }
  }
  ~PidsCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  PidsCgroup(const PidsCgroup&) = delete;
  PidsCgroup& operator=(const PidsCgroup&) = delete;

  bool available() const { return !path_.empty(); }
  // Lets the cgroup hold at most `count` threads of its processes.
  bool setMax(size_t count) const { return writeTo("pids.max", std::to_string(count)); }
  // Moves the calling process into the cgroup.
  bool enter() const { return writeTo("cgroup.procs", std::to_string(getpid())); }

 private:
  void tryUnder(const std::string& root) {
    const std::string dir = root + "/mervane-start-" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0755) != 0) return;
    struct stat info;
    // A cgroup2 hierarchy without the pids controller makes the directory without it.
    if (stat((dir + "/pids.max").c_str(), &info) == 0) {
      path_ = dir;
    } else {
      rmdir(dir.c_str());
    }
  }
  bool writeTo(const std::string& file, const std::string& text) const {
    std::ofstream out(path_ + "/" + file);
    out << text;
    return static_cast<bool>(out.flush());
  }

  std::string path_;
};

class TLXStartUnderThreadLimitTest : public ::testing::TestWithParam<StartEntry> {};

// For every limit below what the start needs, the start reports that the core did not start
// and stops the threads it had started; with just enough, the core works.
TEST_P(TLXStartUnderThreadLimitTest, FailsCleanlyUntilEveryThreadCanStart) {
  const StartEntry& entry = GetParam();
  PidsCgroup cgroup;
  if (!cgroup.available()) GTEST_SKIP() << "no pids cgroup controller to limit threads with";
  for (uint32_t extra = 0; extra <= entry.threads; extra++) {
    const ChildRun run = RunForked([&] {
      alarm(kChildSeconds);
      // The threads the child runs already count too.
      const size_t before = settledThreadCount();
      if (!cgroup.enter() || !cgroup.setMax(before + extra)) return kBroken;
      tlxSetSystemSources({&oneProcessor, &loopbackOnly});
      return startAndJudge(entry, before);
    });
    const int expected = extra < entry.threads ? kRefused : kWorking;
    EXPECT_EQ(run.exitCode, expected) << extra << " threads allowed\n" << run.out << run.err;
    EXPECT_EQ(run.err.find("_Assert"), std::string::npos) << extra << " threads allowed\n"
                                                          << run.err;
    if (HasFailure()) break;  // each broken child may take long; one shows the fault
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, TLXStartUnderThreadLimitTest, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

class TLXSecondStartTest : public ::testing::TestWithParam<StartEntry> {};

// A second start in the process, with or without a stop in between, never returns 0
// without a working core, and leaves the first start's core as it was.
TEST_P(TLXSecondStartTest, IsRefusedWithoutTouchingTheFirst) {
  const StartEntry& entry = GetParam();
  for (const bool stopBetween : {false, true}) {
    const ChildRun run = RunForked([&] {
      alarm(kChildSeconds);
      tlxSetSystemSources({&oneProcessor, &loopbackOnly});
      if (entry.start() != 0) return kBroken;
      if (stopBetween && entry.stop() != 0) return kBroken;
      const int again = entry.start();
      if (again == 0) return coreWorks(entry.workers) ? kWorking : kBroken;
      if (again != entry.failure) return kBroken;
      // The first core runs on, or stays stopped.
      if (!stopBetween) return coreWorks(entry.workers) ? kRefused : kBroken;
      return TaskThreadGroup::GetNumThreads() == 0 ? kRefused : kBroken;
    });
    EXPECT_TRUE(run.exitCode == kRefused || run.exitCode == kWorking)
        << (stopBetween ? "after a stop: " : "") << run.exitCode << "\n"
        << run.out << run.err;
    EXPECT_EQ(run.err.find("_Assert"), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, TLXSecondStartTest, ::testing::ValuesIn(kEntries),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace start_failure
}  // namespace
