#include "runtime/AssertCapture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "runtime/OSAssert.h"

namespace {

// GoogleTest counts a failure only while a test iteration runs in the process that started
// it. Anywhere else (static start-up or destruction, a thread still running after the last
// test, a forked or death-test child) the check's text is printed and the process ends
// with a failure, without touching GoogleTest, which may already be destroyed.
class TestAssertHandler : public OSAssertHandler {
 public:
  void HandleAssert(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capturing_) {
      texts_.push_back(text);
      return;
    }
    const bool forked = getpid() != startPid_;
    if (iterating_ && !forked && !testing::internal::InDeathTestChild()) {
      ADD_FAILURE() << "unexpected assertion: " << text;
      return;
    }
    // A forked child holds a copy of the parent's unwritten output: it must not appear twice.
    if (!forked) std::fflush(stdout);
    std::fprintf(stderr, "unexpected assertion outside a running test: %s\n", text);
    std::_Exit(kUncountedCheckExit);
  }

  void SetCapturing(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = on;
    texts_.clear();
  }

  void SetIterating(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    iterating_ = on;
  }

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  const pid_t startPid_ = getpid();
  std::mutex mutex_;
  bool capturing_ = false;
  bool iterating_ = false;
  std::vector<std::string> texts_;
};

// Tells the handler when GoogleTest counts failures. An iteration ends before GoogleTest
// decides the run's result, so a failure reported before the end still counts.
class IterationListener : public testing::EmptyTestEventListener {
 public:
  explicit IterationListener(TestAssertHandler& handler) : handler_(handler) {}
  void OnTestIterationStart(const testing::UnitTest&, int) override {
    handler_.SetIterating(true);
  }
  void OnTestIterationEnd(const testing::UnitTest&, int) override {
    handler_.SetIterating(false);
  }

 private:
  TestAssertHandler& handler_;
};

// Never destroyed: runtime threads may still fail a check during static destruction.
TestAssertHandler& Handler() {
  static TestAssertHandler* handler = new TestAssertHandler;
  return *handler;
}

// Installed before any test runs; GoogleTest owns the listener.
const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new IterationListener(Handler()));
  SetAssertHandler(&Handler());
  return true;
}();

}  // namespace

void InstallTestAssertHandler() { SetAssertHandler(&Handler()); }

ScopedAssertCapture::ScopedAssertCapture() { Handler().SetCapturing(true); }

ScopedAssertCapture::~ScopedAssertCapture() { Handler().SetCapturing(false); }

std::vector<std::string> ScopedAssertCapture::Texts() const { return Handler().Texts(); }
