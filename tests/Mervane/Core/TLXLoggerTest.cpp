/*
 * Tests the logger singleton's text and outputs: a bracketed head of time, level and source
 * location, then the formatted message, sent to a console sink, a file or a UDP target. Each test
 * pins the clock and gathers console texts under a mutex. TearDown destroys the singleton between
 * tests. The cases cover level names, the logging macro, cutting long names and messages to the
 * text size, a silent console, and two threads whose locations and messages must stay paired.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/TLXLogger.h"

namespace {

// tm_year counts from 1900 and tm_mon from 0; every head then carries the same stamp, which the
// expected strings spell out.
std::tm fixedTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 9;
  t.tm_min = 3;
  t.tm_sec = 7;
  return t;
}

// Captures console texts; each test gets a fresh logger.
class TLXLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger_->setTimeSource(&fixedTime);
    // The sink can be called from several threads at once, as in the two-thread test, so lines_ is
    // touched only under mutex_.
    logger_->setConsoleSink([this](std::string_view text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(text);
    });
  }
  void TearDown() override { TLXLogger::destroy(); }

  // Returns a copy taken under the lock, so callers can index it while writers go on.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  TLXLogger* logger_ = TLXLogger::instance();
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(TLXLoggerTest, HeadFormatAndConsoleNewline) {
  logger_->setLocation(TLXLogger::kInfo, "TLXMessageCenter.cpp", "TLXMessageCenter::check_sys_time",
                       42);
  // The message keeps its own newline and the console adds another, so the text ends in two.
  logger_->print("System time is changed. threshold: %d\n", 2400);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(
      lines()[0],
      "[2026-01-05 09:03:07][INFO][TLXMessageCenter.cpp:TLXMessageCenter::check_sys_time:42]\n"
      "System time is changed. threshold: 2400\n\n");
}

TEST_F(TLXLoggerTest, LevelNames) {
  const char* names[] = {"DEBUG", "INFO", "WARN", "CRIT"};
  for (uint32_t level = 0; level < 4; ++level) {
    // log takes the level as a plain number; 0 to 3 map in order to the names above.
    logger_->log(level, "f.cpp", "fn", 1, "x");
    EXPECT_EQ(lines().back(),
              std::string("[2026-01-05 09:03:07][") + names[level] + "][f.cpp:fn:1]\nx\n");
  }
}

TEST_F(TLXLoggerTest, LogMacroNamesTheSourceFile) {
  // The head carries the file's bare name with no directory; the line number is left open, since
  // it depends on where the macro call sits.
  TLX_LOG(TLXLogger::kWarn, "Test::macro", "v=%d", 3);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("[2026-01-05 09:03:07][WARN][TLXLoggerTest.cpp:Test::macro:", 0), 0u);
  EXPECT_NE(lines()[0].find("]\nv=3\n"), std::string::npos);
}

TEST_F(TLXLoggerTest, LongMessageAndNamesAreCut) {
  const std::string longName(300, 'n');
  const std::string message(3000, 'm');
  logger_->log(TLXLogger::kDebug, longName.c_str(), longName.c_str(), 7, "%s", message.c_str());
  ASSERT_EQ(lines().size(), 1u);
  const std::string text = lines()[0];
  // 1399 characters of text, then the console's newline.
  EXPECT_EQ(text.size(), TLXLogger::kTextSize);
  EXPECT_EQ(text.back(), '\n');
  // Both names come out cut to 127 characters, and the message fills the rest of the text.
  const std::string cutName(127, 'n');
  EXPECT_EQ(text.rfind("[2026-01-05 09:03:07][DEBUG][" + cutName + ":" + cutName + ":7]\nmmm", 0),
            0u);
}

TEST_F(TLXLoggerTest, ConsoleOffWritesNothing) {
  // With 0 first and no file or UDP target, nothing reaches the sink.
  logger_->init(0, nullptr, nullptr, 0);
  logger_->log(TLXLogger::kInfo, "f", "g", 1, "quiet");
  EXPECT_TRUE(lines().empty());
}

TEST_F(TLXLoggerTest, TwoThreadsNeverMixLocationAndMessage) {
  constexpr int kPerThread = 2000;
  // setLocation and print are separate calls, so one thread's location must never head the other
  // thread's message.
  auto writer = [this](const char* function, const char* tag) {
    for (int i = 0; i < kPerThread; ++i) {
      logger_->setLocation(TLXLogger::kInfo, "t.cpp", function, static_cast<uint32_t>(i));
      logger_->print("%s %d", tag, i);
    }
  };
  std::thread a(writer, "alpha", "A");
  std::thread b(writer, "beta", "B");
  a.join();
  b.join();
  const auto all = lines();
  ASSERT_EQ(all.size(), 2u * kPerThread);
  for (const std::string& line : all) {
    const bool alpha = line.find(":alpha:") != std::string::npos;
    const size_t close = line.find("]\n");
    ASSERT_NE(close, std::string::npos) << line;
    // The number between the head's last colon and "]\n" is the i that setLocation used, and the
    // message must repeat it.
    const std::string line_number =
        line.substr(line.rfind(':', close) + 1, close - line.rfind(':', close) - 1);
    EXPECT_EQ(line.substr(close + 2), std::string(alpha ? "A " : "B ") + line_number + "\n")
        << line;
  }
}

// Flashdeck writes the whole text, the talk build the message alone, formatted a second
// time from the arguments; both flush it, so a reader sees it at once.
TEST_F(TLXLoggerTest, FileOutputGetsTheBuildsText) {
  // mkstemp replaces the XXXXXX with a unique name; the descriptor is closed at once because the
  // logger opens the path itself.
  char path[] = "/tmp/tlxloggerXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  logger_->init(0, path, nullptr, 0);
  logger_->log(TLXLogger::kCrit, "f.cpp", "g", 9, "to %s %d\n", "file", 42);
  FILE* in = std::fopen(path, "r");
  ASSERT_NE(in, nullptr);
  char buf[256] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, in);
  std::fclose(in);
  unlink(path);
  const char* expected = MERVANE_TALK_BUILD != 0
                             ? "to file 42\n"
                             : "[2026-01-05 09:03:07][CRIT][f.cpp:g:9]\nto file 42\n";
  EXPECT_EQ(std::string(buf, n), expected);
}

TEST_F(TLXLoggerTest, UdpOutputSendsTheWholeTextToTheTarget) {
  const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(receiver, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding port 0 lets the kernel pick a free port; getsockname reads it back for init.
  ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(getsockname(receiver, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  logger_->init(0, nullptr, "127.0.0.1", ntohs(addr.sin_port));
  logger_->log(TLXLogger::kWarn, "f.cpp", "g", 3, "datagram");
  pollfd p{receiver, POLLIN, 0};
  // Waits up to five seconds, so a lost datagram fails the test instead of blocking in recv.
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  char buf[2048];
  const ssize_t n = recv(receiver, buf, sizeof buf, 0);
  close(receiver);
  ASSERT_GT(n, 0);
  // Unlike the console text, the datagram carries no trailing newline.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "[2026-01-05 09:03:07][WARN][f.cpp:g:3]\ndatagram");
}

}  // namespace
