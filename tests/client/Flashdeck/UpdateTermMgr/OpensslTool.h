#pragma once

#include <string>
#include <vector>

// Runs the openssl command-line tool as child processes, each with an argument vector
// (no shell); their output goes to the log file.
class OpensslTool {
 public:
  explicit OpensslTool(std::string logPath) : logPath_(std::move(logPath)) {}

  // Returns true when `openssl <args>` ran and exited with status 0.
  bool run(const std::vector<std::string>& args) const { return runAll({args}, 1); }
  // Runs every command, at most `parallel` at a time; returns true when all succeeded.
  bool runAll(const std::vector<std::vector<std::string>>& commands, int parallel) const;

 private:
  std::string logPath_;
};
