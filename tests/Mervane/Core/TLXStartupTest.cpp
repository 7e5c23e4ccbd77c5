// Start-up, shutdown and crash-dump behaviour. Each case runs in a child process of its own
// (death-test style), since start-up happens once per process and ends it on failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "Mervane/Core/TLXTerminalSessionMgr.h"
#include "Mervane/Core/TLXUdpSocket.h"
#include "runtime/OSThread.h"
#include "runtime/Task.h"
#include "runtime/TaskThreadGroup.h"

namespace {

namespace fs = std::filesystem;

uint32_t twoProcessors() { return 2; }
uint32_t fourProcessors() { return 4; }
std::vector<uint32_t> noAddresses() { return {}; }
std::vector<uint32_t> oneAddress() { return {0x7F000001}; }
// The loopback listed first trades places with the second address.
std::vector<uint32_t> twoAddresses() { return {0x7F000001, 0x7F000002}; }

// In the child: standard output goes where the death test reads (standard error).
void outputToStderr() {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
}

class TLXStartupTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(TLXTaskThreadCount, IsTwicePlusTwoWithAFloorOfEight) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 8}, {2, 8}, {3, 8}, {4, 10}, {16, 34}};
  for (auto [processors, threads] : cases) {
    EXPECT_EQ(tlxTaskThreadCount(processors), threads) << processors << " processors";
  }
}

// Exit code: the number of task threads when every core service exists, else 100 + a reason.
[[noreturn]] void initAndReport(uint32_t (*processors)()) {
  outputToStderr();
  tlxSetSystemSources({processors, &twoAddresses});
  if (tlx_initSystem() != 0) _exit(100);
  std::fflush(stdout);
  if (TLXMessageCenter::instance() == nullptr) _exit(101);
  if (QXMsgNotify::instance() == nullptr) _exit(102);
  _exit(static_cast<int>(TaskThreadGroup::GetNumThreads()));
}

TEST_F(TLXStartupTest, InitStartsTheThreadsAndPrintsEveryAddress) {
  EXPECT_EXIT(initAndReport(&twoProcessors), ::testing::ExitedWithCode(8),
              "127\\.0\\.0\\.2\r\n127\\.0\\.0\\.1\r\n");
  EXPECT_EXIT(initAndReport(&fourProcessors), ::testing::ExitedWithCode(10), "");
}

TEST_F(TLXStartupTest, NoAddressEndsTheProcess) {
  EXPECT_EXIT(
      {
        outputToStderr();
        tlxSetSystemSources({&twoProcessors, &noAddresses});
        tlx_initSystem();
        _exit(50);  // not reached
      },
      ::testing::ExitedWithCode(1),
      "Network initialization failed\\. IP must be enabled to run Mervane\n");
}

TEST_F(TLXStartupTest, AddressIndexPastTheTableEndsTheProcess) {
  EXPECT_EXIT(
      {
        outputToStderr();
        tlxSetSystemSources({&twoProcessors, &oneAddress});
        startNetworkRuntime(2, 1);
        _exit(50);
      },
      ::testing::ExitedWithCode(1), "127\\.0\\.0\\.1\r\nNetwork select ip addr failed\r\n");
}

// Keeps using the record builder, the map and the port pool on the task threads.
class BusyTask : public Task {
 public:
  explicit BusyTask(std::atomic<int>* runs) : runs_(runs) {}
  int64_t Run() override {
    TakeEvents();
    // Services fetched at the start of a run are used a little later, as sessions do.
    QXMsgNotify* notify = QXMsgNotify::instance();
    TLXTerminalSessionMgr* map = TLXTerminalSessionMgr::instance();
    TLXPortGenerate* pool = TLXPortGenerate::instance();
    usleep(200);
    if (notify != nullptr) notify->notifyDisconnect(1, 5);
    map->assign(runs_->fetch_add(1) % 64, nullptr);
    if (pool != nullptr) pool->setPort(pool->getPort());
    TLXUdpSocket socket;
    if (socket.getSocket()->Open() == 0) socket.open(0);
    return 1;
  }

 private:
  std::atomic<int>* runs_;
};

TEST_F(TLXStartupTest, ExitStopsTheTasksBeforeTheServicesGo) {
  EXPECT_EXIT(
      {
        tlxSetSystemSources({&twoProcessors, &oneAddress});
        if (tlx_initSystem() != 0) _exit(100);
        if (tlx_setPortRange(42000, 64) != 0) _exit(101);
        std::atomic<int> runs{0};
        for (int i = 0; i < 8; i++) (new BusyTask(&runs))->Signal(TaskEvent::Start);
        while (runs.load() < 200) usleep(1000);
        if (tlx_exitSystem() != 0) _exit(102);
        const int after = runs.load();
        usleep(50 * 1000);
        if (runs.load() != after) _exit(103);  // a task still ran
        if (QXMsgNotify::instance() != nullptr) _exit(104);
        if (TLXPortGenerate::instance() != nullptr) _exit(105);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Runs each crash case in a scratch directory, where the dump file appears. The death-test
// child runs SetUp again; it finds the parent's directory in the environment.
class TLXCrashDumpTest : public TLXStartupTest {
 protected:
  static constexpr const char* kDirVariable = "MERVANE_CRASH_TEST_DIR";

  void SetUp() override {
    TLXStartupTest::SetUp();
    if (const char* inherited = std::getenv(kDirVariable)) {
      dir_ = inherited;
    } else {
      char pattern[] = "/tmp/mervane-crash-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      dir_ = pattern;
      owner_ = true;
      setenv(kDirVariable, pattern, 1);
    }
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    if (!owner_) return;
    unsetenv(kDirVariable);
    fs::remove_all(dir_);
  }
  std::string readDump(const std::string& name) {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  fs::path previous_;
  bool owner_ = false;
};

TEST_F(TLXCrashDumpTest, SegmentationFaultWritesTheDumpAndStillKills) {
  EXPECT_EXIT(
      {
        tlx_setCrashDump("segv");
        *reinterpret_cast<volatile int*>(uintptr_t{16}) = 1;
        _exit(50);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  const std::string dump = readDump("DumpFile_segv.dmp");
  EXPECT_NE(dump.find("signal: SIGSEGV"), std::string::npos) << dump;
  EXPECT_NE(dump.find("address: 0x10"), std::string::npos) << dump;
  // At least one frame of the backtrace follows its heading.
  const size_t frames = dump.find("backtrace:\n");
  ASSERT_NE(frames, std::string::npos) << dump;
  EXPECT_GT(dump.size(), frames + 20) << dump;
}

TEST_F(TLXCrashDumpTest, AbortWritesTheDump) {
  EXPECT_EXIT(
      {
        tlx_setCrashDump("abrt");
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_NE(readDump("DumpFile_abrt.dmp").find("signal: SIGABRT"), std::string::npos);
}

TEST_F(TLXCrashDumpTest, LongNameIsCutToFitThePath) {
  const std::string name(80, 'n');
  EXPECT_EXIT(
      {
        tlx_setCrashDump(name.c_str());
        std::raise(SIGFPE);
        _exit(50);
      },
      ::testing::KilledBySignal(SIGFPE), "");
  // "DumpFile_" + 50 characters + ".dmp" fills the 64-byte path with its zero.
  const std::string cut = "DumpFile_" + std::string(50, 'n') + ".dmp";
  EXPECT_NE(readDump(cut).find("signal: SIGFPE"), std::string::npos);
}

TEST_F(TLXCrashDumpTest, ReturnsTheHandlerInstalledBefore) {
  EXPECT_EXIT(
      {
        tlx_setCrashDump("first");
        _exit(tlx_setCrashDump("second") == &writeCrashDump ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Recurses until the stack runs out; the flag only keeps the compiler from seeing that.
volatile bool gStopRecursing = false;

[[gnu::noinline]] int overflowStack(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (gStopRecursing) return frame[0];
  return overflowStack(depth + 1) + frame[0];
}

// A runtime thread whose body overflows its stack.
class OverflowingThread : public OSThread {
 public:
  ~OverflowingThread() override { RequestStopAndJoin(); }
  void Entry() override { overflowStack(0); }
};

TEST_F(TLXCrashDumpTest, StackOverflowWritesTheDump) {
  EXPECT_EXIT(
      {
        tlx_setCrashDump("overflow");
        overflowStack(0);
        _exit(50);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(readDump("DumpFile_overflow.dmp").find("signal: SIGSEGV"), std::string::npos);
}

TEST_F(TLXCrashDumpTest, StackOverflowOnARuntimeThreadWritesTheDump) {
  EXPECT_EXIT(
      {
        tlx_setCrashDump("thread");
        OverflowingThread thread;
        thread.Start();
        thread.Join();
        _exit(50);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(readDump("DumpFile_thread.dmp").find("signal: SIGSEGV"), std::string::npos);
}

}  // namespace
