// The WAV file source: whole IMA blocks of the first data chunk, their pacing, the formats
// it refuses, and blocks that sox decodes exactly as our decoder does.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/ImaBlocks.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXWavSource.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace af = audiofixture;

namespace {

// Bytes the source leaves free at the front of every packet; readAll expects them zero and the IMA
// block right after, so each packet is kReserve + kImaBlockBytes long.
constexpr int kReserve = 12;

class WavSource : public ::testing::Test {
 protected:
  // The source stores where its packet pointer and length live into buffer_ and length_, and every
  // read is then seen through them.
  int open(const std::string& path) {
    return source_.open(path.c_str(), kReserve, &buffer_, &length_);
  }
  // Reads to the end; returns the blocks and checks each read's duration and packet.
  std::string readAll(int expectedMicroseconds) {
    std::string blocks;
    int rc;
    // Every return other than kEnd is the duration of the block just read, in microseconds.
    while ((rc = source_.read()) != TLXFileSourceIf::kEnd) {
      EXPECT_EQ(rc, expectedMicroseconds);
      EXPECT_EQ(*length_, kReserve + kImaBlockBytes);
      // Copies *length_ bytes from the source's buffer; the first kReserve must be zero and only
      // the rest is appended as the block.
      const std::string packet(reinterpret_cast<char*>(*buffer_), *length_);
      EXPECT_EQ(packet.substr(0, kReserve), std::string(kReserve, '\0'));
      blocks += packet.substr(kReserve);
    }
    return blocks;
  }

  TempDir dir_;
  TLXWavSource source_;
  // Both stay null until open succeeds, so they must not be dereferenced before it.
  uint8_t* const* buffer_ = nullptr;
  const int* length_ = nullptr;
};

}  // namespace

TEST_F(WavSource, SoxTonesGiveWholeBlocksPacedByTheirRate) {
  if (af::soxPath().empty()) {
    FAIL() << af::kNoSox;
  }
  struct Case {
    uint32_t rate;
    int microseconds;
  };
  // Halving the rate roughly doubles each block's duration: 31562 at 16000 Hz against 63125 at
  // 8000 Hz.
  for (const Case& c : {Case{16000, 31562}, Case{8000, 63125}}) {
    SCOPED_TRACE(c.rate);
    const std::string wav = dir_.file("tone.wav");
    // 0.5 s is not a whole number of blocks: the last partial block is never sent.
    ASSERT_TRUE(af::runSox({"-n", "-r", std::to_string(c.rate), "-b", "16", "-c", "1", wav,
                            "synth", "0.5", "sine", "440", "vol", "0.7"}));
    ASSERT_EQ(open(wav), TLXFileSourceIf::kOK);
    EXPECT_EQ(source_.getSampleRate(), int(c.rate));
    // The expected blocks are encoded from the samples sox actually wrote, not from the synth
    // parameters.
    const std::vector<int16_t> samples = af::samplesOf(*af::findChunk(af::readFile(wav), "data"));
    const std::string blocks = readAll(c.microseconds);
    // Integer division on both sides drops the trailing partial block, which the source never
    // sends.
    EXPECT_EQ(blocks.size() / kImaBlockBytes, samples.size() / kImaBlockSamples);
    EXPECT_EQ(blocks, imaEncodeBlocks(samples));

    // sox decodes the blocks, wrapped, exactly as our decoder does.
    const std::string ima = dir_.write("ima.wav", af::imaWav(blocks, c.rate,
        uint32_t(blocks.size() / kImaBlockBytes * kImaBlockSamples)));
    // The sample count handed to imaWav covers whole blocks only, so sox and imaDecodeBlocks
    // decode the same span.
    const auto sox = af::soxDecode(ima, dir_.file("ima.raw"));
    ASSERT_TRUE(sox.has_value());
    EXPECT_EQ(*sox, imaDecodeBlocks(blocks));
  }
}

TEST_F(WavSource, PlaysOnlyTheFirstDataChunk) {
  // Noise in a LIST chunk before the data and in chunks after it must not be played.
  const std::vector<int16_t> samples = af::tone(16000, kImaBlockSamples * 2 + 300, 300, 0.5);
  const std::string noise = af::pcmBytes(af::whiteNoise(kImaBlockSamples * 2, -3));
  // The only playable chunk is the first data chunk; the noise before it in LIST and after it in
  // bext and a second data chunk must not show up in the blocks.
  const std::string image = af::riff(af::chunk("fmt ", af::pcmFormatBody(1, 16000, 16)) +
                                     af::chunk("LIST", noise) +
                                     af::chunk("data", af::pcmBytes(samples)) +
                                     af::chunk("bext", noise) + af::chunk("data", noise));
  ASSERT_EQ(open(dir_.write("list.wav", image)), TLXFileSourceIf::kOK);
  EXPECT_EQ(readAll(31562), imaEncodeBlocks(samples));
}

TEST_F(WavSource, RefusesWhatTheStreamCannotCarry) {
  std::string logged;
  // Log text is gathered here so that the warning can be checked; the sink is cleared again at the
  // end.
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) { logged += text; });
  struct Case {
    const char* name;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    const char* format;
  };
  // Each case breaks a different rule: two channels, 8 bits, or a rate of 0. The warning must
  // quote the path and this exact format text.
  const Case cases[] = {
      {"stereo.wav", 2, 16000, 16, "2 channels, 16 bits at 16000 Hz"},
      {"eight.wav", 1, 16000, 8, "1 channels, 8 bits at 16000 Hz"},
      {"zero.wav", 1, 0, 16, "1 channels, 16 bits at 0 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    // The data chunk itself is valid, so the format is the only thing at fault.
    const std::string path = dir_.write(
        c.name, af::riff(af::chunk("fmt ", af::pcmFormatBody(c.channels, c.rate, c.bits)) +
                         af::chunk("data", std::string(4040, '\1'))));
    EXPECT_EQ(open(path), TLXFileSourceIf::kFailed);
    EXPECT_NE(logged.find("WARN"), std::string::npos) << logged;
    EXPECT_NE(logged.find(path), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.format), std::string::npos) << logged;
  }
  TLXLogger::instance()->setConsoleSink(nullptr);
}

TEST_F(WavSource, FailedOpenLeavesNoFile) {
  const std::vector<int16_t> samples(kImaBlockSamples * 3, 1000);
  // Three whole blocks of a constant 1000, so the first read returns a full block at 16000 Hz.
  ASSERT_EQ(open(dir_.write("good.wav", af::pcmWav(samples, 16000))), TLXFileSourceIf::kOK);
  EXPECT_EQ(source_.read(), 31562);
  // A failed open also closes the file opened before it: reads give kEnd and seek refuses.
  EXPECT_EQ(open(dir_.file("missing.wav")), TLXFileSourceIf::kFailed);
  EXPECT_EQ(source_.read(), TLXFileSourceIf::kEnd);
  EXPECT_FALSE(source_.seek(0));
}

TEST_F(WavSource, EncodeBlockNeedsAWholeBlockAndRoom) {
  const std::string pcm = af::pcmBytes(std::vector<int16_t>(kImaBlockSamples, 5000));
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pcm.data());
  uint8_t out[kImaBlockBytes];
  std::fill(out, out + kImaBlockBytes, 0xEE);
  // Too little input, too little room and null input are each refused; out[0] still being 0xEE
  // shows nothing was written.
  EXPECT_EQ(source_.encodeBlock(bytes, kImaBlockPcmBytes - 1, out, kImaBlockBytes), 0);
  EXPECT_EQ(source_.encodeBlock(bytes, kImaBlockPcmBytes, out, kImaBlockBytes - 1), 0);
  EXPECT_EQ(source_.encodeBlock(nullptr, kImaBlockPcmBytes, out, kImaBlockBytes), 0);
  EXPECT_EQ(out[0], 0xEE);
  // The valid call also returns 0, so success is seen in the output: the block starts with the
  // first sample as a little-endian 16-bit value, 5000.
  EXPECT_EQ(source_.encodeBlock(bytes, kImaBlockPcmBytes, out, kImaBlockBytes), 0);
  EXPECT_EQ(out[0] | (out[1] << 8), 5000);
}
