// The core's single log sink. One log call names a level, the source file, the function and
// the line, then a printf-style message; the logger stamps the local date and time and writes
// one text to the console, to an optional log file and to an optional UDP address, and
// flushes the console and the file after each text. In the talk build the log file receives
// the bare message only.
//
// One process-wide instance. Every operation may be called on any thread: a log call (its
// setLocation and its print, or one `log`) runs under the logger's lock, so lines from
// different threads never mix.
#ifndef MERVANE_CORE_TLXLOGGER_H_
#define MERVANE_CORE_TLXLOGGER_H_

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string_view>

#include "runtime/OSMutex.h"

class UDPSocket;

class TLXLogger {
 public:
  enum Level : uint32_t { kDebug = 0, kInfo = 1, kWarn = 2, kCrit = 3 };

  static constexpr uint32_t kTextSize = 1400;  // a text and its terminating zero
  static constexpr uint32_t kNameSize = 128;   // file and function names, with their zero

  // Returns the local time to stamp a line with.
  using TimeSource = std::function<std::tm()>;
  // Receives each console text, its "\n" included.
  using ConsoleSink = std::function<void(std::string_view text)>;

  // Returns the logger, created on the first call.
  static TLXLogger* instance();
  // Closes the log file, destroys the socket and deletes the logger.
  static void destroy();

  TLXLogger(const TLXLogger&) = delete;
  TLXLogger& operator=(const TLXLogger&) = delete;

  // Sets the console flag; opens `filePath` for appending when given; sends every text as a
  // datagram to `targetAddress`:`targetPort` when both are given (port 0: no UDP output).
  void init(uint8_t console, const char* filePath, const char* targetAddress, uint16_t targetPort);

  // Takes the logger's lock and stores the location of the next print, which releases it.
  // Names are cut to 127 characters.
  void setLocation(uint32_t level, const char* sourceFile, const char* function, uint32_t line);
  // Writes one text with the stored location.
  void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void vprint(const char* format, va_list args);

  // setLocation and print in one call.
  void log(uint32_t level, const char* sourceFile, const char* function, uint32_t line,
           const char* format, ...) __attribute__((format(printf, 6, 7)));

  // Seams for tests; null restores the default (local clock, standard output).
  void setTimeSource(TimeSource source);
  void setConsoleSink(ConsoleSink sink);

 private:
  TLXLogger();
  ~TLXLogger();

  // Formats the head and the message into text_; returns the text length.
  uint32_t format(const char* format, va_list args);
  // Writes text_ to the outputs; the talk log file gets the message formatted from `again`.
  void write(uint32_t length, const char* format, va_list again);

  OSMutex mutex_;
  bool locationHeld_ = false;  // setLocation holds one extra lock level for print

  uint8_t console_ = 1;  // on before init, so start-up failures are seen
  FILE* file_ = nullptr;
  std::unique_ptr<UDPSocket> socket_;
  uint32_t targetAddress_ = 0;  // host order
  uint16_t targetPort_ = 0;

  uint32_t level_ = kDebug;
  uint32_t line_ = 0;
  char function_[kNameSize] = {};
  char sourceFile_[kNameSize] = {};
  char text_[kTextSize] = {};

  TimeSource timeSource_;
  ConsoleSink consoleSink_;
};

// Returns the file name part of a path, for log locations.
constexpr const char* tlxBaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') name = p + 1;
  }
  return name;
}

// One log line from the calling source file: TLX_LOG(TLXLogger::kWarn, "Class::function", fmt, ...)
#define TLX_LOG(level, function, ...) \
  TLXLogger::instance()->log((level), tlxBaseName(__FILE__), (function), __LINE__, __VA_ARGS__)

#endif  // MERVANE_CORE_TLXLOGGER_H_
