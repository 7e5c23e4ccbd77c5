#ifndef MERVANE_CORE_MPEGFRAMEHEADER_H_
#define MERVANE_CORE_MPEGFRAMEHEADER_H_

#include <cstddef>
#include <cstdint>

// One MPEG audio frame header: a 32-bit word read most significant byte first.
// A plain value; any thread may use its own copy.
class MpegFrameHeader {
 public:
  // Frame searches give up at this offset.
  static constexpr uint32_t kSearchLimit = 204800;

  MpegFrameHeader() = default;
  explicit MpegFrameHeader(uint32_t word) : word_(word) {}

  // Replaces the word with the four bytes at bytes.
  void load(const uint8_t* bytes);
  uint32_t word() const { return word_; }

  // True when the word passes the frame-header validity rule.
  bool isValid() const;

  // Raw fields.
  int versionField() const { return (word_ >> 19) & 0x3; }
  int layerField() const { return (word_ >> 17) & 0x3; }
  int bitrateIndex() const { return (word_ >> 12) & 0xF; }
  int sampleRateIndex() const { return (word_ >> 10) & 0x3; }
  bool padding() const { return ((word_ >> 9) & 0x1) != 0; }
  int channelMode() const { return (word_ >> 6) & 0x3; }
  int emphasis() const { return word_ & 0x3; }

  // 2.5, 0.0 (reserved), 2.0 or 1.0.
  double versionNumber() const;
  // 1, 2 or 3 for Layer I, II, III.
  int layerNumber() const { return 4 - layerField(); }
  // Bitrate in kbit/s; 0 for the free and the bad index.
  int bitrate() const;
  // Sample rate in Hz; 0 for the reserved index or version.
  int sampleRate() const;
  // 384, 576 or 1152; 0 for the reserved layer.
  int samplesPerFrame() const;
  // Whole frame length in bytes, header included; 0 when the sample rate is 0. Layer I
  // frames are whole 4-byte slots.
  int frameLength() const;
  // "Stereo", "Joint Stereo", "Dual Channel" or "Single Channel".
  const char* channelModeName() const;

  // Offset of the first valid frame header in data, skipping ID3v2 tags;
  // -1 when there is none before kSearchLimit.
  static int32_t findFirst(const uint8_t* data, size_t length);

 private:
  uint32_t word_ = 0;
};

#endif  // MERVANE_CORE_MPEGFRAMEHEADER_H_
