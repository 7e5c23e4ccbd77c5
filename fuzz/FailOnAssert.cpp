// Linked into every fuzz target: an input that reaches an internal check is a finding, so
// the check's text is printed and the run aborts, which libFuzzer records as a crash.
#include <cstdio>
#include <cstdlib>

#include "runtime/OSAssert.h"

namespace {

// Owns nothing; called on whichever thread failed the check.
class FailOnAssert : public OSAssertHandler {
 public:
  void HandleAssert(const char* text) override {
    std::fprintf(stderr, "assertion reached: %s\n", text);
    std::abort();
  }
};

FailOnAssert gHandler;

// Installed before libFuzzer calls the target.
const bool kInstalled = [] {
  SetAssertHandler(&gHandler);
  return true;
}();

}  // namespace
