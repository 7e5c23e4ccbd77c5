/*
 * Runs the flashdeck binary as a child process for tests. It can run with stdin fed from a pipe
 * and stdout and stderr sent to temporary files, or attached to a pseudo-terminal that tests type
 * into and read. Both start paths fork and share execFlashdeck, which sets the display and
 * sanitizer environment, changes into workingDirectory_ and execs the binary. pid_ tracks the live
 * child. wait() and kill() reap it and reset pid_ to -1, after which later calls do nothing. The
 * destructor kills any remaining child, closes the terminal and deletes the output files.
 */
#include "client/Flashdeck/FlashdeckProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string tempPath() {
  char pattern[] = "/tmp/flashdeck-out-XXXXXX";
  // Only the name is kept; the child reopens the file with O_TRUNC.
  int fd = mkstemp(pattern);
  if (fd >= 0) close(fd);
  return pattern;
}

// In the child: the environment of the run, then exec.
[[noreturn]] void execFlashdeck(const std::vector<std::string>& arguments,
                                const std::string& directory, bool noDisplay) {
  if (noDisplay) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
  } else {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
  // Exit code 126 means chdir failed and 127 means execv failed, so wait() can tell the two apart.
  if (chdir(directory.c_str()) != 0) _exit(126);
  std::vector<char*> argv;
  std::string program = FlashdeckProcess::binary();
  argv.push_back(program.data());
  // execv needs non-const char pointers, so the arguments are copied first.
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

std::string FlashdeckProcess::binary() { return FLASHDECK_BINARY; }

std::string FlashdeckProcess::directory() {
  std::string path = binary();
  return path.substr(0, path.rfind('/'));
}

FlashdeckProcess::~FlashdeckProcess() {
  kill();
  if (terminal_ >= 0) close(terminal_);
  if (!outPath_.empty()) unlink(outPath_.c_str());
  if (!errPath_.empty()) unlink(errPath_.c_str());
}

bool FlashdeckProcess::start(const std::vector<std::string>& arguments, const std::string& input) {
  outPath_ = tempPath();
  errPath_ = tempPath();
  int in[2];
  // O_CLOEXEC keeps the write end out of the exec'd program; otherwise flashdeck would never see
  // end of file on stdin. dup2 gives the copy on fd 0 no close-on-exec flag.
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    dup2(in[0], STDIN_FILENO);
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    execFlashdeck(arguments, workingDirectory_, noDisplay_);
  }
  close(in[0]);
  // The whole input is written once, and closing the write end then gives the child end of file.
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  return true;
}

bool FlashdeckProcess::startOnTerminal(const std::vector<std::string>& arguments) {
  // forkpty gives the child the pseudo-terminal as its standard streams; terminal_ is the side the
  // test reads and writes.
  pid_ = forkpty(&terminal_, nullptr, nullptr, nullptr);
  if (pid_ < 0) return false;
  if (pid_ == 0) execFlashdeck(arguments, workingDirectory_, noDisplay_);
  return true;
}

// Returns the exit status, or minus the signal number if a signal ended the child. It returns
// -1000 on timeout or when there is no child, and checks every 20 ms.
int FlashdeckProcess::wait(std::chrono::milliseconds limit) {
  auto giveUp = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= giveUp) return -1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1000;
}

void FlashdeckProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

bool FlashdeckProcess::signal(int signal) { return pid_ > 0 && ::kill(pid_, signal) == 0; }

bool FlashdeckProcess::type(const std::string& text) {
  return terminal_ >= 0 &&
         write(terminal_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::string FlashdeckProcess::readTerminalUntil(const std::string& marker,
                                                std::chrono::milliseconds limit) {
  std::string shown;
  auto giveUp = std::chrono::steady_clock::now() + limit;
  // The marker is searched for in everything read so far, so it may span reads. Whatever arrived
  // is returned even on timeout or when the stream ends.
  while (shown.find(marker) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        giveUp - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{terminal_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[512];
    ssize_t got = read(terminal_, buffer, sizeof(buffer));
    if (got <= 0) break;
    shown.append(buffer, static_cast<size_t>(got));
  }
  return shown;
}

bool FlashdeckProcess::terminalEchoes() const {
  termios settings{};
  return terminal_ >= 0 && tcgetattr(terminal_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// The whole file is read again on each call.
std::string FlashdeckProcess::standardOutput() const { return slurp(outPath_); }
std::string FlashdeckProcess::standardError() const { return slurp(errPath_); }
