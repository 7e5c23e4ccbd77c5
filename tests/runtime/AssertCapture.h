// Check hook of every test binary: any failed check fails the running test, unless a
// ScopedAssertCapture is alive, which records the texts instead. A failed check that
// GoogleTest cannot count (outside its test run, or in a child process) ends the process
// with kUncountedCheckExit after writing "unexpected assertion outside a running test: "
// and the check's text on standard error.
#ifndef MERVANE_TESTS_RUNTIME_ASSERTCAPTURE_H_
#define MERVANE_TESTS_RUNTIME_ASSERTCAPTURE_H_

#include <string>
#include <vector>

// Exit status of a process ended by a failed check that GoogleTest could not count.
constexpr int kUncountedCheckExit = 1;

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
