// Assertion hook for runtime tests: any failed check fails the running test, unless a
// ScopedAssertCapture is alive, which records the texts instead.
#ifndef MERVANE_TESTS_RUNTIME_ASSERTCAPTURE_H_
#define MERVANE_TESTS_RUNTIME_ASSERTCAPTURE_H_

#include <string>
#include <vector>

// Installs the test handler again after a test removed it (it is installed at start-up).
void InstallTestAssertHandler();

class ScopedAssertCapture {
 public:
  ScopedAssertCapture();
  ~ScopedAssertCapture();
  ScopedAssertCapture(const ScopedAssertCapture&) = delete;
  ScopedAssertCapture& operator=(const ScopedAssertCapture&) = delete;

  // Returns the texts reported since construction.
  std::vector<std::string> Texts() const;
  size_t Count() const { return Texts().size(); }
};

#endif  // MERVANE_TESTS_RUNTIME_ASSERTCAPTURE_H_
