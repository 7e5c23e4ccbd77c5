/*
 * Measures the peak and RMS levels of a run of samples by running sox's stats effect, with its
 * report written to a scratch file, then reading both numbers out of that report by their line
 * labels.
 */
#include "support/SoxLevels.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include "support/AudioFixture.h"

namespace soxlevels {

namespace {

// The number after `label` on its line of the report.
std::optional<double> field(const std::string& report, const std::string& label) {
  std::istringstream lines(report);
  std::string line;
  while (std::getline(lines, line)) {
    // Only lines that begin with the label count, and the first such line decides even if its
    // number cannot be parsed.
    if (line.rfind(label, 0) != 0) continue;
    const std::string value = line.substr(label.size());
    std::istringstream in(value);
    std::string word;
    in >> word;
    // Silence is reported as the word "-inf", which becomes negative infinity.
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

// The "s" suffix makes sox read start and count as sample counts, not seconds.
std::optional<Levels> measure(const std::string& wavPath, size_t start, size_t count,
                              const std::string& scratchPath) {
  // sox writes the stats report on its standard error.
  if (!audiofixture::runSox({wavPath, "-n", "trim", std::to_string(start) + "s",
                             std::to_string(count) + "s", "stats"},
                            "", scratchPath)) {
    return std::nullopt;
  }
  const std::string report = audiofixture::readFile(scratchPath);
  const auto peak = field(report, "Pk lev dB");
  const auto rms = field(report, "RMS lev dB");
  // Both levels must be found; a report with only one of them yields nullopt.
  if (!peak || !rms) return std::nullopt;
  return Levels{*peak, *rms};
}

}  // namespace soxlevels
