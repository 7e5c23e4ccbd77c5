#include "Mervane/Core/XMLFileText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Reads up to `size` bytes; returns the count read before the end of the file, or -1.
ssize_t ReadAll(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, buffer + done, size - done);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(count);
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

bool ReadXMLFileText(const char* path, std::vector<char>* text) {
  text->clear();
  if (path == nullptr) return false;
  // Non-blocking, so that a FIFO swapped in after any check cannot stall the open.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat info;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
            static_cast<uint64_t>(info.st_size) <= kMaxXmlFileSize;
  if (ok) {
    text->resize(static_cast<size_t>(info.st_size) + 1);
    const ssize_t count = ReadAll(fd, text->data(), static_cast<size_t>(info.st_size));
    ok = count > 0;
    if (ok) {
      text->resize(static_cast<size_t>(count) + 1);
      text->back() = '\0';
    }
  }
  ::close(fd);
  if (!ok) text->clear();
  return ok;
}
