/*
 * Gathers an MP3 file's properties. load finds the first frame header, reads the VBR header behind
 * its side information, derives the bitrate and reads any ID3v1 tag in the last 128 bytes. These
 * steps run in that order because each one uses the results of the one before. The length,
 * frame-count and text getters compute from that stored state. nextFrame walks frame headers
 * through the same open file, and rewriteTag writes the tag through a second handle.
 */
#include "Mervane/Core/Mp3FileInfo.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kSingleChannel = 3;
constexpr int kVersionMpeg1 = 3;
constexpr int kStepTries = 16384;
constexpr int kSearchSteps = 6;
const char kNotGiven[] = "n/a";

// Bytes of side information between a first frame's header and its VBR header.
int sideInfoSize(const MpegFrameHeader& header) {
  const bool mono = header.channelMode() == kSingleChannel;
  // Side-information sizes: 32 bytes for MPEG-1 (17 for mono), and 17 for the other versions (9
  // for mono).
  if (header.versionField() == kVersionMpeg1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

// The walker's quick test: sync bits and a usable bitrate index.
bool looksLikeFrame(const uint8_t* bytes) {
  // Requires 11 sync bits and a bitrate index other than 15. Index 0 passes this test but
  // nextFrame rejects it by its zero bitrate.
  return bytes[0] == 0xFF && (bytes[1] & 0xE0) == 0xE0 && (bytes[2] >> 4) != 0xF;
}

}  // namespace

int Mp3FileInfo::load(const std::string& path) {
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) return -1;
  fileName_ = path;
  if (fseeko(file_.get(), 0, SEEK_END) != 0) return -1;
  fileSize_ = ftello(file_.get());
  if (fileSize_ < 0) return -1;

  std::vector<uint8_t> head(size_t(std::min<int64_t>(fileSize_, MpegFrameHeader::kSearchLimit + 10)));
  if (!readAt(0, head.data(), head.size())) return -1;
  const int32_t first = MpegFrameHeader::findFirst(head.data(), head.size());
  if (first < 0) return -1;
  header_.load(head.data() + first);
  firstFrameOffset_ = first;
  firstFrameEnd_ = first + header_.frameLength() + 1;

  readVbrHeader();
  bitrate_ = computeBitrate();

  uint8_t tagBytes[Id3v1Tag::kSize];
  tag_ = Id3v1Tag();
  // The tag counts only when the file holds at least 128 bytes and they begin with "TAG";
  // otherwise tag_ keeps its defaults.
  hasTag_ = fileSize_ >= int64_t(Id3v1Tag::kSize) &&
            readAt(fileSize_ - Id3v1Tag::kSize, tagBytes, sizeof tagBytes) && tag_.read(tagBytes);
  return 0;
}

void Mp3FileInfo::readVbrHeader() {
  // A file too short for the whole header reads as zeros there, which is no VBR header.
  uint8_t bytes[VbrHeader::kSize] = {};
  const int64_t at = firstFrameOffset_ + 4 + sideInfoSize(header_);
  if (at < fileSize_) {
    const size_t count = size_t(std::min<int64_t>(fileSize_ - at, VbrHeader::kSize));
    if (!readAt(at, bytes, count)) std::fill(bytes, bytes + sizeof bytes, 0);
  }
  vbr_.parse(bytes);
}

int Mp3FileInfo::computeBitrate() const {
  // Without both counts, or for less than a second of audio, the header's bitrate stands.
  if (!vbr_.isVbr() || vbr_.frames() <= 0 || vbr_.bytes() <= 0 || header_.sampleRate() == 0) {
    return header_.bitrate();
  }
  // Example: 10000 frames of 1152 samples at 44100 Hz give 261 s. 8352000 bytes are 66816000 bits,
  // which is 256000 bits per second, or 256 kbps.
  const int64_t seconds = int64_t(header_.samplesPerFrame()) * vbr_.frames() / header_.sampleRate();
  if (seconds == 0) return header_.bitrate();
  return int(vbr_.bytes() * 8 / seconds / 1000);
}

int64_t Mp3FileInfo::streamSize() const { return vbr_.bytes() > 0 ? vbr_.bytes() : fileSize_; }

int64_t Mp3FileInfo::lengthSeconds() const {
  // firstFrameEnd_ carries a +1 that the +8 gives back, so this counts the bits after the first
  // frame. Example: 1600000 bytes at 128 kbps give 100 s.
  const int64_t bits = (streamSize() - firstFrameEnd_) * 8 + 8;
  if (bitrate_ <= 0 || bits <= 0) return 0;
  return bits / (int64_t(bitrate_) * 1000);
}

int64_t Mp3FileInfo::lengthMilliseconds() const {
  const int64_t bits = (streamSize() - firstFrameEnd_) * 8 + 8;
  if (bitrate_ <= 0 || bits <= 0) return 0;
  // A bitrate in kbps equals bits per millisecond, so the same data gives 100000 ms.
  return bits / bitrate_;
}

std::string Mp3FileInfo::lengthText() const {
  const int64_t total = lengthSeconds();
  const int hours = int(total / 3600);
  const int minutes = int(total / 60 % 60);
  const int seconds = int(total % 60);
  char text[32];
  // 3725 s prints as 01:02:05. Under an hour only minutes and seconds are shown.
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hours, minutes, seconds);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d", minutes, seconds);
  }
  return text;
}

int64_t Mp3FileInfo::frameCount() const {
  if (vbr_.isVbr() && vbr_.frames() != VbrHeader::kMissing) return vbr_.frames();
  if (header_.sampleRate() == 0 || bitrate_ <= 0) return 0;
  // Example: 1152 samples at 128 kbps and 44100 Hz give frames of about 418 bytes.
  const double frameBytes =
      header_.samplesPerFrame() / 8.0 * bitrate_ * 1000.0 / header_.sampleRate();
  const int64_t bytes = streamSize() - firstFrameEnd_ + 1;
  return bytes > 0 ? int64_t(double(bytes) / frameBytes) : 0;
}

std::string Mp3FileInfo::versionText() const {
  char text[32];
  std::snprintf(text, sizeof text, "MPEG %g Layer %s", header_.versionNumber(),
                std::string(size_t(std::max(header_.layerNumber(), 0)), 'I').c_str());
  return text;
}

bool Mp3FileInfo::nextFrame(int64_t* position, bool searchMode, bool backwards) {
  if (!file_) return false;
  int step = 0;
  for (;;) {
    uint8_t bytes[4];
    if (*position < 0 || *position >= fileSize_ || !readAt(*position, bytes, sizeof bytes)) {
      return false;
    }
    if (looksLikeFrame(bytes)) {
      MpegFrameHeader header;
      header.load(bytes);
      frameBitrate_ = header.bitrate();
      // A frame without a length would leave the walker where it is, forever.
      if (frameBitrate_ == 0 || header.frameLength() == 0) return false;
      *position += header.frameLength();
      return true;
    }
    ++step;
    if (searchMode) {
      if (step > kSearchSteps) return false;
      *position += step % 2 == 1 ? step : -step;
    } else {
      if (step >= kStepTries) return false;
      *position += backwards ? -1 : 1;
    }
  }
}

int Mp3FileInfo::rewriteTag(const std::string& title, const std::string& artist,
                            const std::string& album, const std::string& year,
                            const std::string& comment, const std::string& track,
                            const std::string& genre) {
  // "n/a" keeps a field unchanged. Year and track go through atoi, so non-numeric text gives 0,
  // which setYear ignores and setTrack accepts.
  if (title != kNotGiven) tag_.setTitle(title);
  if (artist != kNotGiven) tag_.setArtist(artist);
  if (album != kNotGiven) tag_.setAlbum(album);
  if (year != kNotGiven) tag_.setYear(std::atoi(year.c_str()));
  if (comment != kNotGiven) tag_.setComment(comment);
  if (track != kNotGiven) tag_.setTrack(std::atoi(track.c_str()));
  if (genre != kNotGiven) tag_.setGenreByName(genre.c_str());

  uint8_t bytes[Id3v1Tag::kSize];
  tag_.build(bytes);
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(fileName_.c_str(), "r+b"));
  if (!out) return 1;
  // An existing tag is overwritten in place; otherwise the new tag is appended.
  const int moved = hasTag_ ? fseeko(out.get(), -int64_t(Id3v1Tag::kSize), SEEK_END)
                            : fseeko(out.get(), 0, SEEK_END);
  if (moved != 0 || std::fwrite(bytes, 1, sizeof bytes, out.get()) != sizeof bytes) return 1;
  if (std::fclose(out.release()) != 0) return 1;
  // The tag is now there: the next rewrite must replace it, not append a second one.
  if (!hasTag_) {
    hasTag_ = true;
    fileSize_ += Id3v1Tag::kSize;
  }
  return 0;
}

bool Mp3FileInfo::readAt(int64_t offset, uint8_t* bytes, size_t count) {
  // Reading fewer than count bytes returns false.
  return fseeko(file_.get(), offset, SEEK_SET) == 0 &&
         std::fread(bytes, 1, count, file_.get()) == count;
}
