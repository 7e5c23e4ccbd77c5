// The IMA ADPCM codec: its edge cases, and bit-for-bit agreement with sox in both
// directions (sox encodes and decodes independently of our code).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/ImaBlocks.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace af = audiofixture;

namespace {

constexpr uint32_t kRate = 16000;

std::vector<int16_t> wholeBlocks(std::vector<int16_t> samples) {
  samples.resize(samples.size() / kImaBlockSamples * kImaBlockSamples);
  return samples;
}

bool reachesFloor(const std::vector<int16_t>& samples) {
  return std::find(samples.begin(), samples.end(), int16_t(-32768)) != samples.end();
}

struct Signal {
  const char* name;
  std::function<std::vector<int16_t>()> make;
};

const Signal kSignals[] = {
    {"sweep 50 Hz-7 kHz", [] { return af::sweep(kRate, 4.0, 50, 7000); }},
    {"white noise -6 dBFS", [] { return af::whiteNoise(kRate * 2, -6); }},
    {"square 0.9 FS", [] { return af::square(kRate, kRate * 2, 100, 0.9); }},
    {"silence", [] { return std::vector<int16_t>(kRate, 0); }},
    {"steps", [] { return af::steps(kRate * 2, 700); }},
};

// sox's encoder looks ahead and overshoots a full-swing square to -32768, where our decoder
// stops at -32767; its inputs keep the square at half scale so that the two must agree.
const Signal kSoxInputs[] = {
    {"sweep 50 Hz-7 kHz", [] { return af::sweep(kRate, 4.0, 50, 7000); }},
    {"white noise -6 dBFS", [] { return af::whiteNoise(kRate * 2, -6); }},
    {"square 0.5 FS", [] { return af::square(kRate, kRate * 2, 100, 0.5); }},
    {"silence", [] { return std::vector<int16_t>(kRate, 0); }},
    {"steps", [] { return af::steps(kRate * 2 + 123, 700); }},
};

class ImaAgainstSox : public ::testing::Test {
 protected:
  void SetUp() override {
    if (af::soxPath().empty()) {
      FAIL() << af::kNoSox;
    }
  }
  TempDir dir_;
};

}  // namespace

TEST(ImaAdpcm, EdgeCasesOfOneSample) {
  // The lowest value sits one above the 16-bit minimum: -32768 after -32767 at index 0
  // gives d = 1 >= step/4, so code 9, and the prediction is held at -32767.
  AdpcmState state{int16_t(-32767), 0};
  EXPECT_EQ(adpcmEncodeSample(-32768, &state), 9);
  EXPECT_EQ(state.predicted, -32767);
  EXPECT_EQ(state.index, 0);

  // Only the low four bits of a code count.
  AdpcmState a{100, 40};
  AdpcmState b{100, 40};
  EXPECT_EQ(adpcmDecodeSample(0xF3, &a), adpcmDecodeSample(0x03, &b));
  EXPECT_EQ(a.index, b.index);
}

TEST(ImaAdpcm, SilenceFromAFreshStateStaysAtIndexZero) {
  const std::vector<int16_t> zeros(kImaBlockSamples, 0);
  AdpcmState state;
  uint8_t block[kImaBlockBytes];
  std::fill(block, block + kImaBlockBytes, 0xAA);
  adpcmEncodeBlock(zeros.data(), block, &state);
  EXPECT_TRUE(std::all_of(block, block + kImaBlockBytes, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(state.index, 0);
  EXPECT_EQ(state.predicted, 0);
}

TEST(ImaAdpcm, BlockHeaderIndexStartsTheStep) {
  // Sample 0, code 1 then 0: difference step/8 + step/4, so 4095 + 8191 at step 32767.
  uint8_t block[kImaBlockBytes] = {0, 0, 88, 0, 0x01};
  int16_t samples[kImaBlockSamples];
  adpcmDecodeBlock(block, samples);
  EXPECT_EQ(samples[0], 0);
  EXPECT_EQ(samples[1], 4095 + 8191);

  // An index byte past the table decodes as 88 instead of reading beyond it.
  int16_t clamped[kImaBlockSamples];
  for (uint8_t index : {uint8_t(89), uint8_t(200), uint8_t(255)}) {
    block[2] = index;
    adpcmDecodeBlock(block, clamped);
    EXPECT_TRUE(std::equal(samples, samples + kImaBlockSamples, clamped)) << int(index);
  }
}

TEST(ImaAdpcm, BlockRoundTripKeepsFirstSampleAndCarriesTheIndex) {
  const std::vector<int16_t> input = af::tone(kRate, kImaBlockSamples * 3, 440, 0.7);
  AdpcmState state;
  uint8_t block[kImaBlockBytes];
  int16_t decoded[kImaBlockSamples];
  for (int b = 0; b < 3; ++b) {
    const int32_t indexBefore = state.index;
    adpcmEncodeBlock(input.data() + b * kImaBlockSamples, block, &state);
    EXPECT_EQ(block[2], indexBefore) << "block " << b;
    EXPECT_EQ(block[3], 0);
    adpcmDecodeBlock(block, decoded);
    EXPECT_EQ(decoded[0], input[b * kImaBlockSamples]);
  }
  EXPECT_GT(state.index, 0);
}

TEST(ImaAdpcm, FloorIsMinus32767WhereSoxGoesTo32768) {
  // sox decodes this block to -32768; ours never goes below -32767.
  uint8_t block[kImaBlockBytes];
  std::fill(block, block + kImaBlockBytes, 0xFF);
  block[0] = 0x01;  // -32767
  block[1] = 0x80;
  block[2] = 88;
  block[3] = 0;
  int16_t samples[kImaBlockSamples];
  adpcmDecodeBlock(block, samples);
  EXPECT_EQ(*std::min_element(samples, samples + kImaBlockSamples), -32767);
  EXPECT_EQ(samples[1], -32767);
}

TEST_F(ImaAgainstSox, OurBlocksDecodeInSoxExactlyAsInOurDecoder) {
  for (const Signal& signal : kSignals) {
    SCOPED_TRACE(signal.name);
    const std::vector<int16_t> input = wholeBlocks(signal.make());
    const std::string blocks = imaEncodeBlocks(input);
    const std::string wav = dir_.write("ours.wav", af::imaWav(blocks, kRate, uint32_t(input.size())));
    const auto sox = af::soxDecode(wav, dir_.file("ours.raw"));
    ASSERT_TRUE(sox.has_value()) << "sox could not decode our IMA WAV";
    const std::vector<int16_t> ours = imaDecodeBlocks(blocks);
    ASSERT_EQ(sox->size(), input.size());
    EXPECT_FALSE(reachesFloor(*sox)) << "the comparison needs sox to stay above -32768";
    EXPECT_EQ(*sox, ours);
    const double snr = af::snrDb(input, ours);
    std::printf("[ snr ] %-22s %6.1f dB\n", signal.name, snr);
    if (std::string(signal.name).rfind("sweep", 0) == 0) {
      EXPECT_GT(snr, 20.0);
    }
  }
}

TEST_F(ImaAgainstSox, SoxBlocksDecodeInOurDecoderExactlyAsInSox) {
  for (uint32_t rate : {8000u, 16000u, 44100u}) {
    for (const Signal& signal : kSoxInputs) {
      SCOPED_TRACE(std::string(signal.name) + " at " + std::to_string(rate));
      const std::string in = dir_.write("in.wav", af::pcmWav(signal.make(), rate));
      const std::string out = dir_.file("out.wav");
      ASSERT_TRUE(af::runSox({in, "-e", "ima-adpcm", out})) << "sox could not encode";
      const std::string image = af::readFile(out);
      const auto format = af::findChunk(image, "fmt ");
      const auto data = af::findChunk(image, "data");
      ASSERT_TRUE(format && data && af::findChunk(image, "fact"));
      ASSERT_EQ(format->size(), 20u);
      ASSERT_EQ(af::samplesOf(format->substr(12, 2))[0], kImaBlockBytes) << "block align";
      ASSERT_EQ(data->size() % kImaBlockBytes, 0u);

      const auto sox = af::soxDecode(out, dir_.file("out.raw"));
      ASSERT_TRUE(sox.has_value());
      EXPECT_FALSE(reachesFloor(*sox));
      std::vector<int16_t> ours = imaDecodeBlocks(*data);
      ASSERT_GE(ours.size(), sox->size());
      ours.resize(sox->size());  // the last block is padded; the fact chunk says how far
      EXPECT_EQ(*sox, ours);
    }
  }
}
