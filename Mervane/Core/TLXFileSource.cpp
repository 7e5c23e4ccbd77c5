/*
 * Reads MP3 audio one frame at a time from the file into a single buffer, placing each frame after
 * a header reserve the caller chooses. open loads the stream info and sets the read position from
 * its first-frame offset. read takes a four-byte header, gets the frame's size and duration from
 * it, then reads the rest of the frame. seek and getPlayTime convert between seconds and byte
 * offsets using the bit rate, duration and length. Callers hold pointers to packet_ and
 * packetLength_ and must reread them after each read, because the buffer can move.
 */
#include "Mervane/Core/TLXFileSource.h"

#include <algorithm>
#include <cstring>

#include "Mervane/Core/TLXLogger.h"

namespace {

constexpr uint32_t kHeaderBytes = 4;
constexpr uint32_t kScanChunk = 4096;
// kbit/s x seconds -> bytes.
constexpr int64_t kBytesPerKbitSecond = 125;

bool isFrameHeader(const uint8_t* bytes) {
  int frameLength = 0;
  int duration = 0;
  return GetMP3FrameSizeAndDurationTime(bytes, &frameLength, &duration) == 0 &&
         frameLength > int(kHeaderBytes);
}

}  // namespace

int TLXFileSource::open(const char* path, int reserve, uint8_t* const** buffer,
                        const int** length) {
  // A failed open must not leave the previous file playing.
  file_.Close();
  isOpen_ = false;
  if (path == nullptr || reserve < 0 || buffer == nullptr || length == nullptr) return kFailed;
  if (LoadMP3Info(path, &info_) != 0) {
    TLX_LOG(TLXLogger::kDebug, "TLXFileSource::open", "LoadMP3Info failed\n");
    return kFailed;
  }
  if (info_.layer != 3) return kFailed;
  // The position starts one byte before info_.firstFrame; a firstFrame of 0 gives -1 and fails the
  // open.
  readPosition_ = int64_t(info_.firstFrame) - 1;
  if (readPosition_ < 0) return kFailed;
  file_.Open(path);
  if (file_.GetFD() < 0 || file_.IsDir()) {
    file_.Close();
    return kFailed;
  }
  isOpen_ = true;
  sampleRate_ = info_.sampleRate;
  reserve_ = reserve;
  // Storage never shrinks, so a later open with a smaller reserve keeps it; with reserve 12 it
  // holds at least 524 bytes and capacity_ becomes 512.
  if (storage_.size() < size_t(reserve_) + kInitialCapacity) {
    storage_.resize(size_t(reserve_) + kInitialCapacity);
  }
  capacity_ = int(storage_.size()) - reserve_;
  packet_ = storage_.data();
  packetLength_ = reserve_;
  *buffer = &packet_;
  *length = &packetLength_;
  return kOK;
}

bool TLXFileSource::readExact(int64_t offset, uint8_t* out, uint32_t count) {
  uint32_t got = 0;
  return file_.ReadAt(uint64_t(offset), out, count, &got) == 0 && got == count;
}

int TLXFileSource::read() {
  // Ends at the real file length, or once past the length from the stream info when that is
  // positive.
  if (!isOpen_ || uint64_t(readPosition_) >= file_.GetLength()) return kEnd;
  if (info_.fileLength > 0 && readPosition_ > info_.fileLength) return kEnd;
  uint8_t* frame = packet_ + reserve_;
  if (!readExact(readPosition_, frame, kHeaderBytes)) return kEnd;

  int frameLength = 0;
  int duration = 0;
  if (GetMP3FrameSizeAndDurationTime(frame, &frameLength, &duration) == 0 &&
      frameLength > int(kHeaderBytes)) {
    // A frame larger than capacity_ grows storage to exactly reserve plus frame; packet_ and frame
    // are refreshed because the vector may reallocate.
    if (frameLength > capacity_) {
      storage_.resize(size_t(reserve_) + size_t(frameLength));  // keeps the header bytes
      capacity_ = frameLength;
      packet_ = storage_.data();
      frame = packet_ + reserve_;
    }
    if (!readExact(readPosition_ + kHeaderBytes, frame + kHeaderBytes,
                   uint32_t(frameLength) - kHeaderBytes)) {
      return kEnd;
    }
    readPosition_ += frameLength;
    packetLength_ = reserve_ + frameLength;
    return duration;
  }
  // Only when kStopAtTags holds is an "APE" or "TAG" marker taken as the end instead of being
  // skipped byte by byte.
  if (kStopAtTags && (std::memcmp(frame, "APE", 3) == 0 || std::memcmp(frame, "TAG", 3) == 0)) {
    return kEnd;
  }
  ++readPosition_;  // resynchronise one byte at a time
  return kNoPacket;
}

int64_t TLXFileSource::findFrameFrom(int64_t from) {
  // Three extra bytes let a header that starts near a chunk's end be checked whole; i stays below
  // kScanChunk because the next chunk starts there.
  uint8_t bytes[kScanChunk + kHeaderBytes - 1];
  const int64_t fileLength = int64_t(file_.GetLength());
  for (int64_t base = from; base + int64_t(kHeaderBytes) <= fileLength; base += kScanChunk) {
    uint32_t got = 0;
    if (file_.ReadAt(uint64_t(base), bytes, sizeof bytes, &got) != 0) return -1;
    for (uint32_t i = 0; i + kHeaderBytes <= got && i < kScanChunk; ++i) {
      if (isFrameHeader(bytes + i)) return base + i;
    }
  }
  return -1;
}

bool TLXFileSource::seek(int seconds) {
  if (!isOpen_ || seconds < 0 || seconds > info_.duration) return false;
  // The first frame's offset counts in bytes, after the bit rate has become bytes.
  const int64_t target =
      int64_t(info_.firstFrame) - 1 + int64_t(seconds) * info_.bitRate * kBytesPerKbitSecond;
  if (target > info_.fileLength) return false;
  const int64_t frame = findFrameFrom(target);
  // A failed scan returns before readPosition_ changes.
  if (frame < 0) return false;
  readPosition_ = frame;
  return true;
}

int TLXFileSource::getPlayTime() {
  const int64_t first = info_.firstFrame;
  // Linear in the position: duration 200, firstFrame 0, length 1000, position 500 gives 100
  // seconds.
  if (info_.fileLength <= first || readPosition_ <= first) return 0;
  return int(double(info_.duration) * double(readPosition_ - first) /
             double(info_.fileLength - first));
}
