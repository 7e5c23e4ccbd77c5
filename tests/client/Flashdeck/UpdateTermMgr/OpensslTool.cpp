/*
 * Runs the openssl command-line tool as child processes started without a shell. Standard input
 * comes from /dev/null, and both output streams are appended to one log file. runAll keeps a FIFO
 * of running children: once `parallel` are running, it waits for the oldest before starting the
 * next. A failed start stops new starts, but children already running are still reaped.
 */
#include "client/Flashdeck/UpdateTermMgr/OpensslTool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

// Starts one child; returns its pid, or -1.
pid_t start(const std::vector<std::string>& args, const std::string& logPath) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("openssl"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Duplicating fd 1 onto 2 after the log is opened makes stderr share the same append-mode file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

bool reap(pid_t pid) {
  int status = 0;
  // A wait interrupted by a signal is retried; any other failure counts as a failed run.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool OpensslTool::runAll(const std::vector<std::vector<std::string>>& commands,
                         int parallel) const {
  bool ok = true;
  std::vector<pid_t> running;
  for (const auto& args : commands) {
    if (static_cast<int>(running.size()) >= parallel) {
      // Reaping happens before `&& ok`, so a child is always reaped even after an earlier failure.
      ok = reap(running.front()) && ok;
      running.erase(running.begin());
    }
    pid_t pid = start(args, logPath_);
    if (pid < 0) {
      ok = false;
      // No later command starts, but the children already running are still reaped below.
      break;
    }
    running.push_back(pid);
  }
  for (pid_t pid : running) ok = reap(pid) && ok;
  return ok;
}
