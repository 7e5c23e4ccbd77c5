// Reads an MP3 file frame by frame: each read puts one whole MPEG frame after the header
// reserve, straight from the file into the packet buffer, and returns its duration.
// Owns the open file and the packet buffer, which only grows. One session task uses it.
#ifndef MERVANE_CORE_TLXFILESOURCE_H_
#define MERVANE_CORE_TLXFILESOURCE_H_

#include <cstdint>
#include <vector>

#include "Mervane/Core/TLXFileSourceIf.h"
#include "platform/tuneprobe/TuneProbe.h"
#include "runtime/OSFileSource.h"

class TLXFileSource : public TLXFileSourceIf {
 public:
  static constexpr int kInitialCapacity = 512;  // frame bytes the buffer holds after open
  // Playback ends at an ID3v1 ("TAG") or APE tag instead of resynchronising through it.
  static constexpr bool kStopAtTags = MERVANE_TALK_BUILD == 0;

  TLXFileSource() = default;
  ~TLXFileSource() override = default;

  // Opens the MP3 file at `path` (the bytes as given, no conversion).
  int open(const char* path, int reserve, uint8_t* const** buffer, const int** length) override;
  // One frame per call; kNoPacket for each byte skipped while resynchronising.
  int read() override;
  // Moves to the first frame header at or after `seconds` x bit rate into the audio. False,
  // with the position unchanged, past the duration or the end of the file.
  bool seek(int seconds) override;
  // Seconds played so far, estimated from the position in the file.
  virtual int getPlayTime();
  // The duration in seconds of the file last opened.
  int getDuration() const { return info_.duration; }

 private:
  // Reads exactly `count` bytes at `offset` into `out`.
  bool readExact(int64_t offset, uint8_t* out, uint32_t count);
  // Offset of the first valid frame header at or after `from`, or -1.
  int64_t findFrameFrom(int64_t from);

  MP3Info info_ = {};
  int64_t readPosition_ = 0;
  OSFileSource file_;
  bool isOpen_ = false;
  std::vector<uint8_t> storage_;  // the packet buffer
  uint8_t* packet_ = nullptr;     // storage_.data(), where callers look
  int capacity_ = kInitialCapacity;
  int packetLength_ = 0;
  int reserve_ = 0;
};

#endif  // MERVANE_CORE_TLXFILESOURCE_H_
