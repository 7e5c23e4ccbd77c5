// Levels of a stretch of a WAV file as sox measures them ("sox x.wav -n trim ... stats"),
// so that tests do not judge the product's audio with the product's own arithmetic.
#ifndef MERVANE_TESTS_SUPPORT_SOXLEVELS_H_
#define MERVANE_TESTS_SUPPORT_SOXLEVELS_H_

#include <cstddef>
#include <optional>
#include <string>

namespace soxlevels {

struct Levels {
  double peakDb = 0;  // "Pk lev dB"; -inf for digital silence
  double rmsDb = 0;   // "RMS lev dB"
};

// The levels of `count` samples of `wavPath` from sample `start`; nullopt when sox fails
// or prints no levels. `scratchPath` receives sox's report.
std::optional<Levels> measure(const std::string& wavPath, size_t start, size_t count,
                              const std::string& scratchPath);

}  // namespace soxlevels

#endif  // MERVANE_TESTS_SUPPORT_SOXLEVELS_H_
