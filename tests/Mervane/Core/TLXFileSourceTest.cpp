// The MP3 file source over byte-built MP3 files: one frame per read behind the header
// reserve, tags that end playback (stepped over in the talk build), resynchronisation,
// seeking by byte rate, failed opens.
#include <gtest/gtest.h>

#include <string>

#include "Mervane/Core/TLXFileSource.h"
#include "support/Mp3Fixture.h"

namespace mf = mp3fixture;

namespace {

constexpr int kReserve = 12;
constexpr int kFrameMicroseconds = 26122;  // 1152 samples at 44100 Hz

// Frame `index` of a file: the 128 kbit/s header and a body that names the frame.
std::string numberedFrame(int index) {
  std::string frame = mf::frame(mf::kMpeg1L3, mf::kMpeg1L3Length);
  for (size_t i = 4; i < frame.size(); ++i) frame[i] = char(index % 200 + 1);
  return frame;
}

std::string numberedFrames(int first, int count) {
  std::string bytes;
  for (int i = first; i < first + count; ++i) bytes += numberedFrame(i);
  return bytes;
}

class Mp3Source : public ::testing::Test {
 protected:
  // Opens `bytes` written as `name`; kOK expected.
  void openBytes(const std::string& name, const std::string& bytes) {
    ASSERT_EQ(source_.open(dir_.write(name, bytes).c_str(), kReserve, &buffer_, &length_),
              TLXFileSourceIf::kOK);
  }
  std::string packet() const { return std::string(reinterpret_cast<char*>(*buffer_), *length_); }
  // Reads one frame and checks that it is frame `index` behind 12 zero bytes.
  void expectFrame(int index) {
    ASSERT_EQ(source_.read(), kFrameMicroseconds);
    EXPECT_EQ(packet(), std::string(kReserve, '\0') + numberedFrame(index)) << "frame " << index;
  }

  mf::TempDir dir_;
  TLXFileSource source_;
  uint8_t* const* buffer_ = nullptr;
  const int* length_ = nullptr;
};

}  // namespace

TEST_F(Mp3Source, EachReadIsOneFrameBehindTheReserve) {
  openBytes("plain.mp3", numberedFrames(0, 5));
  EXPECT_EQ(source_.getSampleRate(), 44100);
  for (int i = 0; i < 5; ++i) expectFrame(i);
  EXPECT_EQ(source_.read(), TLXFileSourceIf::kEnd);
}

TEST_F(Mp3Source, PlaybackEndsAtATag) {
  const std::string tags[] = {
      mf::id3v1Tag("title", "artist", "album", "2024", "comment", 3, 12),
      std::string("APETAGEX") + std::string(24, '\0'),
  };
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag.substr(0, 3));
    openBytes("tagged.mp3", numberedFrames(0, 3) + tag);
    for (int i = 0; i < 3; ++i) expectFrame(i);
    if constexpr (MERVANE_TALK_BUILD != 0) {
      // The talk build knows no tags: it steps over them a byte at a time, like garbage.
      for (size_t i = 0; i + 4 <= tag.size(); ++i) {
        ASSERT_EQ(source_.read(), TLXFileSourceIf::kNoPacket) << "byte " << i;
      }
    }
    EXPECT_EQ(source_.read(), TLXFileSourceIf::kEnd);
  }
}

TEST_F(Mp3Source, GarbageCostsOneEmptyReadPerByte) {
  const std::string garbage = "\x01garbage";
  openBytes("garbage.mp3", numberedFrames(0, 2) + garbage + numberedFrames(2, 2));
  expectFrame(0);
  expectFrame(1);
  for (size_t i = 0; i < garbage.size(); ++i) EXPECT_EQ(source_.read(), TLXFileSourceIf::kNoPacket);
  expectFrame(2);
  expectFrame(3);
  EXPECT_EQ(source_.read(), TLXFileSourceIf::kEnd);
}

TEST_F(Mp3Source, SeekCountsTheFirstFrameOffsetInBytes) {
  // First frame at byte 100000, behind an ID3v2 tag; 500 frames of 417 bytes, 13 s.
  openBytes("tagged.mp3", mf::id3v2Tag(100000 - 10) + numberedFrames(0, 500));
  // 10 s x 128 kbit/s = 160000 bytes: the first frame at or after byte 260000 is
  // frame 384 (at 260128).
  ASSERT_TRUE(source_.seek(10));
  expectFrame(384);
  EXPECT_EQ(source_.getPlayTime(), 10);  // 13 s x 160544 / 208499 bytes played

  // Past the duration: refused, and playback goes on where it was.
  EXPECT_FALSE(source_.seek(14));
  EXPECT_FALSE(source_.seek(-1));
  expectFrame(385);

  ASSERT_TRUE(source_.seek(0));
  expectFrame(0);
}

TEST_F(Mp3Source, UnicodePathOpensAsGiven) {
  openBytes("广播.mp3", numberedFrames(0, 2));
  expectFrame(0);
}

TEST_F(Mp3Source, FailedOpenLeavesNoFile) {
  openBytes("first.mp3", numberedFrames(0, 3));
  expectFrame(0);
  const std::string notMp3 = dir_.write("text.mp3", std::string(300, 'x'));
  for (const std::string& path : {dir_.path().string() + "/missing.mp3", notMp3}) {
    EXPECT_EQ(source_.open(path.c_str(), kReserve, &buffer_, &length_), TLXFileSourceIf::kFailed);
    EXPECT_EQ(source_.read(), TLXFileSourceIf::kEnd);
    EXPECT_FALSE(source_.seek(0));
  }
}

TEST_F(Mp3Source, BufferGrowsForLargerFramesAndKeepsTheReserve) {
  // 320 kbit/s frames are 1044 bytes, beyond the initial 512.
  const uint32_t header320 = 0xFFFBE064;
  std::string big = mf::frame(header320, 1044);
  for (size_t i = 4; i < big.size(); ++i) big[i] = char(i % 251);
  openBytes("big.mp3", big + big);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(source_.read(), kFrameMicroseconds);
    EXPECT_EQ(packet(), std::string(kReserve, '\0') + big);
  }
}
