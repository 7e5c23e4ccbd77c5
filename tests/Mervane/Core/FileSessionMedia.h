// Media files for the file-session tests: numbered MP3 frames (byte 4 the file's mark,
// byte 5 the frame's number) in files with ID3 tags, and sox-made WAV files.
#ifndef MERVANE_TESTS_CORE_FILESESSIONMEDIA_H_
#define MERVANE_TESTS_CORE_FILESESSIONMEDIA_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/Mp3Fixture.h"

namespace filesession {

constexpr size_t kFrameBytes = mp3fixture::kMpeg1L3Length;  // 417, 26.122 ms at 44.1 kHz
constexpr double kFrameMs = 1152.0 * 1000.0 / 44100.0;
constexpr double kBlockMs = 505.0 * 1000.0 / 16000.0;

inline std::string MarkedFrame(uint8_t mark, uint8_t number) {
  std::string frame = mp3fixture::frame(mp3fixture::kMpeg1L3, kFrameBytes);
  frame[4] = char(mark);
  frame[5] = char(number);
  return frame;
}

// `count` frames marked `mark`, behind an ID3v2 tag and followed by an ID3v1 tag.
inline std::string MarkedMp3(uint8_t mark, int count) {
  std::string bytes = mp3fixture::id3v2Tag(64);
  for (int i = 0; i < count; i++) bytes += MarkedFrame(mark, uint8_t(i));
  return bytes + mp3fixture::id3v1Tag("title", "artist", "album", "2024", "comment", 3, 12);
}

}  // namespace filesession

#endif  // MERVANE_TESTS_CORE_FILESESSIONMEDIA_H_
