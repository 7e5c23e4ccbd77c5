/*
 * Tests Mp3FileInfo on files built in memory by the mp3 fixture and written to a temporary
 * directory. Each test loads a file, where 0 means success and -1 refusal. It then checks the
 * derived facts: frame offsets, bitrate, length, frame count and the ID3v1 tag, or it steps
 * through frames with nextFrame. Lengths follow the pattern in the existing comments: bits counted
 * from the end of the first frame, divided by the bitrate in kbit/s, give milliseconds.
 */
#include "Mervane/Core/Mp3FileInfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/Mp3Fixture.h"

namespace {

using namespace mp3fixture;

class Mp3FileInfoTest : public testing::Test {
 protected:
  TempDir dir_;
  Mp3FileInfo info_;
};

TEST_F(Mp3FileInfoTest, RefusesMissingFilesAndFilesWithoutFrames) {
  // Every case returns -1: a missing path, bytes with no frame header, an empty file, a directory
  // and a header followed only by zeros.
  EXPECT_EQ(info_.load((dir_.path() / "absent.mp3").string()), -1);
  EXPECT_EQ(info_.load(dir_.write("noise.mp3", std::string(100, 'x'))), -1);
  EXPECT_EQ(info_.load(dir_.write("empty.mp3", "")), -1);
  EXPECT_EQ(info_.load(dir_.path().string()), -1);
  EXPECT_EQ(info_.load(dir_.write("invalid.mp3", bigEndian(0xFFFB9C64) + std::string(500, 0))),
            -1);
}

TEST_F(Mp3FileInfoTest, ConstantBitrateFileWithBothTags) {
  const std::string file = id3v2Tag(100) + frames(kMpeg1L3, kMpeg1L3Length, 300) +
                           id3v1Tag("Title", "Artist", "Album", "2010", "Fine", 4, 17);
  // 300 frames of 417 bytes, 110 bytes before the first frame and a 128-byte ID3v1 tag after the
  // last give 110 + 125100 + 128 = 125338.
  ASSERT_EQ(file.size(), 125338u);
  const std::string path = dir_.write("cbr.mp3", file);
  ASSERT_EQ(info_.load(path), 0);
  EXPECT_EQ(info_.fileName(), path);
  EXPECT_EQ(info_.fileSize(), 125338);
  EXPECT_EQ(info_.firstFrameOffset(), 110);
  EXPECT_EQ(info_.firstFrameEnd(), 110 + 417 + 1);
  EXPECT_FALSE(info_.isVbr());
  EXPECT_EQ(info_.bitrate(), 128);
  // (125338 - 528) * 8 + 8 bits at 128 kbit/s.
  EXPECT_EQ(info_.lengthSeconds(), 7);
  // 998488 bits / 128 = 7800 ms after truncation, and lengthSeconds gives the whole 7.
  EXPECT_EQ(info_.lengthMilliseconds(), 7800);
  EXPECT_EQ(info_.lengthText(), "00:07");
  EXPECT_EQ(info_.frameCount(), 298);
  EXPECT_EQ(info_.versionText(), "MPEG 1 Layer III");
  EXPECT_STREQ(info_.channelModeText(), "Joint Stereo");
  ASSERT_TRUE(info_.hasTag());
  EXPECT_EQ(info_.tag().title(), "Title");
  EXPECT_EQ(info_.tag().artist(), "Artist");
  EXPECT_EQ(info_.tag().album(), "Album");
  EXPECT_EQ(info_.tag().year(), 2010);
  EXPECT_EQ(info_.tag().track(), 4);
  EXPECT_EQ(info_.tag().genre(), 17);
}

TEST_F(Mp3FileInfoTest, VersionTexts) {
  const struct {
    uint32_t header;
    const char* text;
  } cases[] = {
      {kMpeg1L3, "MPEG 1 Layer III"},
      {kMpeg1L2, "MPEG 1 Layer II"},
      {kMpeg2L3, "MPEG 2 Layer III"},
      {0xFFE31800, "MPEG 2.5 Layer III"},
      {0xFFE51800, "MPEG 2.5 Layer II"},
      {0xFFFF1A80, "MPEG 1 Layer I"},
  };
  for (const auto& c : cases) {
    // Each header is written as three 600-byte frames into the same file, so every load replaces
    // the previous result.
    ASSERT_EQ(info_.load(dir_.write("v.mp3", frames(c.header, 600, 3))), 0);
    EXPECT_EQ(info_.versionText(), c.text);
  }
}

TEST_F(Mp3FileInfoTest, FindsTheVbrHeaderBehindEachSideInformationSize) {
  const struct {
    uint32_t header;
    size_t length;
    size_t sideInfo;
  } cases[] = {
      {kMpeg1L3, kMpeg1L3Length, 32},
      {kMpeg1L3Mono, kMpeg1L3Length, 17},
      {kMpeg2L3, kMpeg2L3Length, 17},
      {kMpeg2L3Mono, kMpeg2L3Length, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sideInfo);
    // The side-information size sets how far behind the four-byte header the tag sits, so each
    // case puts Xing at a different offset and the counts 77 and 88888 must still be read back.
    const std::string file = xingFrame(c.header, c.length, c.sideInfo, "Xing", 3, 77, 88888) +
                             frames(c.header, c.length, 5);
    ASSERT_EQ(info_.load(dir_.write("vbr.mp3", file)), 0);
    EXPECT_TRUE(info_.isVbr());
    EXPECT_EQ(info_.vbrHeader().frames(), 77);
    EXPECT_EQ(info_.vbrHeader().bytes(), 88888);
  }
}

TEST_F(Mp3FileInfoTest, VariableBitrateFileTakesItsFactsFromTheXingHeader) {
  const std::string file =
      xingFrame(kMpeg1L3, kMpeg1L3Length, 32, "Xing", 3, 2000, 1000000) +
      frames(kMpeg1L3, kMpeg1L3Length, 10);
  ASSERT_EQ(info_.load(dir_.write("vbr.mp3", file)), 0);
  EXPECT_TRUE(info_.isVbr());
  // 1000000 bytes over 2000 frames of 1152 samples at 44100 Hz (52 whole seconds).
  EXPECT_EQ(info_.bitrate(), 153);
  EXPECT_EQ(info_.frameCount(), 2000);
  // The byte count stands for the file size: (1000000 - 418) * 8 + 8 bits.
  EXPECT_EQ(info_.lengthSeconds(), 52);
  // 7996656 bits / 153 = 52265 ms.
  EXPECT_EQ(info_.lengthMilliseconds(), 52265);
  EXPECT_FALSE(info_.hasTag());
}

TEST_F(Mp3FileInfoTest, LengthTextShowsHoursFromOneHourOn) {
  const std::string file =
      xingFrame(kMpeg1L3, kMpeg1L3Length, 32, "Xing", 3, 141640, 59200000) +
      frames(kMpeg1L3, kMpeg1L3Length, 2);
  ASSERT_EQ(info_.load(dir_.write("long.mp3", file)), 0);
  // 141640 × 1152 / 44100 ≈ 3700 s, and 59200000 × 8 / 3700 / 1000 = 128.
  EXPECT_EQ(info_.bitrate(), 128);
  // (59200000 - 418) × 8 + 8 = 473596664 bits / 128 = 3699974 ms, or 3699 s, which is 1 h 1 min 39
  // s and so takes the hour field.
  EXPECT_EQ(info_.lengthSeconds(), 3699);
  EXPECT_EQ(info_.lengthText(), "01:01:39");
}

TEST_F(Mp3FileInfoTest, InfoHeaderIsConstantBitrateAndVbriIsVariable) {
  ASSERT_EQ(info_.load(dir_.write(
                "info.mp3", xingFrame(kMpeg1L3, kMpeg1L3Length, 32, "Info", 3, 11, 4587) +
                                frames(kMpeg1L3, kMpeg1L3Length, 10))),
            0);
  EXPECT_FALSE(info_.isVbr());
  EXPECT_EQ(info_.bitrate(), 128);
  // The byte count still stands for the size: (4587 - 418) * 8 + 8 bits.
  EXPECT_EQ(info_.lengthMilliseconds(), 260);
  EXPECT_EQ(info_.frameCount(), 9);

  ASSERT_EQ(info_.load(dir_.write("vbri.mp3", vbriFrame(kMpeg1L3, kMpeg1L3Length, 32, 1000000,
                                                         2000) +
                                                   frames(kMpeg1L3, kMpeg1L3Length, 4))),
            0);
  EXPECT_TRUE(info_.isVbr());
  // The VBRI frame carries the same 1000000 bytes and 2000 frames as the Xing case, so bitrate and
  // count match it.
  EXPECT_EQ(info_.bitrate(), 153);
  EXPECT_EQ(info_.frameCount(), 2000);
}

TEST_F(Mp3FileInfoTest, ShortOrIncompleteVbrHeadersFallBackToTheFrameBitrate) {
  // Ten frames last less than a second; without a guard the bitrate would divide by zero.
  ASSERT_EQ(info_.load(dir_.write("short.mp3",
                                  xingFrame(kMpeg1L3, kMpeg1L3Length, 32, "Xing", 3, 10, 4170) +
                                      frames(kMpeg1L3, kMpeg1L3Length, 9))),
            0);
  // 10 × 1152 / 44100 ≈ 0.26 s truncates to zero seconds, so the bitrate comes from the frame
  // header instead.
  EXPECT_EQ(info_.bitrate(), 128);
  // 30024 bits / 128 = 234 ms.
  EXPECT_EQ(info_.lengthMilliseconds(), ((4170 - 418) * 8 + 8) / 128);

  // No frame count: the count is estimated from the size.
  ASSERT_EQ(info_.load(dir_.write("nocount.mp3",
                                  xingFrame(kMpeg1L3, kMpeg1L3Length, 32, "Xing", 2, 0, 4180) +
                                      frames(kMpeg1L3, kMpeg1L3Length, 9))),
            0);
  EXPECT_EQ(info_.bitrate(), 128);
  EXPECT_EQ(info_.frameCount(), 9);

  // No byte count: the file size stands.
  const std::string noBytes = xingFrame(kMpeg1L3, kMpeg1L3Length, 32, "Xing", 1, 500, 0) +
                              frames(kMpeg1L3, kMpeg1L3Length, 9);
  ASSERT_EQ(info_.load(dir_.write("nobytes.mp3", noBytes)), 0);
  EXPECT_EQ(info_.bitrate(), 128);
  EXPECT_EQ(info_.lengthMilliseconds(), int64_t((noBytes.size() - 418) * 8 + 8) / 128);
}

TEST_F(Mp3FileInfoTest, TruncatedFirstFrameLoadsWithZeroLength) {
  // A lone header with 20 bytes after it still loads, but no whole frame follows, so every length
  // is zero.
  ASSERT_EQ(info_.load(dir_.write("cut.mp3", bigEndian(kMpeg1L3) + std::string(20, 0))), 0);
  EXPECT_FALSE(info_.isVbr());
  EXPECT_EQ(info_.lengthSeconds(), 0);
  EXPECT_EQ(info_.lengthMilliseconds(), 0);
  EXPECT_EQ(info_.frameCount(), 0);
  EXPECT_EQ(info_.lengthText(), "00:00");
}

TEST_F(Mp3FileInfoTest, RewriteTagAppendsOnceThenReplaces) {
  const std::string audio = frames(kMpeg1L3, kMpeg1L3Length, 4);
  const std::string path = dir_.write("tag.mp3", audio);
  ASSERT_EQ(info_.load(path), 0);
  ASSERT_FALSE(info_.hasTag());

  // Genre is given by name: lowercase "rock" is stored as 17, the number id3v1Tag is given here,
  // and the tag is appended after the audio.
  ASSERT_EQ(info_.rewriteTag("Song", "Band", "Record", "2020", "Hello", "3", "rock"), 0);
  EXPECT_EQ(TempDir::read(path),
            audio + id3v1Tag("Song", "Band", "Record", "2020", "Hello", 3, 17));

  // A second rewrite replaces the tag; "n/a" keeps a field.
  ASSERT_EQ(info_.rewriteTag("n/a", "Other", "n/a", "n/a", "n/a", "-1", "n/a"), 0);
  // The file is still the audio plus one tag, so the old tag was overwritten in place; the track
  // field takes -1 as written.
  EXPECT_EQ(TempDir::read(path),
            audio + id3v1Tag("Song", "Other", "Record", "2020", "Hello", -1, 17));

  // A fresh instance reads the tag back from disk, which shows the rewrite reached the file;
  // "Jazz" then maps to 8.
  Mp3FileInfo reloaded;
  ASSERT_EQ(reloaded.load(path), 0);
  ASSERT_TRUE(reloaded.hasTag());
  EXPECT_EQ(reloaded.tag().artist(), "Other");
  EXPECT_EQ(reloaded.tag().genre(), 17);
  ASSERT_EQ(reloaded.rewriteTag("n/a", "n/a", "n/a", "1990", "n/a", "n/a", "Jazz"), 0);
  EXPECT_EQ(TempDir::read(path),
            audio + id3v1Tag("Song", "Other", "Record", "1990", "Hello", -1, 8));
}

TEST_F(Mp3FileInfoTest, RewriteTagReportsAFileThatCannotBeWritten) {
  const std::string path = dir_.write("gone.mp3", frames(kMpeg1L3, kMpeg1L3Length, 2));
  ASSERT_EQ(info_.load(path), 0);
  std::filesystem::remove(path);
  // Writing to a removed file returns 1 and does not create the file again.
  EXPECT_EQ(info_.rewriteTag("a", "b", "c", "2000", "d", "1", "Pop"), 1);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(Mp3FileInfoTest, NextFrameStepsFromFrameToFrame) {
  const std::string file = frames(kMpeg1L3, kMpeg1L3Length, 2) + frame(kMpeg1L3Padded, 418) +
                           frame(kMpeg1L2, 417);
  ASSERT_EQ(info_.load(dir_.write("walk.mp3", file)), 0);
  int64_t position = 0;
  // Frames of 417, 417, 418 and 417 bytes put the starts at 417, 834, 834 + 418 = 1252 and 1669,
  // the file end; the Layer II frame still reports 128.
  for (int64_t expected : {417, 834, 1252, 1669}) {
    ASSERT_TRUE(info_.nextFrame(&position, false, false));
    EXPECT_EQ(position, expected);
    EXPECT_EQ(info_.frameBitrate(), 128);
  }
  // At 1669 no header remains, so the walk reports false.
  EXPECT_FALSE(info_.nextFrame(&position, false, false));
}

TEST_F(Mp3FileInfoTest, NextFrameSteppingSkipsGarbageInItsDirection) {
  const std::string file = frame(kMpeg1L3, kMpeg1L3Length) + std::string(5, 'x') +
                           frame(kMpeg1L3, kMpeg1L3Length);
  ASSERT_EQ(info_.load(dir_.write("gap.mp3", file)), 0);
  int64_t position = 417;
  ASSERT_TRUE(info_.nextFrame(&position, false, false));
  // From 417 the forward scan passes the five garbage bytes to the second frame at 422 and steps
  // its 417 bytes.
  EXPECT_EQ(position, 422 + 417);

  position = 420;
  // The last argument turns the scan backward: from 420 it moves toward the start and stops at
  // 417, where the first frame ends.
  ASSERT_TRUE(info_.nextFrame(&position, false, true));
  EXPECT_EQ(position, 417);
}

TEST_F(Mp3FileInfoTest, NextFrameSearchLooksAroundThePosition) {
  const std::string file = frame(kMpeg1L3, kMpeg1L3Length) + std::string(10, 'x') +
                           frame(kMpeg1L3, kMpeg1L3Length) + std::string(10, 'x');
  ASSERT_EQ(info_.load(dir_.write("search.mp3", file)), 0);
  // Tries +1, -1, +2, -2, +3, -3 around the start.
  for (int64_t start : {427 - 3, 427 - 1, 427 + 1, 427 + 2, 427 + 3}) {
    int64_t position = start;
    // Each listed start lies within three bytes of the frame at 427, finds that frame and steps to
    // its end at 844; 423 lies four bytes away and fails.
    ASSERT_TRUE(info_.nextFrame(&position, true, false)) << start;
    EXPECT_EQ(position, 427 + 417) << start;
  }
  int64_t farAway = 427 - 4;
  EXPECT_FALSE(info_.nextFrame(&farAway, true, false));
}

TEST_F(Mp3FileInfoTest, NextFrameStopsAtTheEndsAndOnZeroLengthFrames) {
  const std::string file = frame(kMpeg1L3, kMpeg1L3Length) + bigEndian(0xFFFB9C64) +
                           std::string(100, 'x');
  ASSERT_EQ(info_.load(dir_.write("ends.mp3", file)), 0);
  // -1 lies before the file, file.size() lies past it, and file.size() - 2 leaves too little room
  // for a four-byte header.
  for (int64_t start : {int64_t(-1), int64_t(file.size()), int64_t(file.size() - 2)}) {
    int64_t position = start;
    EXPECT_FALSE(info_.nextFrame(&position, false, false)) << start;
  }
  // A frame whose sample rate is reserved has no length: the walk must not stand still.
  int64_t position = 417;
  EXPECT_FALSE(info_.nextFrame(&position, false, false));
  EXPECT_EQ(position, 417);
  // Stepping over nothing but garbage ends at the end of the file.
  position = 421;
  EXPECT_FALSE(info_.nextFrame(&position, false, false));
}

}  // namespace
