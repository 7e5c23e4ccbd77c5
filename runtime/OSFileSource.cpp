/*
 * Reads a file through its descriptor with positioned reads, so no shared file offset moves. Open
 * and Close reset the stored length and positions.
 */
#include "runtime/OSFileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "runtime/OS.h"

void OSFileSource::Open(const char* path) {
  Close();
  if (path == nullptr) return;
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    // Any negative result becomes -1, the closed marker that Close tests.
    fd_ = -1;
    return;
  }
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    Close();
    return;
  }
  length_ = static_cast<uint64_t>(info.st_size);
  isDir_ = S_ISDIR(info.st_mode) ? 1 : 0;
}

void OSFileSource::Close() {
  // When closeOnClose_ is 0 the descriptor stays open but is still forgotten.
  if (fd_ != -1 && closeOnClose_ != 0) ::close(fd_);
  fd_ = -1;
  length_ = 0;
  position_ = 0;
  readPosition_ = 0;
}

OS_Error OSFileSource::ReadAt(uint64_t position, void* buf, uint32_t len, uint32_t* outLen) {
  if (position > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return OSErrorFromErrno(EINVAL);
  }
  ssize_t count;
  do {
    count = ::pread(fd_, buf, len, static_cast<off_t>(position));
  } while (count < 0 && errno == EINTR);
  if (count < 0) return OS::LastError();
  if (outLen != nullptr) *outLen = static_cast<uint32_t>(count);
  position_ = position + static_cast<uint64_t>(count);
  readPosition_ = position_;
  return kOSNoErr;
}
