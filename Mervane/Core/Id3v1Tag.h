#ifndef MERVANE_CORE_ID3V1TAG_H_
#define MERVANE_CORE_ID3V1TAG_H_

#include <cstddef>
#include <cstdint>
#include <string>

// The 128-byte ID3v1 tag at the end of an MP3 file, in versions 1.0 and 1.1
// (1.1 takes the last two comment bytes for a track number). A plain value.
class Id3v1Tag {
 public:
  static constexpr size_t kSize = 128;
  // Longest title, artist, album or comment.
  static constexpr size_t kTextSize = 30;
  static constexpr int kNoTrack = -1;
  static constexpr int kGenreCount = 126;

  // Fills the tag from kSize bytes; false (tag unchanged) when they do not begin "TAG".
  bool read(const uint8_t* bytes);
  // Writes the kSize bytes of the tag.
  void build(uint8_t* bytes) const;

  const std::string& title() const { return title_; }
  const std::string& artist() const { return artist_; }
  const std::string& album() const { return album_; }
  const std::string& comment() const { return comment_; }
  int year() const { return year_; }
  // 0-255, or kNoTrack in a version 1.0 tag.
  int track() const { return track_; }
  bool isVersion11() const { return track_ != kNoTrack; }
  uint8_t genre() const { return genre_; }

  // Texts longer than kTextSize are cut.
  void setTitle(const std::string& text) { title_ = text.substr(0, kTextSize); }
  void setArtist(const std::string& text) { artist_ = text.substr(0, kTextSize); }
  void setAlbum(const std::string& text) { album_ = text.substr(0, kTextSize); }
  void setComment(const std::string& text) { comment_ = text.substr(0, kTextSize); }
  // Takes years 1000-3000; others leave the year unchanged.
  void setYear(int year);
  // kNoTrack makes a 1.0 tag, 0-255 a 1.1 tag; others leave the track unchanged.
  void setTrack(int track);
  // Keeps the low 8 bits.
  void setGenre(int genre) { genre_ = uint8_t(genre & 0xFF); }
  // Sets the genre whose name matches without regard to case; unchanged when none does.
  void setGenreByName(const char* name);

  // The genre's name, "not supported" outside 0-125.
  static const char* genreName(int index);
  // Index of the genre with that name (case ignored), -1 when none.
  static int genreIndex(const char* name);

 private:
  std::string title_;
  std::string artist_;
  std::string album_;
  std::string comment_;
  int year_ = 0;
  int track_ = kNoTrack;
  uint8_t genre_ = 0;
};

#endif  // MERVANE_CORE_ID3V1TAG_H_
