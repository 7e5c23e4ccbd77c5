#include "support/SoxLevels.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "support/AudioFixture.h"

extern char** environ;

namespace soxlevels {

namespace {

// Runs sox with `args`, its standard error going to `stderrPath`; true when it exits 0.
bool runWithReport(const std::vector<std::string>& args, const std::string& stderrPath) {
  const std::string sox = audiofixture::soxPath();
  if (sox.empty()) return false;
  std::vector<char*> argv{const_cast<char*>("sox")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, sox.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The number after `label` on its line of the report.
std::optional<double> field(const std::string& report, const std::string& label) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(label, 0) != 0) continue;
    const std::string value = line.substr(label.size());
    std::istringstream in(value);
    std::string word;
    in >> word;
    if (word == "-inf") return -std::numeric_limits<double>::infinity();
    try {
      return std::stod(word);
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Levels> measure(const std::string& wavPath, size_t start, size_t count,
                              const std::string& scratchPath) {
  if (!runWithReport({wavPath, "-n", "trim", std::to_string(start) + "s",
                      std::to_string(count) + "s", "stats"},
                     scratchPath)) {
    return std::nullopt;
  }
  const std::string report = audiofixture::readFile(scratchPath);
  const auto peak = field(report, "Pk lev dB");
  const auto rms = field(report, "RMS lev dB");
  if (!peak || !rms) return std::nullopt;
  return Levels{*peak, *rms};
}

}  // namespace soxlevels
