// MP3 file fixtures built byte by byte for the MPEG and tuneprobe tests: frames with a
// given header word and length, ID3v2/ID3v1 tags, Xing/Info/VBRI headers, and a scratch
// directory that removes itself. Independent of the product's MPEG code on purpose.
#ifndef MERVANE_TESTS_SUPPORT_MP3FIXTURE_H_
#define MERVANE_TESTS_SUPPORT_MP3FIXTURE_H_

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace mp3fixture {

// MPEG 1 Layer III, 128 kbit/s, 44100 Hz, joint stereo: 417 bytes, 1152 samples.
constexpr uint32_t kMpeg1L3 = 0xFFFB9064;
constexpr size_t kMpeg1L3Length = 417;
// The same with the padding bit: 418 bytes.
constexpr uint32_t kMpeg1L3Padded = 0xFFFB9264;
// MPEG 1 Layer III, single channel.
constexpr uint32_t kMpeg1L3Mono = 0xFFFB90C4;
// MPEG 2 Layer III, 64 kbit/s, 22050 Hz: 576 samples, 208 bytes; and single channel.
constexpr uint32_t kMpeg2L3 = 0xFFF38064;
constexpr uint32_t kMpeg2L3Mono = 0xFFF380C4;
constexpr size_t kMpeg2L3Length = 208;
// MPEG 1 Layer II, 128 kbit/s, 44100 Hz: 417 bytes, 1152 samples.
constexpr uint32_t kMpeg1L2 = 0xFFFD8064;

inline std::string bigEndian(uint32_t value) {
  return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

// A frame: the header word and zero bytes up to length.
inline std::string frame(uint32_t header, size_t length) {
  std::string bytes = bigEndian(header);
  bytes.resize(length, '\0');
  return bytes;
}

inline std::string frames(uint32_t header, size_t length, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += frame(header, length);
  return bytes;
}

// An ID3v2.3 tag whose body is bodySize zero bytes (size in 7-bit groups).
inline std::string id3v2Tag(uint32_t bodySize) {
  std::string bytes = "ID3";
  bytes += {3, 0, 0, char((bodySize >> 21) & 0x7F), char((bodySize >> 14) & 0x7F),
            char((bodySize >> 7) & 0x7F), char(bodySize & 0x7F)};
  bytes.resize(10 + bodySize, '\0');
  return bytes;
}

// A first frame carrying "Xing" or "Info" after sideInfo bytes, with the counts that
// flags select (bit 0 frames, bit 1 bytes).
inline std::string xingFrame(uint32_t header, size_t length, size_t sideInfo, const char* tag,
                             uint32_t flags, uint32_t frameCount, uint32_t byteCount) {
  std::string bytes = bigEndian(header) + std::string(sideInfo, '\0') + tag + bigEndian(flags);
  if (flags & 1) bytes += bigEndian(frameCount);
  if (flags & 2) bytes += bigEndian(byteCount);
  bytes.resize(length, '\0');
  return bytes;
}

// A first frame carrying "VBRI" after sideInfo bytes: bytes at +10, frames at +14.
inline std::string vbriFrame(uint32_t header, size_t length, size_t sideInfo,
                             uint32_t byteCount, uint32_t frameCount) {
  std::string vbri = std::string("VBRI") + std::string(6, '\1') + bigEndian(byteCount) +
                     bigEndian(frameCount);
  std::string bytes = bigEndian(header) + std::string(sideInfo, '\0') + vbri;
  bytes.resize(length, '\0');
  return bytes;
}

// The 128 bytes of an ID3v1 tag; track -1 writes a 30-byte comment (version 1.0).
inline std::string id3v1Tag(const std::string& title, const std::string& artist,
                            const std::string& album, const std::string& year,
                            const std::string& comment, int track, uint8_t genre) {
  std::string bytes(128, '\0');
  bytes.replace(0, 3, "TAG");
  bytes.replace(3, title.size(), title);
  bytes.replace(33, artist.size(), artist);
  bytes.replace(63, album.size(), album);
  bytes.replace(93, year.size(), year);
  bytes.replace(97, comment.size(), comment);
  if (track >= 0) {
    bytes[125] = 0;
    bytes[126] = char(track);
  }
  bytes[127] = char(genre);
  return bytes.substr(0, 128);
}

// A fresh directory under the temp directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mp3fixture.XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

  // Writes bytes to a file of that name; returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = path_ / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }

  static std::string read(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace mp3fixture

#endif  // MERVANE_TESTS_SUPPORT_MP3FIXTURE_H_
