/*
 * Copies the bytes passed to append into a file in the working directory through one process-wide
 * instance, and only while enabled_ is set. The file is created on the first enabled append, named
 * by that call's format, and a failed or short write closes it without reopening.
 */
#include "Mervane/Core/TLXSendTestFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "Mervane/Core/TLXLogger.h"

TLXSendTestFile* TLXSendTestFile::instance() {
  static auto* file = new TLXSendTestFile(".");
  return file;
}

TLXSendTestFile::TLXSendTestFile(std::string directory) : directory_(std::move(directory)) {}

TLXSendTestFile::~TLXSendTestFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TLXSendTestFile::create(bool mp3) {
  const std::string path = directory_ + "/" + (mp3 ? kMp3Name : kPcmName);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    TLX_LOG(TLXLogger::kWarn, "TLXSendTestFile::create", "cannot create %s: %s\n", path.c_str(),
            std::strerror(errno));
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  fd_ = fd;
}

void TLXSendTestFile::append(bool mp3, const uint8_t* bytes, size_t count) {
  if (!enabled_.load()) return;
  // Only the first enabled call creates the file, so a later call with the other format writes
  // into the same file.
  std::call_once(created_, [this, mp3] { create(mp3); });
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  const ssize_t written = ::write(fd_, bytes, count);
  if (written == static_cast<ssize_t>(count)) return;
  // A short write sets no errno, so it is reported as out of space.
  const int error = written < 0 ? errno : ENOSPC;
  TLX_LOG(TLXLogger::kWarn, "TLXSendTestFile::append",
          "diagnostic send file closed after a failed write: %s\n", std::strerror(error));
  ::close(fd_);
  fd_ = -1;
}
