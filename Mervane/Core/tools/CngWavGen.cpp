// Writes the comfort-noise file of the mic-talk switch: 2 s of 8000 Hz 16-bit mono white
// noise whose peak is -40 dBFS. A fixed seed and a self-contained generator make every build
// write the same bytes.
//
// Usage: mervane_cng_gen <output path>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kRate = 8000;
constexpr uint32_t kSamples = 2 * kRate;
constexpr int32_t kPeak = 328;  // 20 x log10(328 / 32768) = -40.0 dBFS
constexpr uint32_t kSeed = 0x6d766164;

void putU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32(std::vector<uint8_t>& out, uint32_t v) {
  putU16(out, v & 0xffff);
  putU16(out, v >> 16);
}

void putText(std::vector<uint8_t>& out, const char* text) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(text[i]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.wav>\n", argv[0]);
    return 2;
  }
  const uint32_t dataBytes = kSamples * 2;
  std::vector<uint8_t> wav;
  putText(wav, "RIFF");
  putU32(wav, 36 + dataBytes);
  putText(wav, "WAVE");
  putText(wav, "fmt ");
  putU32(wav, 16);
  putU16(wav, 1);  // PCM
  putU16(wav, 1);  // mono
  putU32(wav, kRate);
  putU32(wav, kRate * 2);
  putU16(wav, 2);
  putU16(wav, 16);
  putText(wav, "data");
  putU32(wav, dataBytes);
  uint32_t state = kSeed;
  for (uint32_t i = 0; i < kSamples; ++i) {
    // xorshift32: defined bit for bit, unlike the library's distributions.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    int32_t sample = static_cast<int32_t>(state % (2 * kPeak + 1)) - kPeak;
    if (i == kSamples / 2) sample = kPeak;  // the peak is met exactly once at least
    putU16(wav, static_cast<uint16_t>(static_cast<int16_t>(sample)));
  }
  FILE* file = std::fopen(argv[1], "wb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ok = std::fwrite(wav.data(), 1, wav.size(), file) == wav.size();
  return std::fclose(file) == 0 && ok ? 0 : 1;
}
