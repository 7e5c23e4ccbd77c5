#ifndef MERVANE_CORE_VBRHEADER_H_
#define MERVANE_CORE_VBRHEADER_H_

#include <cstddef>
#include <cstdint>

// The "Xing", "Info" or "VBRI" header found after the side information of a first frame.
// A plain value.
class VbrHeader {
 public:
  // Bytes the parser looks at.
  static constexpr size_t kSize = 100;
  // A count that the header does not carry.
  static constexpr int64_t kMissing = -1;

  // Reads kSize bytes; an unknown tag leaves a header without the VBR flag.
  void parse(const uint8_t* bytes);

  // Frame and byte counts (0 to 2^32 - 1), or kMissing.
  int64_t frames() const { return frames_; }
  int64_t bytes() const { return bytes_; }
  // True for "Xing" and "VBRI"; "Info" marks a constant-bitrate stream.
  bool isVbr() const { return vbr_; }

 private:
  int64_t frames_ = kMissing;
  int64_t bytes_ = kMissing;
  bool vbr_ = false;
};

#endif  // MERVANE_CORE_VBRHEADER_H_
