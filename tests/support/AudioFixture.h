// Audio fixtures for the codec, WAV and source tests: test signals, WAV images written
// byte by byte (16-bit PCM, and IMA ADPCM with format tag 0x11), a chunk walker of our own
// for files sox writes, and sox itself as the independent encoder and decoder. Shares no
// code with the product's WAV reader or codec on purpose.
#ifndef MERVANE_TESTS_SUPPORT_AUDIOFIXTURE_H_
#define MERVANE_TESTS_SUPPORT_AUDIOFIXTURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace audiofixture {

constexpr int kBlockSamples = 505;
constexpr int kBlockBytes = 256;

// Signals, 16-bit mono.
std::vector<int16_t> sweep(uint32_t rate, double seconds, double fromHz, double toHz);
std::vector<int16_t> whiteNoise(size_t count, double dbfs);
std::vector<int16_t> square(uint32_t rate, size_t count, double hz, double level);
std::vector<int16_t> steps(size_t count, size_t stepLength);
std::vector<int16_t> tone(uint32_t rate, size_t count, double hz, double level);

// Signal-to-noise ratio of `decoded` against `input` over their common length, in dB.
double snrDb(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded);

std::string le16(uint16_t value);
std::string le32(uint32_t value);
std::string pcmBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> samplesOf(const std::string& bytes);

// A chunk: id and body (without pad byte).
std::string chunk(const std::string& id, const std::string& body);
// "RIFF" size "WAVE" and the given chunks, joined as given.
std::string riff(const std::string& chunks);
// The 16-byte PCM format body.
std::string pcmFormatBody(uint16_t channels, uint32_t rate, uint16_t bits);
// A canonical 44-byte-header PCM WAV of mono 16-bit samples.
std::string pcmWav(const std::vector<int16_t>& samples, uint32_t rate);
// An IMA ADPCM WAV (tag 0x11, block align 256, 505 samples per block, "fact" chunk).
std::string imaWav(const std::string& blocks, uint32_t rate, uint32_t sampleCount);

// The bytes of the file at `path` (empty when it cannot be read).
std::string readFile(const std::string& path);

// The body of the first chunk `id` of a RIFF WAVE image, by our own walk.
std::optional<std::string> findChunk(const std::string& image, const std::string& id);

// Path of the sox program, or empty when it is not installed.
std::string soxPath();
// Runs sox with `args`, its standard output going to `stdoutPath` (may be empty: discarded)
// and its standard error to `stderrPath` (may be empty: inherited). True when it exits 0.
bool runSox(const std::vector<std::string>& args, const std::string& stdoutPath = "",
            const std::string& stderrPath = "");
// Decodes `wavPath` with "sox x.wav -t raw -e signed -b 16 -" into samples; nullopt on error.
std::optional<std::vector<int16_t>> soxDecode(const std::string& wavPath,
                                              const std::string& scratchPath);

inline constexpr const char* kNoSox =
    "sox is not installed; scripts/setup.sh installs it (the codec is checked against it)";

}  // namespace audiofixture

#endif  // MERVANE_TESTS_SUPPORT_AUDIOFIXTURE_H_
