#include "Mervane/Core/MpegFrameHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Mp3Fixture.h"

namespace {

MpegFrameHeader headerOf(uint32_t word) {
  const std::string bytes = mp3fixture::bigEndian(word);
  MpegFrameHeader header;
  header.load(reinterpret_cast<const uint8_t*>(bytes.data()));
  return header;
}

struct HeaderFacts {
  uint32_t word;
  double version;
  int layer;
  int bitrate;
  int sampleRate;
  int samples;
  int length;
  const char* channelMode;
};

TEST(MpegFrameHeaderTest, DerivesTheFactsOfValidHeaders) {
  const HeaderFacts cases[] = {
      {0xFFFB9064, 1.0, 3, 128, 44100, 1152, 417, "Joint Stereo"},
      {0xFFFB9264, 1.0, 3, 128, 44100, 1152, 418, "Joint Stereo"},
      {0xFFF580C0, 2.0, 2, 64, 22050, 1152, 417, "Single Channel"},
      {0xFFF38064, 2.0, 3, 64, 22050, 576, 208, "Joint Stereo"},
      {0xFFE31800, 2.5, 3, 8, 8000, 576, 72, "Stereo"},
      {0xFFFF1A80, 1.0, 1, 32, 32000, 384, 52, "Dual Channel"},
      {0xFFFDE400, 1.0, 2, 384, 48000, 1152, 1152, "Stereo"},
      {0xFFFBE400, 1.0, 3, 320, 48000, 1152, 960, "Stereo"},
      {0xFFF7E000, 2.0, 1, 256, 22050, 384, 556, "Stereo"},
      {0xFFF3A600, 2.0, 3, 96, 24000, 576, 289, "Stereo"},
  };
  for (const HeaderFacts& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    const MpegFrameHeader header = headerOf(c.word);
    EXPECT_TRUE(header.isValid());
    EXPECT_EQ(header.word(), c.word);
    EXPECT_DOUBLE_EQ(header.versionNumber(), c.version);
    EXPECT_EQ(header.layerNumber(), c.layer);
    EXPECT_EQ(header.bitrate(), c.bitrate);
    EXPECT_EQ(header.sampleRate(), c.sampleRate);
    EXPECT_EQ(header.samplesPerFrame(), c.samples);
    EXPECT_EQ(header.frameLength(), c.length);
    EXPECT_STREQ(header.channelModeName(), c.channelMode);
  }
}

TEST(MpegFrameHeaderTest, LayerIFramesAreWholeFourByteSlots) {
  // 4 x floor(12 x bitrate / rate) bytes, plus one slot with padding; Layers II and III
  // count single bytes.
  const struct {
    uint32_t word;
    int length;
  } cases[] = {
      {0xFFFF1000, 32},   // MPEG 1 Layer I, 32 kbit/s, 44100 Hz (not 34)
      {0xFFFF1200, 36},   // the same, padded
      {0xFFFF4000, 136},  // 128 kbit/s, 44100 Hz (not 139)
      {0xFFFFE000, 484},  // 448 kbit/s, 44100 Hz
      {0xFFFFE200, 488},  // the same, padded
      {0xFFFFC400, 384},  // 384 kbit/s, 48000 Hz: no remainder
      {0xFFF71000, 68},   // MPEG 2 Layer I, 32 kbit/s, 22050 Hz (not 69)
      {0xFFF79400, 288},  // MPEG 2 Layer I, 144 kbit/s, 24000 Hz
      {0xFFE71800, 192},  // MPEG 2.5 Layer I, 32 kbit/s, 8000 Hz
      {0xFFE71A00, 196},  // the same, padded
      {0xFFFD8000, 417},  // MPEG 1 Layer II, 128 kbit/s, 44100 Hz
      {0xFFFD8200, 418},  // the same, padded by one byte
      {0xFFFB9200, 418},  // MPEG 1 Layer III, padded by one byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    const MpegFrameHeader header = headerOf(c.word);
    ASSERT_TRUE(header.isValid());
    EXPECT_EQ(header.frameLength(), c.length);
  }
}

TEST(MpegFrameHeaderTest, RejectsEachBrokenField) {
  const uint32_t invalid[] = {
      0xFF7B9064,  // sync bit missing
      0xFFEB9064,  // reserved version
      0xFFF99064,  // reserved layer
      0xFFFB0064,  // free bitrate
      0xFFFBF064,  // bad bitrate
      0xFFFB9C64,  // reserved sample rate
      0xFFFB9066,  // reserved emphasis
      0x00000000,
  };
  for (uint32_t word : invalid) {
    EXPECT_FALSE(headerOf(word).isValid()) << std::hex << word;
  }
}

TEST(MpegFrameHeaderTest, ReservedFieldsGiveZeroInsteadOfTableOverruns) {
  EXPECT_EQ(headerOf(0xFFFB9C64).sampleRate(), 0);
  EXPECT_EQ(headerOf(0xFFFB9C64).frameLength(), 0);
  EXPECT_EQ(headerOf(0xFFEB9064).sampleRate(), 0);
  EXPECT_EQ(headerOf(0xFFEB9064).bitrate(), 0);
  EXPECT_EQ(headerOf(0xFFF99064).samplesPerFrame(), 0);
  EXPECT_EQ(headerOf(0xFFF99064).bitrate(), 0);
}

int32_t findIn(const std::string& bytes) {
  return MpegFrameHeader::findFirst(reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size());
}

TEST(MpegFrameHeaderTest, FindFirstSkipsId3v2TagsAndGarbage) {
  using namespace mp3fixture;
  EXPECT_EQ(findIn(frame(kMpeg1L3, 417)), 0);
  EXPECT_EQ(findIn(id3v2Tag(100) + frame(kMpeg1L3, 417)), 110);
  EXPECT_EQ(findIn(std::string(7, 'x') + frame(kMpeg1L3, 417)), 7);
  // A frame hidden inside a tag body is skipped with the tag.
  std::string tagged = id3v2Tag(500);
  tagged.replace(20, 4, bigEndian(kMpeg1L3));
  EXPECT_EQ(findIn(tagged + frame(kMpeg1L2, 417)), 510);
  // Two tags in a row.
  EXPECT_EQ(findIn(id3v2Tag(20) + id3v2Tag(40) + frame(kMpeg1L3, 417)), 80);
}

TEST(MpegFrameHeaderTest, FindFirstGivesUpAtTheLimitAndAtTheEnd) {
  using namespace mp3fixture;
  EXPECT_EQ(findIn(""), -1);
  EXPECT_EQ(findIn(std::string(3, '\xFF')), -1);
  EXPECT_EQ(findIn(std::string(1000, 'x')), -1);
  EXPECT_EQ(findIn(bigEndian(kMpeg1L3).substr(0, 3)), -1);
  const uint32_t limit = MpegFrameHeader::kSearchLimit;
  EXPECT_EQ(findIn(std::string(limit - 1, 'x') + bigEndian(kMpeg1L3)), int32_t(limit - 1));
  EXPECT_EQ(findIn(std::string(limit, 'x') + bigEndian(kMpeg1L3)), -1);
  // A tag that runs past the limit ends the search.
  EXPECT_EQ(findIn(id3v2Tag(limit) + bigEndian(kMpeg1L3)), -1);
  // A truncated tag header is only garbage.
  EXPECT_EQ(findIn(std::string("ID3\3\0", 5) + bigEndian(kMpeg1L3)), 5);
}

}  // namespace
