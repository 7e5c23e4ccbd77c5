/*
 * Checks the two entry points of the MP3 probe against byte sequences built by the mp3fixture
 * helpers. LoadMP3Info reads a file written into a TempDir and fills an MP3Info;
 * GetMP3FrameSizeAndDurationTime reads one four-byte frame header and reports the frame's byte
 * size and its duration in microseconds. Both return 0 on success and nonzero when they refuse.
 */
#include "platform/tuneprobe/TuneProbe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/Mp3Fixture.h"

namespace {

using namespace mp3fixture;

// memcpy rather than a pointer cast, so the read has no alignment or aliasing demands; offset plus
// four bytes must stay inside MP3Info.
int32_t fieldAt(const MP3Info& info, size_t offset) {
  int32_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(&info) + offset, sizeof value);
  return value;
}

TEST(TuneProbeTest, LoadFillsTheFieldsTheFileSourcesRead) {
  TempDir dir;
  const std::string path = dir.write(
      "song.mp3", id3v2Tag(100) + frames(kMpeg1L3, kMpeg1L3Length, 300) +
                      id3v1Tag("Title", "Artist", "Album", "2010", "", -1, 1));
  MP3Info info;
  // Filling with 0x5A makes any field the load leaves unwritten show up as 0x5A5A5A5A, so
  // reserved[0] being 0 shows the load wrote it.
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(LoadMP3Info(path.c_str(), &info), 0);
  // Read at the offsets the sources use, not through the member names.
  EXPECT_EQ(fieldAt(info, 8), 128);
  EXPECT_EQ(fieldAt(info, 12), 125338);
  EXPECT_EQ(fieldAt(info, 272), 111);
  EXPECT_EQ(fieldAt(info, 276), 7);
  EXPECT_EQ(fieldAt(info, 280), 3);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.frameCount, 298);
  EXPECT_EQ(info.reserved[0], 0);
}

TEST(TuneProbeTest, LoadReportsLayersOtherThanThree) {
  TempDir dir;
  MP3Info info;
  ASSERT_EQ(LoadMP3Info(dir.write("l2.mp3", frames(kMpeg1L2, 417, 4)).c_str(), &info), 0);
  EXPECT_EQ(info.layer, 2);
  EXPECT_EQ(info.firstFrame, 1);
}

TEST(TuneProbeTest, LoadFailsForFilesWithoutAudio) {
  TempDir dir;
  MP3Info info;
  EXPECT_NE(LoadMP3Info((dir.path() / "absent.mp3").c_str(), &info), 0);
  EXPECT_NE(LoadMP3Info(dir.write("noise.mp3", std::string(100, 'x')).c_str(), &info), 0);
  // A null path and a null MP3Info must each be refused rather than dereferenced.
  EXPECT_NE(LoadMP3Info(nullptr, &info), 0);
  EXPECT_NE(LoadMP3Info(dir.write("ok.mp3", frames(kMpeg1L3, 417, 2)).c_str(), nullptr), 0);
}

TEST(TuneProbeTest, FrameSizeAndDurationInMicroseconds) {
  const struct {
    uint32_t header;
    int size;
    int duration;
  } cases[] = {
      {kMpeg1L3, 417, 26122},         // 1152 samples at 44100 Hz
      {kMpeg1L3Padded, 418, 26122},
      {kMpeg2L3, 208, 26122},         // 576 samples at 22050 Hz
      {0xFFE31800, 72, 72000},        // 576 samples at 8000 Hz
      {0xFFFBE400, 960, 24000},       // 1152 samples at 48000 Hz
      {0xFFFF1A80, 52, 12000},        // Layer I: 384 samples at 32000 Hz
      {0xFFFF1000, 32, 8707},         // Layer I at 44100 Hz: whole 4-byte slots
      {0xFFFF1200, 36, 8707},
      {0xFFF71000, 68, 17414},        // MPEG 2 Layer I: 384 samples at 22050 Hz
  };
  // Duration is samples per frame over the sample rate, truncated: 1152 / 44100 s is 26122.4 µs,
  // giving 26122; 384 / 44100 s gives 8707.
  for (const auto& c : cases) {
    const std::string bytes = bigEndian(c.header);
    int size = 0;
    int duration = 0;
    ASSERT_EQ(GetMP3FrameSizeAndDurationTime(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             &size, &duration),
              0)
        << std::hex << c.header;
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(duration, c.duration);
  }
}

TEST(TuneProbeTest, FrameCallRefusesBytesThatAreNoHeader) {
  for (uint32_t word : {0x54414700u, 0x41504554u, 0xFFFB9C64u, 0xFFFBF064u, 0u}) {
    const std::string bytes = bigEndian(word);
    // The -7 sentinels show that a refused header leaves both outputs unwritten.
    int size = -7;
    int duration = -7;
    EXPECT_NE(GetMP3FrameSizeAndDurationTime(reinterpret_cast<const uint8_t*>(bytes.data()),
                                             &size, &duration),
              0);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(duration, -7);
  }
}

}  // namespace
