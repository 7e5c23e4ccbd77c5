/*
 * Bridges the MP3 analysis classes to the fixed MP3Info record and the single-frame query the file
 * sources call, narrowing each result to the record's 32-bit fields.
 */
#include "platform/tuneprobe/TuneProbe.h"

#include <cstring>
#include <limits>

#include "Mervane/Core/Mp3FileInfo.h"
#include "Mervane/Core/MpegFrameHeader.h"

int LoadMP3Info(const char* path, MP3Info* info) {
  if (path == nullptr || info == nullptr) return -1;
  std::memset(info, 0, sizeof *info);
  Mp3FileInfo file;
  if (file.load(path) != 0) return -1;
  // Checked before any field is filled, so a -2 return leaves *info all zero.
  if (file.fileSize() > std::numeric_limits<int32_t>::max()) return -2;
  const MpegFrameHeader& header = file.header();
  info->versionField = header.versionField();
  info->sampleRate = header.sampleRate();
  info->bitRate = file.bitrate();
  info->fileLength = int32_t(file.fileSize());
  info->firstFrame = int32_t(file.firstFrameOffset() + 1);
  info->duration = int32_t(file.lengthSeconds());
  info->layer = header.layerNumber();
  info->frameCount = int32_t(file.frameCount());
  return 0;
}

int GetMP3FrameSizeAndDurationTime(const uint8_t* bytes, int* frameSize, int* duration) {
  if (bytes == nullptr) return -1;
  MpegFrameHeader header;
  header.load(bytes);
  if (!header.isValid()) return -1;
  if (frameSize != nullptr) *frameSize = header.frameLength();
  // The 64-bit product keeps the multiplication from overflowing int: for example 1152 samples at
  // 44100 Hz give 1152 * 1000000 / 44100 = 26122 microseconds.
  if (duration != nullptr) {
    *duration = int(int64_t(header.samplesPerFrame()) * 1000000 / header.sampleRate());
  }
  return 0;
}
