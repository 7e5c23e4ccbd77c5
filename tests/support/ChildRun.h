#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TempDir.h"

// What a program that ran to its end did.
struct ChildRun {
  int exitCode = -1000;  // minus the signal for a killed program; -1000: not started
  std::string out;
  std::string err;
};

// Returns the text of the file at `path`; empty when there is none.
inline std::string ReadChildOutput(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits for the child `pid` (none when not positive) to end, then reads what it wrote to
// the files `out` and `err`.
inline ChildRun CollectChild(pid_t pid, const std::string& out, const std::string& err) {
  ChildRun run;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid) {
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  run.out = ReadChildOutput(out);
  run.err = ReadChildOutput(err);
  return run;
}

// Runs `arguments` (the program first; no shell) to its end with nothing on standard input
// and without the environment variables named in `unset`; collects what it wrote.
inline ChildRun RunToEnd(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& unset = {}) {
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string name(*entry, std::strcspn(*entry, "="));
    if (std::find(unset.begin(), unset.end(), name) == unset.end()) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  TempDir dir;
  const std::string out = dir.file("out");
  const std::string err = dir.file("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0) {
    pid = 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return CollectChild(pid, out, err);
}

// Runs `body` in a forked copy of this process, with nothing on standard input, and
// collects what it wrote; its result is the exit code. For a parent that runs no other
// thread: the copy has only the calling thread, so it may start a runtime of its own.
inline ChildRun RunForked(const std::function<int()>& body) {
  TempDir dir;
  const std::string out = dir.file("out");
  const std::string err = dir.file("err");
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || outFd < 0 || errFd < 0 || dup2(in, STDIN_FILENO) < 0 ||
        dup2(outFd, STDOUT_FILENO) < 0 || dup2(errFd, STDERR_FILENO) < 0) {
      _exit(127);
    }
    const int code = body();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
  }
  return CollectChild(pid, out, err);
}
