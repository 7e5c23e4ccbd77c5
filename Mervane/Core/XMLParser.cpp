/*
 * Loads a file's text with ReadXMLFileText and parses it into a new root tag. Writing formats the
 * root into a buffer, writes it to a fresh temporary file beside the target, and renames that file
 * over the target. The existence checks look at the path only at the moment they are called.
 */
#include "Mervane/Core/XMLParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "Mervane/Core/XMLFileText.h"
#include "runtime/ResizeableStringFormatter.h"
#include "runtime/StringParser.h"

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t count = ::write(fd, data, size);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

// Creates a new file beside `target` and stores its name in `tempPath`; returns its
// descriptor, or -1. The mode comes from the umask, like a plain create.
int CreateTempBeside(const std::string& target, std::string* tempPath) {
  // One atomic counter per process gives each call a new suffix, and the pid keeps processes
  // apart.
  static std::atomic<uint32_t> counter{0};
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", static_cast<int>(::getpid()),
                  counter.fetch_add(1));
    *tempPath = target + suffix;
    // O_EXCL never opens an existing name; only EEXIST moves on to the next suffix, and any other
    // error returns -1 at once.
    const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

XMLParser::XMLParser(const char* filePath, XMLVerifier* verifier) : verifier_(verifier) {
  setFilePath(filePath);
}

XMLParser::~XMLParser() = default;

void XMLParser::setFilePath(const char* filePath) { filePath_ = filePath != nullptr ? filePath : ""; }

bool XMLParser::ParseFile(char* errorBuffer, uint32_t errorBufferSize) {
  root_.reset();
  std::vector<char> text;
  if (!ReadXMLFileText(filePath_.c_str(), &text)) {
    if (errorBuffer != nullptr && errorBufferSize >= XMLTag::kMinErrorBufferSize) {
      std::snprintf(errorBuffer, errorBufferSize, "Couldn't read xml file");
    }
    return false;
  }
  StrPtrLen source(text.data());  // up to the first zero byte
  StringParser parser(&source);
  auto root = std::make_unique<XMLTag>();
  // On failure the partly built tree is freed with the local pointer, and root_ stays null from
  // the reset above.
  if (!root->ParseTag(&parser, verifier_, errorBuffer, errorBufferSize)) return false;
  root_ = std::move(root);
  return true;
}

bool XMLParser::DoesFileExist() const {
  struct stat info;
  return ::stat(filePath_.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && info.st_size > 0;
}

bool XMLParser::DoesFileExistAsDirectory() const {
  struct stat info;
  return ::stat(filePath_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool XMLParser::CanWriteFile() const {
  // Non-blocking, so that a FIFO without a reader does not stall the check.
  const int fd = ::open(filePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  // A missing file counts as writable; any other open error counts as not writable.
  if (fd < 0) return errno == ENOENT;
  ::close(fd);
  return true;
}

void XMLParser::SetRootTag(XMLTag* tag) {
  // Passing the current root again does nothing, since resetting with it would free the tag being
  // kept.
  if (tag != root_.get()) root_.reset(tag);
}

bool XMLParser::WriteToFile(const char* const* headerLines) {
  if (root_ == nullptr || filePath_.empty()) return false;
  ResizeableStringFormatter formatter;
  for (const char* const* line = headerLines; line != nullptr && *line != nullptr; ++line) {
    formatter.PutCString(*line);
    formatter.PutBytes("\r\n", 2);
  }
  root_->FormatData(&formatter, 0);

  std::string tempPath;
  const int fd = CreateTempBeside(filePath_, &tempPath);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, formatter.GetBuffer(), formatter.GetBytesInBuffer());
  struct stat previous;
  // Only an existing regular file lends its mode; otherwise the umask-based mode of the new file
  // stays.
  if (ok && ::stat(filePath_.c_str(), &previous) == 0 && S_ISREG(previous.st_mode)) {
    ok = ::fchmod(fd, previous.st_mode & 07777) == 0;  // the replacement keeps the file's mode
  }
  // The data is synced before the rename, so the target name is not given to a partly written
  // file.
  ok = ok && ::fsync(fd) == 0;
  // close runs even after an earlier failure, so the descriptor is released; its own error also
  // fails the write.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(tempPath.c_str(), filePath_.c_str()) == 0;
  // On any failure the temporary file is removed, and the target has not been renamed over.
  if (!ok) ::unlink(tempPath.c_str());
  return ok;
}
