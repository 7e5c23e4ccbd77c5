// The diagnostic copy of what memory sessions send: one file per process, created by the
// first packet appended ("send_test.mp3" for MP3 payloads, "send_test.pcm" otherwise, in
// the working directory) and appended to, one whole packet per write, by every memory
// session. A failed write closes it for good with one WARN. It can be switched off.
//
// Any thread may call every operation. The process's instance is never destroyed.
#ifndef MERVANE_CORE_TLXSENDTESTFILE_H_
#define MERVANE_CORE_TLXSENDTESTFILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

class TLXSendTestFile {
 public:
  static constexpr const char* kMp3Name = "send_test.mp3";
  static constexpr const char* kPcmName = "send_test.pcm";

  // The process's file, in the working directory.
  static TLXSendTestFile* instance();

  // A file in `directory` (no trailing slash).
  explicit TLXSendTestFile(std::string directory);
  TLXSendTestFile(const TLXSendTestFile&) = delete;
  TLXSendTestFile& operator=(const TLXSendTestFile&) = delete;
  ~TLXSendTestFile();

  // Nothing is created or written while switched off; on by default.
  void setEnabled(bool enabled) { enabled_.store(enabled); }
  bool enabled() const { return enabled_.load(); }

  // Appends `count` bytes as one write. The first call creates the file, named by `mp3`.
  void append(bool mp3, const uint8_t* bytes, size_t count);

 private:
  void create(bool mp3);

  const std::string directory_;
  std::atomic<bool> enabled_{true};
  std::once_flag created_;
  std::mutex mutex_;  // guards fd_
  int fd_ = -1;
};

#endif  // MERVANE_CORE_TLXSENDTESTFILE_H_
