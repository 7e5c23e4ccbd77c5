// What a media session reads packets from: one packet per read, [header reserve][payload] in
// a buffer the source owns, with its play duration so that the session can pace its sends.
// A source is used by one session task at a time.
#ifndef MERVANE_CORE_TLXFILESOURCEIF_H_
#define MERVANE_CORE_TLXFILESOURCEIF_H_

#include <cstdint>

class TLXFileSourceIf {
 public:
  // Results of open.
  static constexpr int kOK = 0;
  static constexpr int kFailed = -1;
  // Results of read besides a positive duration in microseconds.
  static constexpr int kNoPacket = 0;
  static constexpr int kEnd = -1;

  TLXFileSourceIf() = default;
  virtual ~TLXFileSourceIf() = default;
  TLXFileSourceIf(const TLXFileSourceIf&) = delete;
  TLXFileSourceIf& operator=(const TLXFileSourceIf&) = delete;

  // Opens `path` for packets with `reserve` header bytes; hands out where the packet buffer
  // pointer and the packet length (reserve included) live, to be read after every read,
  // since the source may move the buffer. kOK, or kFailed with no file left open.
  virtual int open(const char* path, int reserve, uint8_t* const** buffer,
                   const int** length) = 0;
  // Produces the next packet: its duration in microseconds, kNoPacket, or kEnd at the end
  // of the audio or on an error.
  virtual int read() = 0;
  // Moves playback to `seconds` from the start; false when the source cannot go there.
  virtual bool seek(int seconds) = 0;
  // Samples per second of the audio, 0 until known.
  virtual int getSampleRate() { return sampleRate_; }

 protected:
  int sampleRate_ = 0;
};

#endif  // MERVANE_CORE_TLXFILESOURCEIF_H_
