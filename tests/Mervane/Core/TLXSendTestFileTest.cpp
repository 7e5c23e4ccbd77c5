// The diagnostic send file is a fact of the process, so this binary runs in a temporary
// working directory of its own: two memory sessions sending at once share one file named
// by the first sender's format, each appending whole packets. A failed write closes the
// file with one warning, and a switched-off file is never created.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/FileSessionMedia.h"
#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXMemoryFileSession.h"
#include "Mervane/Core/TLXSendTestFile.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace af = audiofixture;
namespace fs = std::filesystem;
using namespace filesession;

namespace {

TLXMemoryFileSession* Start(const std::string& image, uint16_t format) {
  auto* session = new TLXMemoryFileSession(nullptr, reinterpret_cast<const uint8_t*>(image.data()),
                                           uint32_t(image.size()), format, 0, false,
                                           TestSettings());
  EXPECT_TRUE(session->start());
  return session;
}

TEST(SendTestFileTest, TwoSessionsAppendWholePacketsToTheFirstSendersFile) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  StartTestRuntime();
  BusCapture bus(2, 24);
  {
    SimMediaTerminal mp3Terminal(LoopbackHost(2));
    SimMediaTerminal wavTerminal(LoopbackHost(3));
    Running<TLXMemoryFileSession> mp3(Start(MarkedMp3(5, 40), TLXFileSession::kFormatMp3));
    ASSERT_TRUE(mp3Terminal.sendJoin(1, kLoopbackHost, mp3.port()));
    ASSERT_TRUE(mp3Terminal.waitForCount(1));
    // The second session sends while the first still does.
    Running<TLXMemoryFileSession> wav(Start(af::pcmWav(af::tone(16000, 30 * 505, 300, 0.5), 16000),
                                            TLXFileSession::kFormatIma));
    ASSERT_TRUE(wavTerminal.sendJoin(2, kLoopbackHost, wav.port()));
    ASSERT_TRUE(bus.waitForCount(kOverEvent, 2));
    EXPECT_FALSE(fs::exists(TLXSendTestFile::kPcmName));
    ASSERT_TRUE(fs::exists(TLXSendTestFile::kMp3Name));
    // MP3 payloads as they are, IMA blocks decoded back to 1010 bytes.
    EXPECT_EQ(fs::file_size(TLXSendTestFile::kMp3Name), 40u * kFrameBytes + 30u * 1010u);
    const std::string written = af::readFile(TLXSendTestFile::kMp3Name);
    // The first packet is the MP3 session's first frame, whole.
    EXPECT_EQ(written.substr(0, kFrameBytes), MarkedFrame(5, 0));
  }
  fs::current_path(previous);
}

TEST(SendTestFileTest, FailedWriteClosesTheFileWithOneWarning) {
  TempDir dir;
  fs::create_symlink("/dev/full", dir.file(TLXSendTestFile::kMp3Name));
  std::mutex mutex;
  int warnings = 0;
  TLXLogger::instance()->setConsoleSink([&](std::string_view text) {
    std::lock_guard<std::mutex> lock(mutex);
    warnings += text.find("[WARN]") != std::string_view::npos;
  });
  TLXSendTestFile file(dir.path());
  const std::vector<uint8_t> packet(417, 1);
  for (int i = 0; i < 5; i++) file.append(true, packet.data(), packet.size());
  TLXLogger::instance()->setConsoleSink(nullptr);
  EXPECT_EQ(warnings, 1);
}

TEST(SendTestFileTest, SwitchedOffCreatesNothing) {
  TempDir dir;
  TLXSendTestFile file(dir.path());
  file.setEnabled(false);
  const std::vector<uint8_t> packet(1010, 1);
  file.append(false, packet.data(), packet.size());
  EXPECT_FALSE(fs::exists(dir.file(TLXSendTestFile::kPcmName)));
  file.setEnabled(true);
  file.append(false, packet.data(), packet.size());
  EXPECT_EQ(fs::file_size(dir.file(TLXSendTestFile::kPcmName)), 1010u);
}

}  // namespace
