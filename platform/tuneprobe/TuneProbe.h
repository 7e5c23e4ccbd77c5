#ifndef MERVANE_PLATFORM_TUNEPROBE_H_
#define MERVANE_PLATFORM_TUNEPROBE_H_

#include <cstddef>
#include <cstdint>

// MP3 file facts as the file sources read them. The layout is fixed: the sources
// address the fields by offset.
struct MP3Info {
  int32_t versionField;    // MPEG version field of the first frame: 0 2.5, 2 MPEG 2, 3 MPEG 1
  int32_t sampleRate;      // Hz
  int32_t bitRate;         // kbit/s
  int32_t fileLength;      // bytes
  uint8_t reserved[256];
  int32_t firstFrame;      // offset of the first frame plus one
  int32_t duration;        // seconds
  int32_t layer;           // 1, 2 or 3 (Layer III)
  int32_t frameCount;
};
static_assert(sizeof(MP3Info) == 288);
static_assert(offsetof(MP3Info, bitRate) == 8);
static_assert(offsetof(MP3Info, fileLength) == 12);
static_assert(offsetof(MP3Info, firstFrame) == 272);
static_assert(offsetof(MP3Info, duration) == 276);
static_assert(offsetof(MP3Info, layer) == 280);

// Analyses the MP3 file at path into *info (zeroed first). 0 on success; -1 when the file
// cannot be read or holds no frame; -2 when it is too large for the record's fields.
int LoadMP3Info(const char* path, MP3Info* info);

// For the 4 header bytes of a frame: its length in bytes (header included) and its play
// duration in microseconds. 0, or -1 (outputs untouched) when the bytes are no valid header.
int GetMP3FrameSizeAndDurationTime(const uint8_t* header, int* frameSize, int* duration);

#endif  // MERVANE_PLATFORM_TUNEPROBE_H_
