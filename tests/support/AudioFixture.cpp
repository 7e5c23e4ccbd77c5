/*
 * Builds test audio and WAV images without the product's own reader or codec, and drives the
 * external sox program. Signal generators produce mono 16-bit samples through one clamping helper,
 * and snrDb compares a decoded result with its input. The byte helpers (le16, le32, chunk, riff)
 * put together the PCM and IMA ADPCM images, and findChunk walks an image back apart. soxPath,
 * runSox and soxDecode find sox on PATH, run it with its output sent to a file, and read that file
 * back as samples.
 */
#include "support/AudioFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace audiofixture {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds, then clamps to ±32767, so -32768 never comes out; for example 1.5 gives 49151 and is
// clamped to 32767.
int16_t toSample(double value) {
  const double scaled = std::lround(value * 32767.0);
  return int16_t(std::max(-32767.0, std::min(32767.0, scaled)));
}

}  // namespace

std::vector<int16_t> sweep(uint32_t rate, double seconds, double fromHz, double toHz) {
  // The count is truncated, so 8000 Hz for 0.5001 s gives 4000 samples.
  const size_t count = size_t(rate * seconds);
  std::vector<int16_t> out(count);
  double phase = 0;
  for (size_t i = 0; i < count; ++i) {
    // The frequency moves geometrically from fromHz at sample 0 toward toHz, which it just fails
    // to reach at the last sample. The phase is accumulated rather than computed from i, so the
    // wave stays continuous while its frequency changes.
    const double hz = fromHz * std::pow(toHz / fromHz, double(i) / double(count));
    phase += 2 * kPi * hz / rate;
    out[i] = toSample(0.5 * std::sin(phase));
  }
  return out;
}

std::vector<int16_t> whiteNoise(size_t count, double dbfs) {
  // Converts dBFS to a linear gain, e.g. -6 dBFS gives about 0.501 of full scale.
  const double level = std::pow(10.0, dbfs / 20.0);
  std::vector<int16_t> out(count);
  uint32_t seed = 12345;
  for (int16_t& sample : out) {
    seed = seed * 1664525u + 1013904223u;  // a fixed sequence, so failures repeat
    // The top 24 bits of the seed map to [0, 1), which is then stretched to [-1, 1) and scaled by
    // level. The seed starts at the same value on each call, so every call with the same count
    // returns the same samples.
    sample = toSample(level * (double(seed >> 8) / double(1u << 24) * 2 - 1));
  }
  return out;
}

std::vector<int16_t> square(uint32_t rate, size_t count, double hz, double level) {
  std::vector<int16_t> out(count);
  // The half period is truncated to whole samples: 8000 Hz at 1000 Hz gives 4, so there are four
  // samples at +level and then four at -level.
  const size_t half = size_t(rate / hz / 2);
  for (size_t i = 0; i < count; ++i) out[i] = toSample((i / half) % 2 == 0 ? level : -level);
  return out;
}

std::vector<int16_t> steps(size_t count, size_t stepLength) {
  static const int16_t kLevels[] = {0, 20000, -20000, 3000, -28000, 28000, 100, -5};
  std::vector<int16_t> out(count);
  // Holds each of the eight levels for stepLength samples, then starts over; with stepLength 3,
  // samples 0 to 2 are 0 and samples 3 to 5 are 20000.
  for (size_t i = 0; i < count; ++i) out[i] = kLevels[(i / stepLength) % std::size(kLevels)];
  return out;
}

std::vector<int16_t> tone(uint32_t rate, size_t count, double hz, double level) {
  std::vector<int16_t> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = toSample(level * std::sin(2 * kPi * hz * i / rate));
  return out;
}

double snrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded) {
  double signal = 0;
  double noise = 0;
  // Only the common length counts, so extra samples in either vector are ignored.
  for (size_t i = 0; i < std::min(input.size(), decoded.size()); ++i) {
    signal += double(input[i]) * input[i];
    const double e = double(input[i]) - decoded[i];
    noise += e * e;
  }
  // This test comes first, so identical inputs give +infinity even when they are silent or empty;
  // input that is silent but decoded with any error gives -infinity.
  if (noise == 0) return INFINITY;
  if (signal == 0) return -INFINITY;
  return 10 * std::log10(signal / noise);
}

// Little-endian: the low byte comes first, so 0x1234 gives the bytes 0x34, 0x12.
std::string le16(uint16_t value) { return {char(value & 0xFF), char(value >> 8)}; }
std::string le32(uint32_t value) { return le16(uint16_t(value)) + le16(uint16_t(value >> 16)); }

std::string pcmBytes(const std::vector<int16_t>& samples) {
  std::string out;
  out.reserve(samples.size() * 2);
  for (int16_t s : samples) out += le16(uint16_t(s));
  return out;
}

std::vector<int16_t> samplesOf(const std::string& bytes) {
  // An odd trailing byte is dropped by the division.
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = int16_t(uint16_t(uint8_t(bytes[2 * i]) | (uint8_t(bytes[2 * i + 1]) << 8)));
  }
  return out;
}

std::string chunk(const std::string& id, const std::string& body) {
  return id + le32(uint32_t(body.size())) + body;
}

std::string riff(const std::string& chunks) {
  // The RIFF size counts the four bytes of "WAVE" as well as the chunks.
  return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string pcmFormatBody(uint16_t channels, uint32_t rate, uint16_t bits) {
  // For mono 16-bit audio at 8000 Hz, the block align is 2 and the byte rate is 16000.
  const uint16_t align = uint16_t(channels * bits / 8);
  return le16(1) + le16(channels) + le32(rate) + le32(rate * align) + le16(align) + le16(bits);
}

std::string pcmWav(const std::vector<int16_t>& samples, uint32_t rate) {
  return riff(chunk("fmt ", pcmFormatBody(1, rate, 16)) + chunk("data", pcmBytes(samples)));
}

std::string imaWav(const std::string& blocks, uint32_t rate, uint32_t sampleCount) {
  // The fields follow the WAVE format layout: tag, channels, rate, average bytes per second, block
  // align, 4 bits per sample, a 2-byte extension size, then samples per block. At 8000 Hz the
  // average is 8000·256/505, truncated to 4055. The 64-bit product keeps rate·256 from
  // overflowing.
  const std::string format = le16(0x11) + le16(1) + le32(rate) +
                             le32(uint32_t(uint64_t(rate) * kBlockBytes / kBlockSamples)) +
                             le16(kBlockBytes) + le16(4) + le16(2) + le16(kBlockSamples);
  return riff(chunk("fmt ", format) + chunk("fact", le32(sampleCount)) + chunk("data", blocks));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<std::string> findChunk(const std::string& image, const std::string& id) {
  // Only "WAVE" at offset 8 is checked; the "RIFF" tag and the RIFF size are not read.
  if (image.size() < 12 || image.compare(8, 4, "WAVE") != 0) return std::nullopt;
  size_t at = 12;
  while (at + 8 <= image.size()) {
    const std::string header = image.substr(at, 8);
    const uint32_t size = uint32_t(uint8_t(header[4])) | uint32_t(uint8_t(header[5])) << 8 |
                          uint32_t(uint8_t(header[6])) << 16 | uint32_t(uint8_t(header[7])) << 24;
    // A chunk whose stated size runs past the end of the image ends the search with nullopt, even
    // if a later chunk would match.
    if (size > image.size() - at - 8) return std::nullopt;
    if (header.compare(0, 4, id) == 0) return image.substr(at + 8, size);
    // A chunk of odd size is followed by a pad byte: a 3-byte body at offset 12 puts the next
    // header at 24.
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

std::string soxPath() {
  const char* path = std::getenv("PATH");
  // When PATH is unset, the two fallback directories are searched. An empty PATH entry yields the
  // candidate "/sox", and the first executable found wins.
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = dir + "/sox";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool runSox(const std::vector<std::string>& args, const std::string& stdoutPath,
            const std::string& stderrPath) {
  const std::string sox = soxPath();
  if (sox.empty()) return false;
  // argv[0] is the plain name, while the program itself comes from the full path; the pointers
  // into args stay valid because args outlives the spawn.
  std::vector<char*> argv{const_cast<char*>("sox")};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!stderrPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, sox.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  // waitpid is retried only when a signal interrupted it; any other error is reported as failure.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A sox that a signal killed counts as a failure, just like a nonzero exit.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::vector<int16_t>> soxDecode(const std::string& wavPath,
                                              const std::string& scratchPath) {
  // The "-" output sends the raw samples to standard output, which runSox sends to scratchPath;
  // the file is then read back as 16-bit samples.
  if (!runSox({wavPath, "-t", "raw", "-e", "signed", "-b", "16", "-"}, scratchPath)) {
    return std::nullopt;
  }
  return samplesOf(readFile(scratchPath));
}

}  // namespace audiofixture
