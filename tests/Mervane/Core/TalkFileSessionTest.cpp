// The talk build's file sessions over loopback: the playlist always wraps and Run opens
// each next entry, an entry that cannot be opened stops the session with event 7, nothing
// pauses, position records are event 20, and every packet carries the error-correction
// header. The MP3 source there steps over tags a byte at a time. Playlist paths live in the
// build's two path pools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/FileSessionMedia.h"
#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/PositionCapture.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXBroadcastSession.h"
#include "Mervane/Core/TLXPathBuffer.h"
#include "Mervane/Core/TLXUnicastSession.h"
#include "runtime/BufferPool.h"
#include "support/TempDir.h"

using namespace filesession;
using namespace std::chrono_literals;

namespace {

// An MP3 packet is a 12-byte header plus one frame; any other size is not a frame packet.
constexpr size_t kMp3Packet = 12 + kFrameBytes;
// Packets of this size are the ones sent once the session stops.
constexpr size_t kStopPacket = 256;

// (mark, number) of each MP3 packet received, in order.
std::vector<std::pair<int, int>> Frames(SimMediaTerminal& terminal) {
  std::vector<std::pair<int, int>> frames;
  for (const SimMediaDatagram& d : terminal.datagrams()) {
    // Only frame-sized packets are kept; offsets 16 and 17 give the mark and number written by
    // MarkedMp3.
    if (d.bytes.size() == kMp3Packet) frames.emplace_back(d.bytes[16], d.bytes[17]);
  }
  return frames;
}

class TalkFileSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  std::string mp3(int mark, int frames) {
    // Files are named by their mark, so each entry in one test is a distinct file.
    return dir_.write("entry" + std::to_string(mark) + ".mp3", MarkedMp3(uint8_t(mark), frames));
  }

  TempDir dir_;
  int context_ = 0;
  SimMediaTerminal terminal_{LoopbackHost(2)};
  LogCapture log_;
};

TEST_F(TalkFileSessionTest, OnePassPlaylistStillWrapsOpeningEachEntryInRun) {
  const auto list = Playlist({mp3(0, 3), mp3(1, 3)});
  Running<TLXFileSession> session(TLXFileSession::create(list.data(), 2, 0, false, &context_, 1,
                                                         TLXFileSession::kMp3Source, 0, false,
                                                         TestSettings()));
  ASSERT_TRUE(session);
  ASSERT_TRUE(terminal_.sendJoin(90, kLoopbackHost, session.port()));
  // Fourteen packets is more than the six frames of one pass, so wrapping must happen to reach
  // this count.
  ASSERT_TRUE(terminal_.waitForCount(14));
  const auto frames = Frames(terminal_);
  for (size_t i = 0; i < 14; i++) {
    // Entry is i / 3 % 2 and frame is i % 3; e.g. i = 7 gives entry 0, frame 1, the first entry
    // replayed after the wrap.
    EXPECT_EQ(frames[i], std::make_pair(int(i / 3 % 2), int(i % 3))) << i;
  }
  EXPECT_EQ(terminal_.fecFault(), "");
  // After wrapping, the session is still playing rather than finished.
  EXPECT_EQ(session->state(), TLXFileSession::kPlaying);
}

TEST_F(TalkFileSessionTest, EntryThatCannotBeOpenedStopsTheSessionWithEventSeven) {
  BusCapture bus(2, 24);
  // The second entry's file is never written, so opening it fails when Run moves to it.
  const auto list = Playlist({mp3(0, 3), dir_.file("missing.mp3")});
  Running<TLXFileSession> session(TLXFileSession::create(list.data(), 2, 0, false, &context_, 0,
                                                         TLXFileSession::kMp3Source, 0, false,
                                                         TestSettings()));
  ASSERT_TRUE(session);
  ASSERT_TRUE(terminal_.sendJoin(91, kLoopbackHost, session.port()));
  ASSERT_TRUE(log_.waitForLine({"TLXFileSession source over:1\r\n", "[INFO]"}));
  // Two over events must be posted on the bus and none with code 9.
  ASSERT_TRUE(bus.waitForCount(kOverEvent, 2));
  EXPECT_EQ(bus.count(9), 0u);
  // The first entry's three frames, then nine stop-sized packets, which the loop checks at indices
  // 3 through 11.
  ASSERT_TRUE(terminal_.waitForCount(3 + 9));
  const auto got = terminal_.datagrams();
  for (size_t i = 3; i < 12; i++) EXPECT_EQ(got[i].bytes.size(), kStopPacket) << i;
  EXPECT_EQ(terminal_.fecFault(), "");
  EXPECT_EQ(session->state(), TLXFileSession::kStopped);
}

TEST_F(TalkFileSessionTest, PauseCommandPausesNothing) {
  const auto list = Playlist({mp3(0, 200)});
  Running<TLXFileSession> session(TLXFileSession::create(list.data(), 1, 0, false, &context_, 0,
                                                         TLXFileSession::kMp3Source, 0, false,
                                                         TestSettings()));
  ASSERT_TRUE(session);
  ASSERT_TRUE(terminal_.sendJoin(92, kLoopbackHost, session.port()));
  ASSERT_TRUE(terminal_.waitForCount(2));
  // The pause command itself is accepted; the test then shows it changes nothing.
  EXPECT_TRUE(session->control(Command(TLXSessionCommand::kPause)));
  const size_t before = terminal_.count();
  // Ten more packets must arrive after the pause, the state must not be kPaused, and no PauseState
  // line may be logged.
  EXPECT_TRUE(terminal_.waitForCount(before + 10));
  EXPECT_NE(session->state(), TLXFileSession::kPaused);
  EXPECT_EQ(log_.count("PauseState"), 0);
}

TEST_F(TalkFileSessionTest, UnicastRestartPostsPositionTwenty) {
  PositionCapture positions(6);
  const auto list = Playlist({mp3(0, 2)});
  TLXUnicastInfo unicast{42, 5};
  Running<TLXFileSession> session(TLXUnicastSession::create(list.data(), 1, 0, false, &context_,
                                                            unicast, TestSettings()));
  ASSERT_TRUE(session);
  ASSERT_TRUE(terminal_.sendJoin(93, kLoopbackHost, session.port()));
  // Each of at least two captured position records must carry the unicast id 42 and this test's
  // context pointer.
  ASSERT_TRUE(positions.waitFor(2));
  for (const CapturedPosition& p : positions.records()) {
    EXPECT_EQ(p.id, 42u);
    EXPECT_EQ(p.context, &context_);
  }
}

// A file session's paths come from one pool, a playlist session's (an appended one too)
// from the other, and they go back when the session ends: the next sessions of the same
// size make no new buffer.
TEST_F(TalkFileSessionTest, PathsComeFromThePoolsAndGoBackWhenTheSessionEnds) {
  BufferPool& filePaths = TLXPathBuffer::pool(TLXPathBuffer::Pool::kFileSession);
  BufferPool& playlistPaths = TLXPathBuffer::pool(TLXPathBuffer::Pool::kBroadcastSession);
  const auto list = Playlist({mp3(0, 3), mp3(1, 3), mp3(2, 3)});
  TLXSessionCommand append;
  append.code = TLXSessionCommand::kAppend;
  // The append command reuses the third path, so the broadcast session created with two entries
  // ends up with three.
  std::strcpy(append.path, list[2].path);
  const auto playFile = [&] {
    Running<TLXFileSession> session(TLXFileSession::create(list.data(), 3, 0, false, &context_,
                                                           0, TLXFileSession::kMp3Source, 0,
                                                           false, TestSettings()));
    ASSERT_TRUE(session);
    // The stored path for entry 2 must match the playlist text.
    EXPECT_EQ(session->entryPath(2), list[2].path);
  };
  const auto playPlaylist = [&] {
    Running<TLXBroadcastSession> session(
        TLXBroadcastSession::create(list.data(), 2, 0, false, &context_, 7, 0, TestSettings()));
    ASSERT_TRUE(session);
    ASSERT_EQ(session->control(append), TLXBroadcastSession::kDone);
    EXPECT_EQ(session->entryPath(2), list[2].path);
  };

  playFile();
  const uint32_t fileBuffers = filePaths.BufferCount();
  // Three entries need at least three buffers in the file-session pool.
  EXPECT_GE(fileBuffers, 3u);
  playPlaylist();
  const uint32_t playlistBuffers = playlistPaths.BufferCount();
  EXPECT_GE(playlistBuffers, 3u);
  // The playlist session draws only from its own pool, so the file pool's count is unchanged.
  EXPECT_EQ(filePaths.BufferCount(), fileBuffers);

  playFile();
  playPlaylist();
  // A second round of the same sizes reuses the returned buffers, so neither pool grows.
  EXPECT_EQ(filePaths.BufferCount(), fileBuffers);
  EXPECT_EQ(playlistPaths.BufferCount(), playlistBuffers);
}

}  // namespace
