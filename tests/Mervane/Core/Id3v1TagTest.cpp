/*
 * Tests the ID3v1 tag type against tag bytes built by the MP3 fixture. read parses kSize bytes and
 * refuses them without changing the object when the marker is wrong. build writes the same layout
 * back, with the track turning the comment field into 28 bytes. The setters ignore out-of-range
 * values, and the static genre lookups map between table indexes and names.
 */
#include "Mervane/Core/Id3v1Tag.h"

#include <gtest/gtest.h>

#include <string>

#include "support/Mp3Fixture.h"

namespace {

// read's result is checked here, so a tag that fails to parse also fails the calling test, while
// the default tag is still returned.
Id3v1Tag readTag(const std::string& bytes) {
  Id3v1Tag tag;
  EXPECT_TRUE(tag.read(reinterpret_cast<const uint8_t*>(bytes.data())));
  return tag;
}

std::string built(const Id3v1Tag& tag) {
  // Filling with 0x55 shows that build writes every one of the kSize bytes, since the result must
  // equal the fixture's bytes exactly.
  std::string bytes(Id3v1Tag::kSize, '\x55');
  tag.build(reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

TEST(Id3v1TagTest, TellsVersion10From11) {
  struct Case {
    const char* name;
    std::string bytes;
    bool version11;
    int track;
    const char* comment;
  } cases[] = {
      {"1.1 with track 7",
       mp3fixture::id3v1Tag("T", "A", "B", "2001", "short comment", 7, 17), true, 7,
       "short comment"},
      {"1.0 full comment",
       mp3fixture::id3v1Tag("T", "A", "B", "2001", std::string(29, 'c') + "d", -1, 17), false,
       Id3v1Tag::kNoTrack, "cccccccccccccccccccccccccccccd"},
      {"1.0 zero at 125 and 126", mp3fixture::id3v1Tag("T", "A", "B", "2001", "c", -1, 17),
       false, Id3v1Tag::kNoTrack, "c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Id3v1Tag tag = readTag(c.bytes);
    EXPECT_EQ(tag.isVersion11(), c.version11);
    EXPECT_EQ(tag.track(), c.track);
    EXPECT_EQ(tag.comment(), c.comment);
  }
  // A comment byte at 125 keeps 1.0 even when 126 is set.
  std::string bytes =
      mp3fixture::id3v1Tag("T", "A", "B", "2001", std::string(28, 'c'), -1, 17);
  // Bytes 125 and 126 are the last two comment bytes. A non-zero byte 125 means there is no track,
  // so all 30 bytes are read as comment.
  bytes[125] = 'x';
  bytes[126] = 'y';
  const Id3v1Tag tag = readTag(bytes);
  EXPECT_FALSE(tag.isVersion11());
  EXPECT_EQ(tag.comment(), std::string(28, 'c') + "xy");
}

TEST(Id3v1TagTest, ReadsTextsWithoutTrailingBlanksAndZeros) {
  const Id3v1Tag tag = readTag(mp3fixture::id3v1Tag(
      "Title  ", std::string(30, 'a'), "Al bum   ", "1999", "Note  ", 3, 80));
  EXPECT_EQ(tag.title(), "Title");
  EXPECT_EQ(tag.artist(), std::string(30, 'a'));
  EXPECT_EQ(tag.album(), "Al bum");
  EXPECT_EQ(tag.year(), 1999);
  EXPECT_EQ(tag.comment(), "Note");
  EXPECT_EQ(tag.genre(), 80);
}

TEST(Id3v1TagTest, RefusesBytesWithoutTheMarker) {
  std::string bytes = mp3fixture::id3v1Tag("Title", "", "", "2000", "", -1, 1);
  // Only the first marker byte is changed, which is enough for read to refuse the bytes.
  bytes[0] = 't';
  Id3v1Tag tag;
  tag.setTitle("kept");
  EXPECT_FALSE(tag.read(reinterpret_cast<const uint8_t*>(bytes.data())));
  EXPECT_EQ(tag.title(), "kept");
}

TEST(Id3v1TagTest, BuildsTheBytesOfBothVersions) {
  Id3v1Tag tag;
  tag.setTitle("Song");
  tag.setArtist("Band");
  tag.setAlbum("Record");
  tag.setYear(2024);
  tag.setComment(std::string(30, 'c'));
  tag.setGenre(13);
  EXPECT_EQ(built(tag),
            mp3fixture::id3v1Tag("Song", "Band", "Record", "2024", std::string(30, 'c'), -1, 13));
  // The 30-character comment stays in the object, but with a track set only its first 28
  // characters are built, as the reread comment shows.
  tag.setTrack(9);
  EXPECT_EQ(built(tag),
            mp3fixture::id3v1Tag("Song", "Band", "Record", "2024", std::string(28, 'c'), 9, 13));
  // And back again.
  const Id3v1Tag reread = readTag(built(tag));
  EXPECT_EQ(reread.title(), "Song");
  EXPECT_EQ(reread.track(), 9);
  EXPECT_EQ(reread.comment(), std::string(28, 'c'));
  EXPECT_EQ(reread.year(), 2024);
}

TEST(Id3v1TagTest, SettersKeepTheirRanges) {
  Id3v1Tag tag;
  tag.setYear(1999);
  // Years outside 1000 to 3000 are ignored and 1999 stays; both bounds are accepted.
  for (int year : {999, 3001, -5}) tag.setYear(year);
  EXPECT_EQ(tag.year(), 1999);
  tag.setYear(1000);
  EXPECT_EQ(tag.year(), 1000);
  tag.setYear(3000);
  EXPECT_EQ(tag.year(), 3000);

  tag.setTrack(255);
  EXPECT_TRUE(tag.isVersion11());
  // Tracks above 255 and negative values other than kNoTrack are ignored. Track 0 still counts as
  // version 1.1, and only kNoTrack returns the tag to 1.0.
  for (int track : {256, -2}) tag.setTrack(track);
  EXPECT_EQ(tag.track(), 255);
  tag.setTrack(0);
  EXPECT_TRUE(tag.isVersion11());
  tag.setTrack(Id3v1Tag::kNoTrack);
  EXPECT_FALSE(tag.isVersion11());

  // The genre keeps only its low eight bits, so 0x1FF becomes 0xFF.
  tag.setGenre(0x1FF);
  EXPECT_EQ(tag.genre(), 0xFF);
  tag.setTitle(std::string(40, 't'));
  EXPECT_EQ(tag.title().size(), Id3v1Tag::kTextSize);
}

TEST(Id3v1TagTest, GenreNamesAndIndexes) {
  EXPECT_STREQ(Id3v1Tag::genreName(0), "Blues");
  EXPECT_STREQ(Id3v1Tag::genreName(79), "Hard Rock");
  EXPECT_STREQ(Id3v1Tag::genreName(80), "Folk");
  EXPECT_STREQ(Id3v1Tag::genreName(67), "Psychadelic");
  EXPECT_STREQ(Id3v1Tag::genreName(85), "Bebob");
  EXPECT_STREQ(Id3v1Tag::genreName(125), "Dance Hall");
  // Only indexes 0 to 125 have names, and any other value, negative ones included, gives the same
  // fallback text.
  EXPECT_STREQ(Id3v1Tag::genreName(126), "not supported");
  EXPECT_STREQ(Id3v1Tag::genreName(255), "not supported");
  EXPECT_STREQ(Id3v1Tag::genreName(-1), "not supported");
  for (int i = 0; i < Id3v1Tag::kGenreCount; ++i) {
    // genreIndex must invert genreName for every index in the table.
    EXPECT_EQ(Id3v1Tag::genreIndex(Id3v1Tag::genreName(i)), i) << i;
  }
  // Names are matched regardless of case, and an unknown name gives -1.
  EXPECT_EQ(Id3v1Tag::genreIndex("dance hall"), 125);
  EXPECT_EQ(Id3v1Tag::genreIndex("Polka Punk"), -1);

  Id3v1Tag tag;
  tag.setGenreByName("JAZZ");
  EXPECT_EQ(tag.genre(), 8);
  // An unknown name leaves the genre set earlier unchanged.
  tag.setGenreByName("no such genre");
  EXPECT_EQ(tag.genre(), 8);
}

}  // namespace
