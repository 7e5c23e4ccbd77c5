#include "runtime/AssertCapture.h"

#include <gtest/gtest.h>

#include <mutex>

#include "runtime/OSAssert.h"

namespace {

class TestAssertHandler : public OSAssertHandler {
 public:
  void HandleAssert(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capturing_) {
      texts_.push_back(text);
    } else {
      ADD_FAILURE() << "unexpected assertion: " << text;
    }
  }

  void SetCapturing(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    capturing_ = on;
    texts_.clear();
  }

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  std::mutex mutex_;
  bool capturing_ = false;
  std::vector<std::string> texts_;
};

TestAssertHandler& Handler() {
  static TestAssertHandler handler;
  return handler;
}

// Installed before any test runs.
const bool kInstalled = [] {
  SetAssertHandler(&Handler());
  return true;
}();

}  // namespace

void InstallTestAssertHandler() { SetAssertHandler(&Handler()); }

ScopedAssertCapture::ScopedAssertCapture() { Handler().SetCapturing(true); }

ScopedAssertCapture::~ScopedAssertCapture() { Handler().SetCapturing(false); }

std::vector<std::string> ScopedAssertCapture::Texts() const { return Handler().Texts(); }
