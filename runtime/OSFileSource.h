// A read-only file reader with 64-bit positions; every read goes straight to the file.
// Not thread-safe.
#ifndef MERVANE_RUNTIME_OSFILESOURCE_H_
#define MERVANE_RUNTIME_OSFILESOURCE_H_

#include <cstdint>

#include "runtime/OSError.h"

class OSFileSource {
 public:
  OSFileSource() = default;
  OSFileSource(const OSFileSource&) = delete;
  OSFileSource& operator=(const OSFileSource&) = delete;
  ~OSFileSource() { Close(); }

  // Closes any open file, then opens `path` read-only. On failure the source stays closed
  // (descriptor -1, length 0).
  void Open(const char* path);

  // Closes the file; length and positions become 0.
  void Close();

  // Reads up to `len` bytes at `position`; stores the count in `outLen` (may be null).
  // Returns 0, or the runtime code of a failed seek or read (positions then unchanged).
  OS_Error ReadAt(uint64_t position, void* buf, uint32_t len, uint32_t* outLen);

  // Returns the file size at open.
  uint64_t GetLength() const { return length_; }
  // Returns non-zero when the opened path is a directory.
  uint16_t IsDir() const { return isDir_; }
  int32_t GetFD() const { return fd_; }
  // Where the next read starts, and the end of the last read.
  uint64_t GetCurOffset() const { return position_; }
  uint64_t GetReadOffset() const { return readPosition_; }

 private:
  int32_t fd_ = -1;
  uint64_t length_ = 0;
  uint64_t position_ = 0;
  uint64_t readPosition_ = 0;
  uint16_t closeOnClose_ = 1;
  uint16_t isDir_ = 0;
};

#endif  // MERVANE_RUNTIME_OSFILESOURCE_H_
