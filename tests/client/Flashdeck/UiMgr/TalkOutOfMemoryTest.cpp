// Flashdeck-talk's window when memory runs out on the GUI thread inside Qt: Qt's containers
// throw std::bad_alloc where the program's own operators end the process, and nothing
// catches it. The process must end with the allocation exit code as for its own
// allocations; any other uncaught exception still aborts. Each case runs in a child of its
// own, where an allocator shim fails the GUI thread's malloc, calloc and realloc once armed.
#include <pthread.h>
#include <signal.h>

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "Flashdeck.h"
#include "QXUpdateFileSource.h"
#include "client/Flashdeck/UiMgr/ScriptedDialogs.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"

// The allocator the shim passes allocations on to.
#if defined(__SANITIZE_ADDRESS__)
extern "C" void* __interceptor_malloc(size_t size);
extern "C" void* __interceptor_calloc(size_t count, size_t size);
extern "C" void* __interceptor_realloc(void* block, size_t size);
#define REAL_ALLOCATOR(name) __interceptor_##name
#else
extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);
#define REAL_ALLOCATOR(name) __libc_##name
#endif

namespace {

static_assert(MERVANE_TALK_BUILD, "the talk program's out-of-memory handling");

// The shim runs from the sanitizer's own start-up on, before its shadow memory exists: it
// is left uninstrumented and uses builtins only.
#define SHIM __attribute__((no_sanitize("address", "undefined")))

bool gShimArmed = false;
pthread_t gFailingThread;

SHIM bool shimFailsHere() {
  return __atomic_load_n(&gShimArmed, __ATOMIC_ACQUIRE) &&
         pthread_equal(pthread_self(), gFailingThread);
}

// From now on every allocation of the calling thread fails.
void failThisThreadsAllocations() {
  gFailingThread = pthread_self();
  __atomic_store_n(&gShimArmed, true, __ATOMIC_RELEASE);
}

}  // namespace

extern "C" SHIM void* malloc(size_t size) noexcept {
  return shimFailsHere() ? nullptr : REAL_ALLOCATOR(malloc)(size);
}
extern "C" SHIM void* calloc(size_t count, size_t size) noexcept {
  return shimFailsHere() ? nullptr : REAL_ALLOCATOR(calloc)(count, size);
}
extern "C" SHIM void* realloc(void* block, size_t size) noexcept {
  return shimFailsHere() ? nullptr : REAL_ALLOCATOR(realloc)(block, size);
}

namespace {

constexpr int kAllocationExitCode = 12;

// Runs `action` on the GUI thread from the event loop of a talk main window, as a slot
// would run. An exception that leaves the event loop meets a noexcept frame here, as it
// would meet the end of main in the program (gtest catches what reaches a death test's
// statement): either way std::terminate runs with the exception pending.
void runInTheWindow(const std::function<void()>& action) {
  static int argc = 1;
  static char name[] = "flashdeck_talk_oom_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  ScriptedDialogs dialogs;
  FlashdeckOptions options;
  options.bootLocalPort = 0;
  options.dialogs = &dialogs;
  options.source = &source;
  Flashdeck window(options);
  window.show();
  QTimer::singleShot(0, &window, action);
  [&]() noexcept { app.exec(); }();
}

class TalkOutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TalkOutOfMemoryTest, QtOutOfMemoryOnTheGuiThreadEndsWithTheAllocationCode) {
  EXPECT_EXIT(runInTheWindow([] {
                failThisThreadsAllocations();
                // A row's state text, as a new terminal's row gets it: Qt finds no memory
                // for the string and throws.
                (void)Flashdeck::tr("idle");
              }),
              ::testing::ExitedWithCode(kAllocationExitCode), "");
}

TEST_F(TalkOutOfMemoryTest, AnyOtherUncaughtExceptionStillAborts) {
  EXPECT_EXIT(runInTheWindow([] { throw std::runtime_error("not a memory failure"); }),
              ::testing::KilledBySignal(SIGABRT), "not a memory failure");
}

}  // namespace
