/*
 * A process-wide logger guarded by one mutex. setLocation stores the level and the names and keeps
 * one extra lock level, which the next vprint releases. format builds the head and the message in
 * text_, and write sends that text to the console sink, the file and the UDP target. log does both
 * steps under one outer lock.
 */
#include "Mervane/Core/TLXLogger.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "runtime/UDPSocket.h"

namespace {

std::mutex gInstanceMutex;
TLXLogger* gInstance = nullptr;

constexpr const char* kLevelNames[] = {"DEBUG", "INFO", "WARN", "CRIT"};

const char* levelName(uint32_t level) {
  // Levels above kCrit print as "?" instead of indexing past the table.
  return level < std::size(kLevelNames) ? kLevelNames[level] : "?";
}

std::tm localNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

// Each text is flushed: a tool stopped or killed keeps every line it logged, also when its
// output goes to a file or a pipe.
void writeToStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Copies at most kNameSize - 1 characters and a zero.
void copyName(char (&dest)[TLXLogger::kNameSize], const char* name) {
  std::memset(dest, 0, sizeof dest);
  // A null name leaves an empty string; a name of 127 characters or more is cut, and the last byte
  // stays zero.
  if (name != nullptr) std::strncpy(dest, name, sizeof dest - 1);
}

}  // namespace

TLXLogger* TLXLogger::instance() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  if (gInstance == nullptr) gInstance = new TLXLogger();
  return gInstance;
}

void TLXLogger::destroy() {
  std::lock_guard<std::mutex> lock(gInstanceMutex);
  delete gInstance;
  gInstance = nullptr;
}

TLXLogger::TLXLogger() : timeSource_(&localNow), consoleSink_(&writeToStdout) {}

TLXLogger::~TLXLogger() {
  if (file_ != nullptr) std::fclose(file_);
}

void TLXLogger::init(uint8_t console, const char* filePath, const char* targetAddress,
                     uint16_t targetPort) {
  OSMutexLocker lock(&mutex_);
  console_ = console;
  if (filePath != nullptr) {
    if (file_ != nullptr) std::fclose(file_);
    // A new path replaces any open file; a path that fails to open leaves no file, so file output
    // stops.
    file_ = std::fopen(filePath, "a+");
  }
  in_addr address{};
  if (targetAddress != nullptr && targetPort != 0 &&
      inet_pton(AF_INET, targetAddress, &address) == 1) {
    // The socket is made once and kept when init runs again with a new target.
    if (socket_ == nullptr) {
      socket_ = std::make_unique<UDPSocket>(nullptr, Socket::kNonBlockingSocketType);
      socket_->Open();
    }
    // An address that inet_pton rejects, or port 0, keeps the previous target.
    targetAddress_ = ntohl(address.s_addr);
    targetPort_ = targetPort;
  }
}

void TLXLogger::setLocation(uint32_t level, const char* sourceFile, const char* function,
                            uint32_t line) {
  mutex_.Lock();
  if (locationHeld_) {
    mutex_.Unlock();  // a second setLocation before print: keep one extra level only
  }
  locationHeld_ = true;
  level_ = level;
  line_ = line;
  copyName(sourceFile_, sourceFile);
  copyName(function_, function);
}

void TLXLogger::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

void TLXLogger::vprint(const char* format, va_list args) {
  OSMutexLocker lock(&mutex_);
  if (locationHeld_) {
    // Our own setLocation's level: had another thread held it, Lock would have waited.
    locationHeld_ = false;
    mutex_.Unlock();
  }
  // The talk build formats the message a second time for the log file; `args` is spent
  // by the first formatting.
  va_list again;
  va_copy(again, args);
  write(this->format(format, args), format, again);
  va_end(again);
}

void TLXLogger::log(uint32_t level, const char* sourceFile, const char* function, uint32_t line,
                    const char* format, ...) {
  OSMutexLocker lock(&mutex_);
  // Taking the lock again in setLocation and vprint balances out: setLocation's extra level is
  // released inside vprint, and this outer level is released at return.
  setLocation(level, sourceFile, function, line);
  va_list args;
  va_start(args, format);
  vprint(format, args);
  va_end(args);
}

uint32_t TLXLogger::format(const char* format, va_list args) {
  const std::tm now = timeSource_();
  int head =
      std::snprintf(text_, sizeof text_, "[%d-%02d-%02d %02d:%02d:%02d][%s][%s:%s:%d]\n",
                    now.tm_year + 1900, now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min,
                    now.tm_sec, levelName(level_), sourceFile_, function_, static_cast<int>(line_));
  if (head < 0) head = 0;
  // snprintf returns the length it wanted, so a head of 1500 characters clamps to 1399, and the
  // message then gets kTextSize - 1399 = 1 byte, which holds only its terminating zero.
  uint32_t length = std::min<uint32_t>(static_cast<uint32_t>(head), kTextSize - 1);
  const int message = std::vsnprintf(text_ + length, kTextSize - length, format, args);
  if (message > 0)
    length = std::min<uint32_t>(length + static_cast<uint32_t>(message), kTextSize - 1);
  return length;
}

void TLXLogger::write(uint32_t length, const char* format, va_list again) {
  if (console_ != 0) {
    // One byte more than text_, so a 1399-character text still fits its added newline.
    char console[kTextSize + 1];
    std::memcpy(console, text_, length);
    console[length] = '\n';
    consoleSink_(std::string_view(console, length + 1));
  }
  if (file_ != nullptr) {
    if constexpr (MERVANE_TALK_BUILD != 0) {
      // The talk log file holds the bare messages, without heads.
      std::vfprintf(file_, format, again);
    } else {
      std::fwrite(text_, 1, length, file_);
    }
    std::fflush(file_);
  }
  if (targetPort_ != 0 && socket_ != nullptr) {
    // The datagram carries text_ without the newline that was added for the console.
    socket_->SendTo(targetAddress_, targetPort_, text_, length);
  }
}

void TLXLogger::setTimeSource(TimeSource source) {
  OSMutexLocker lock(&mutex_);
  // An empty function would fail when called, so it falls back to the default.
  timeSource_ = source ? std::move(source) : TimeSource(&localNow);
}

void TLXLogger::setConsoleSink(ConsoleSink sink) {
  OSMutexLocker lock(&mutex_);
  consoleSink_ = sink ? std::move(sink) : ConsoleSink(&writeToStdout);
}
