#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// Runs the real `flashdeck` binary for a test: offscreen or without a display, leak checks
// off (Qt's font set-up keeps allocations), standard input fed from a text, standard output
// and error collected. One thread.
class FlashdeckProcess {
 public:
  // The built binary, and the directory it runs in (where translate/ lies).
  static std::string binary();
  static std::string directory();

  FlashdeckProcess() = default;
  ~FlashdeckProcess();
  FlashdeckProcess(const FlashdeckProcess&) = delete;
  FlashdeckProcess& operator=(const FlashdeckProcess&) = delete;

  // Runs the next start in `path` instead of directory().
  void setWorkingDirectory(const std::string& path) { workingDirectory_ = path; }
  // Runs the next start with no display and no Qt platform named (no DISPLAY,
  // WAYLAND_DISPLAY or QT_QPA_PLATFORM), as over SSH or under a service manager.
  void setNoDisplay() { noDisplay_ = true; }

  // Starts the binary with `arguments`, writing `input` to its standard input and closing
  // it. Returns false when it could not be started.
  bool start(const std::vector<std::string>& arguments, const std::string& input);
  // Starts it on a pseudo-terminal: its standard input and output are the terminal.
  bool startOnTerminal(const std::vector<std::string>& arguments);

  // Waits for the exit. Returns the exit code, or -1000 after `limit` (the process runs on).
  int wait(std::chrono::milliseconds limit);
  // Ends the process (SIGKILL) and reaps it.
  void kill();
  // Sends `signal` to the running process. Returns false when none runs.
  bool signal(int signal);

  // Writes to the terminal; reads what it showed, waiting until `marker` appears (or the
  // time-out). startOnTerminal only.
  bool type(const std::string& text);
  std::string readTerminalUntil(const std::string& marker, std::chrono::milliseconds limit);
  // Returns whether the terminal shows what is typed; it keeps its settings after the
  // process has ended. startOnTerminal only.
  bool terminalEchoes() const;

  // Everything written so far (after wait or kill).
  std::string standardOutput() const;
  std::string standardError() const;

 private:
  std::string workingDirectory_ = directory();
  bool noDisplay_ = false;
  pid_t pid_ = -1;
  int terminal_ = -1;
  std::string outPath_;
  std::string errPath_;
};
