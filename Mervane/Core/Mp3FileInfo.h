#ifndef MERVANE_CORE_MP3FILEINFO_H_
#define MERVANE_CORE_MP3FILEINFO_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Mervane/Core/Id3v1Tag.h"
#include "Mervane/Core/MpegFrameHeader.h"
#include "Mervane/Core/VbrHeader.h"

// What an MP3 file says about itself: its first frame header, VBR header and ID3v1 tag,
// and the bitrate, play length and frame count derived from them. Owns the file opened
// by load until the next load or destruction. Not thread-safe; one thread uses an object.
class Mp3FileInfo {
 public:
  Mp3FileInfo() = default;
  Mp3FileInfo(const Mp3FileInfo&) = delete;
  Mp3FileInfo& operator=(const Mp3FileInfo&) = delete;

  // 0, or -1 when the file cannot be opened or has no valid frame header.
  int load(const std::string& path);

  // Walks to the next frame from *position (a file offset), moving it past that frame.
  // Search mode tries the offsets around *position (+1, -1, +2, ...); stepping mode moves
  // one byte at a time, backwards when asked. True when a frame with a bitrate was passed.
  bool nextFrame(int64_t* position, bool searchMode, bool backwards);
  // Bitrate in kbit/s of the frame the last nextFrame found.
  int frameBitrate() const { return frameBitrate_; }

  // Average bitrate of the file in kbit/s.
  int bitrate() const { return bitrate_; }
  // Play length; 0 when it cannot be computed.
  int64_t lengthSeconds() const;
  int64_t lengthMilliseconds() const;
  // "mm:ss", or "hh:mm:ss" from one hour on.
  std::string lengthText() const;
  // Frames in the file: the VBR header's count, else estimated from the size.
  int64_t frameCount() const;
  // For example "MPEG 1 Layer III".
  std::string versionText() const;
  const char* channelModeText() const { return header_.channelModeName(); }

  const MpegFrameHeader& header() const { return header_; }
  const VbrHeader& vbrHeader() const { return vbr_; }
  bool isVbr() const { return vbr_.isVbr(); }
  const Id3v1Tag& tag() const { return tag_; }
  bool hasTag() const { return hasTag_; }
  const std::string& fileName() const { return fileName_; }
  int64_t fileSize() const { return fileSize_; }
  int64_t firstFrameOffset() const { return firstFrameOffset_; }
  // Offset of the first frame plus its length plus one.
  int64_t firstFrameEnd() const { return firstFrameEnd_; }

  // Sets every field that is not "n/a" and writes the tag over the old one, or appends it.
  // 0, or 1 when the file cannot be written.
  int rewriteTag(const std::string& title, const std::string& artist, const std::string& album,
                 const std::string& year, const std::string& comment, const std::string& track,
                 const std::string& genre);

 private:
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  bool readAt(int64_t offset, uint8_t* bytes, size_t count);
  void readVbrHeader();
  int computeBitrate() const;
  // The VBR byte count when the header has one, else the file size.
  int64_t streamSize() const;

  std::unique_ptr<std::FILE, FileCloser> file_;
  MpegFrameHeader header_;
  VbrHeader vbr_;
  Id3v1Tag tag_;
  int bitrate_ = 0;
  int frameBitrate_ = 0;
  bool hasTag_ = false;
  std::string fileName_;
  int64_t fileSize_ = 0;
  int64_t firstFrameOffset_ = 0;
  int64_t firstFrameEnd_ = 0;
};

#endif  // MERVANE_CORE_MP3FILEINFO_H_
