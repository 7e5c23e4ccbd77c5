/*
 * Reads and writes the fixed 128-byte ID3v1 layout: "TAG", three 30-byte texts, four year digits,
 * a comment and a genre byte at 127. In a 1.1 tag the last two comment bytes become a zero marker
 * and a track byte. read and build share the offsets below. The setters bound each value so that
 * build can encode it, and the genre table maps between index and name.
 */
#include "Mervane/Core/Id3v1Tag.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// ID3v1's 80 genres followed by the 46 common extensions, spelt as players show them.
constexpr const char* kGenres[Id3v1Tag::kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop",
    "Jazz", "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap",
    "Reggae", "Rock", "Techno", "Industrial", "Alternative", "Ska", "Death Metal", "Pranks",
    "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion",
    "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip", "Gospel",
    "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock",
    "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle",
    "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer",
    "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll",
    "Hard Rock", "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock",
    "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band",
    "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire",
    "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall",
};

constexpr size_t kTitleAt = 3;
constexpr size_t kArtistAt = 33;
constexpr size_t kAlbumAt = 63;
constexpr size_t kYearAt = 93;
constexpr size_t kCommentAt = 97;
constexpr size_t kTrackMarkAt = 125;
constexpr size_t kTrackAt = 126;
constexpr size_t kGenreAt = 127;
constexpr size_t kYearSize = 4;
constexpr size_t kShortCommentSize = 28;

// A field's text: up to its first zero, without trailing blanks.
std::string readText(const uint8_t* bytes, size_t size) {
  const char* text = reinterpret_cast<const char*>(bytes);
  // strnlen stops at size, so a field filled to its last byte without any zero is still read
  // whole.
  size_t length = strnlen(text, size);
  while (length > 0 && text[length - 1] == ' ') --length;
  return std::string(text, length);
}

void writeText(uint8_t* bytes, const std::string& text, size_t size) {
  // No terminator is written. build zero-fills the tag first, so a shorter text ends in zero
  // padding, and a text of exactly size bytes fills the field.
  std::memcpy(bytes, text.data(), std::min(text.size(), size));
}

}  // namespace

bool Id3v1Tag::read(const uint8_t* bytes) {
  if (std::memcmp(bytes, "TAG", 3) != 0) return false;
  title_ = readText(bytes + kTitleAt, kTextSize);
  artist_ = readText(bytes + kArtistAt, kTextSize);
  album_ = readText(bytes + kAlbumAt, kTextSize);
  // The extra zero ends the four digits for atoi: "1999" gives 1999, and text without leading
  // digits gives 0.
  char year[kYearSize + 1] = {};
  std::memcpy(year, bytes + kYearAt, kYearSize);
  year_ = std::atoi(year);
  // A zero at 125 followed by a nonzero byte at 126 marks a 1.1 tag, whose comment is only 28
  // bytes. Any other pair is read as part of a 30-byte comment.
  if (bytes[kTrackMarkAt] == 0 && bytes[kTrackAt] != 0) {
    comment_ = readText(bytes + kCommentAt, kShortCommentSize);
    track_ = bytes[kTrackAt];
  } else {
    comment_ = readText(bytes + kCommentAt, kTextSize);
    track_ = kNoTrack;
  }
  genre_ = bytes[kGenreAt];
  return true;
}

void Id3v1Tag::build(uint8_t* bytes) const {
  std::memset(bytes, 0, kSize);
  std::memcpy(bytes, "TAG", 3);
  writeText(bytes + kTitleAt, title_, kTextSize);
  writeText(bytes + kArtistAt, artist_, kTextSize);
  writeText(bytes + kAlbumAt, album_, kTextSize);
  char year[16];
  // The year is written as decimal text, and only its first four characters are kept. Year 0
  // writes "0" followed by the zeros from memset.
  std::snprintf(year, sizeof year, "%d", year_);
  std::memcpy(bytes + kYearAt, year, std::min(std::strlen(year), kYearSize));
  // A comment that setComment allowed up to 30 characters loses its last two here, because bytes
  // 125 and 126 hold the marker and the track.
  if (isVersion11()) {
    writeText(bytes + kCommentAt, comment_, kShortCommentSize);
    bytes[kTrackMarkAt] = 0;
    bytes[kTrackAt] = uint8_t(track_);
  } else {
    writeText(bytes + kCommentAt, comment_, kTextSize);
  }
  bytes[kGenreAt] = genre_;
}

void Id3v1Tag::setYear(int year) {
  if (year >= 1000 && year <= 3000) year_ = year;
}

void Id3v1Tag::setTrack(int track) {
  // 0-255 is what the single track byte can hold. kNoTrack makes build use the 1.0 layout.
  if (track == kNoTrack || (track >= 0 && track <= 255)) track_ = track;
}

void Id3v1Tag::setGenreByName(const char* name) {
  const int index = genreIndex(name);
  if (index >= 0) genre_ = uint8_t(index);
}

const char* Id3v1Tag::genreName(int index) {
  if (index < 0 || index >= kGenreCount) return "not supported";
  return kGenres[index];
}

int Id3v1Tag::genreIndex(const char* name) {
  if (name == nullptr) return -1;
  // The search is linear and ignores case, and the first match wins. For example, "rock" gives 17.
  for (int i = 0; i < kGenreCount; ++i) {
    if (strcasecmp(kGenres[i], name) == 0) return i;
  }
  return -1;
}
