// Playlist behaviour of the three file-session classes over loopback: play modes at the
// end of an entry, next and previous, pause and play, seek, playlist editing and the
// position records. Each entry's frames carry the entry's mark and their number.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/FileSessionMedia.h"
#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/PositionCapture.h"
#include "Mervane/Core/TLXBroadcastSession.h"
#include "Mervane/Core/TLXUnicastSession.h"
#include "support/TempDir.h"

using namespace filesession;
using namespace std::chrono_literals;

namespace {

// A 12-byte header plus one frame; Frames() uses this size to tell MP3 packets from other
// datagrams, such as the 256-byte stop packets.
constexpr size_t kMp3Packet = 12 + kFrameBytes;

enum class Kind { kFile, kBroadcast, kUnicast };

const char* Name(Kind kind) {
  return kind == Kind::kFile ? "file" : kind == Kind::kBroadcast ? "broadcast" : "unicast";
}

// (mark, number) of each MP3 packet received, in order.
std::vector<std::pair<int, int>> Frames(SimMediaTerminal& terminal) {
  std::vector<std::pair<int, int>> frames;
  for (const SimMediaDatagram& d : terminal.datagrams()) {
    // Bytes 16 and 17 are the fifth and sixth bytes of the frame, after the 12-byte header.
    if (d.bytes.size() == kMp3Packet) frames.emplace_back(d.bytes[16], d.bytes[17]);
  }
  return frames;
}

size_t StopPackets(SimMediaTerminal& terminal) {
  size_t stops = 0;
  // The comparison adds 1 for each 256-byte datagram and 0 for any other.
  for (const SimMediaDatagram& d : terminal.datagrams()) stops += d.bytes.size() == 256;
  return stops;
}

class PlaylistTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // Files of `frames` frames, marked 0, 1, 2, ...
  std::vector<TLXPlaylistEntry> files(int count, int frames) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; i++) {
      // Files are named entryN.mp3, so the mark digit is the fifth character from the end, which
      // order() in the editing test reads back.
      paths.push_back(dir_.write("entry" + std::to_string(i) + ".mp3", MarkedMp3(uint8_t(i), frames)));
    }
    return Playlist(paths);
  }

  // A started session of `kind` in `mode` that a terminal has joined.
  TLXFileSession* start(Kind kind, const std::vector<TLXPlaylistEntry>& list, uint16_t mode,
                        uint16_t unicastType = 5) {
    // The broadcast session is created with id 41 and the unicast session with id 42; the position
    // tests check for these ids.
    TLXFileSession* session = nullptr;
    const auto count = uint16_t(list.size());
    switch (kind) {
      case Kind::kFile:
        session = TLXFileSession::create(list.data(), count, 0, false, &context_, mode,
                                         TLXFileSession::kMp3Source, 0, false, TestSettings());
        break;
      case Kind::kBroadcast:
        session = TLXBroadcastSession::create(list.data(), count, 0, false, &context_, 41,
                                              mode, TestSettings());
        break;
      case Kind::kUnicast: {
        TLXUnicastInfo unicast{42, unicastType};
        session = TLXUnicastSession::create(list.data(), count, 0, false, &context_, unicast,
                                            TestSettings());
        // A unicast session starts in mode 4; the host sets the mode by command.
        if (session != nullptr && mode <= 1) session->control(Command(mode));
        if (session != nullptr && mode == 2) session->control(Command(TLXSessionCommand::kModeFour));
        break;
      }
    }
    // EXPECT rather than ASSERT, because gtest's ASSERT works only in functions returning void.
    EXPECT_NE(session, nullptr);
    if (session != nullptr) {
      running_.emplace_back(std::make_unique<Running<TLXFileSession>>(session));
      EXPECT_TRUE(terminal_->sendJoin(90, kLoopbackHost, session->getLocalPort()));
    }
    return session;
  }

  // Sends `command` through the control of the session's own class.
  static int control(Kind kind, TLXFileSession* session, const TLXSessionCommand& command) {
    // The broadcast class has its own control returning an int; the base control returns a bool,
    // mapped to 1 or 0 so every kind yields one result type.
    if (kind == Kind::kBroadcast) return static_cast<TLXBroadcastSession*>(session)->control(command);
    return session->control(command) ? 1 : 0;
  }

  TempDir dir_;
  int context_ = 0;
  std::unique_ptr<SimMediaTerminal> terminal_ = std::make_unique<SimMediaTerminal>(LoopbackHost(2));

  // Ends the sessions and gives the next case a fresh terminal.
  void nextCase() {
    // Sessions are ended first, then the terminal is replaced, so datagrams from one kind never
    // mix into the next case's count.
    running_.clear();
    terminal_ = std::make_unique<SimMediaTerminal>(LoopbackHost(2));
  }
  std::vector<std::unique_ptr<Running<TLXFileSession>>> running_;
};

TEST_F(PlaylistTest, OneEntryInModeZeroLoopsWithAPositionRecordAtEachRestart) {
  for (Kind kind : {Kind::kFile, Kind::kBroadcast, Kind::kUnicast}) {
    SCOPED_TRACE(Name(kind));
    PositionCapture positions(kind == Kind::kUnicast ? 6 : 0);
    start(kind, files(1, 3), 0);
    // Nine frames are three plays of the three-frame entry, so frame numbers run 0, 1, 2, 0, 1, 2,
    // 0, 1, 2.
    ASSERT_TRUE(terminal_->waitForCount(9));
    // Ends the session before the frames are read.
    running_.clear();
    const auto frames = Frames(*terminal_);
    for (size_t i = 0; i < 9; i++) EXPECT_EQ(frames[i].second, int(i % 3)) << i;
    if (kind != Kind::kFile) {
      // Two restarts within nine frames.
      EXPECT_TRUE(positions.waitFor(2));
      for (const CapturedPosition& p : positions.records()) {
        EXPECT_EQ(p.kind, 0);
        EXPECT_EQ(p.context, &context_);
        EXPECT_EQ(p.id, kind == Kind::kBroadcast ? 41u : 42u);
        // The broadcast record carries word 10 and the unicast record 0; the file session posts no
        // record at all.
        EXPECT_EQ(p.word, kind == Kind::kBroadcast ? 10u : 0u);
      }
    } else {
      EXPECT_EQ(positions.count(), 0u);
    }
    nextCase();
  }
}

TEST_F(PlaylistTest, OnePassOverThreeEntriesEndsWithStopPacketsThenOverOnEveryRun) {
  for (Kind kind : {Kind::kFile, Kind::kBroadcast, Kind::kUnicast}) {
    SCOPED_TRACE(Name(kind));
    BusCapture bus(2, 24);
    TLXFileSession* session = start(kind, files(3, 3), 1);
    ASSERT_TRUE(PollUntil([&] { return StopPackets(*terminal_) == 9; }));
    const auto frames = Frames(*terminal_);
    ASSERT_EQ(frames.size(), 9u);
    for (size_t i = 0; i < 9; i++) {
      // Frame i belongs to entry i / 3 and is that entry's frame i % 3, e.g. frame 7 is (2, 1).
      EXPECT_EQ(frames[i], std::make_pair(int(i / 3), int(i % 3))) << i;
    }
    // Every later run reports the end again.
    const size_t before = bus.count(kOverEvent);
    // Waits for one more over event without any prompt, up to 5 s.
    ASSERT_TRUE(bus.waitForCount(kOverEvent, before + 1, 5s));
    // Waking the session by hand makes it report over once more.
    session->Signal(TaskEvent::Read);
    ASSERT_TRUE(bus.waitForCount(kOverEvent, before + 2));
    EXPECT_EQ(session->currentIndex(), 0);
    // After the pass the index is back at 0 and the session is stopped.
    EXPECT_TRUE(session->isStopped());
    nextCase();
  }
}

TEST_F(PlaylistTest, ModeTwoWithOneEntryReplaysIt) {
  for (Kind kind : {Kind::kFile, Kind::kBroadcast}) {
    SCOPED_TRACE(Name(kind));
    TLXFileSession* session = start(kind, files(1, 2), 2);
    // Six frames are three plays of the two-frame entry, and the index never leaves 0.
    ASSERT_TRUE(terminal_->waitForCount(6));
    const auto frames = Frames(*terminal_);
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(frames[i].second, int(i % 2)) << i;
    EXPECT_EQ(session->currentIndex(), 0);
    nextCase();
  }
}

TEST_F(PlaylistTest, PreviousAndNextWrapAround) {
  for (Kind kind : {Kind::kFile, Kind::kBroadcast, Kind::kUnicast}) {
    SCOPED_TRACE(Name(kind));
    PositionCapture positions(kind == Kind::kUnicast ? 6 : 0);
    // Each entry has 200 frames, so no entry ends within the test and only the commands move the
    // index.
    TLXFileSession* session = start(kind, files(4, 200), 0);
    ASSERT_TRUE(terminal_->waitForCount(2));
    EXPECT_EQ(control(kind, session, Command(TLXSessionCommand::kPrevious)), 1);
    // Previous from entry 0 wraps to the last entry, 3.
    EXPECT_EQ(session->currentIndex(), 3);
    ASSERT_TRUE(PollUntil([&] { return Frames(*terminal_).back().first == 3; }));
    EXPECT_EQ(control(kind, session, Command(TLXSessionCommand::kNext)), 1);
    // Next from entry 3 wraps back to 0.
    EXPECT_EQ(session->currentIndex(), 0);
    ASSERT_TRUE(PollUntil([&] {
      const auto frames = Frames(*terminal_);
      return frames.back().first == 0 && frames.back().second == 1;
    }));
    if (kind == Kind::kBroadcast) {
      ASSERT_TRUE(positions.waitFor(2));
      // Broadcast position records carry the new index as text, first "3", then "0".
      EXPECT_EQ(positions.records()[0].first, "3");
      EXPECT_EQ(positions.records()[1].first, "0");
    }
    nextCase();
  }
}

TEST_F(PlaylistTest, PauseStopsThePacketsAndPlayResumesThemPacedAfresh) {
  for (Kind kind : {Kind::kFile, Kind::kBroadcast, Kind::kUnicast}) {
    SCOPED_TRACE(Name(kind));
    TLXFileSession* session = start(kind, files(1, 250), 0);
    ASSERT_TRUE(terminal_->waitForCount(3));
    EXPECT_EQ(control(kind, session, Command(TLXSessionCommand::kPause)), 1);
    ASSERT_TRUE(PollUntil([&] { return session->state() == TLXFileSession::kPaused; }));
    // The packet of the run that paused may still be on its way.
    const size_t pausedAt = terminal_->count();
    // At most one more packet may arrive in 400 ms while paused.
    EXPECT_FALSE(terminal_->waitForCount(pausedAt + 2, 400ms));
    const size_t paused = terminal_->count();
    EXPECT_EQ(control(kind, session, Command(TLXSessionCommand::kPlay)), 1);
    ASSERT_TRUE(terminal_->waitForCount(paused + 6));
    const auto got = terminal_->datagrams();
    // Paced from the resume, not a burst to catch up the pause.
    const double span = Millis(got[paused + 5].arrival) - Millis(got[paused].arrival);
    // Five gaps after the resume must span more than 5 × kFrameMs − 10 ms.
    EXPECT_GT(span, 5 * kFrameMs - 10);
    const auto frames = Frames(*terminal_);
    // Play resumes at the frame after the last one sent before the pause, so no frame is lost or
    // repeated.
    EXPECT_EQ(frames[paused].second, frames[paused - 1].second + 1);
    nextCase();
  }
}

TEST_F(PlaylistTest, SeekLandsAtTheFrameOfTheBitRate) {
  // 128 kbit/s: one second is 16000 bytes past the first frame, and the first header at
  // or after that is frame 39 (16263 = 39 x 417). The ID3v2 tag comes first.
  TLXFileSession* session = start(Kind::kFile, files(1, 80), 0);
  ASSERT_TRUE(terminal_->waitForCount(2));
  EXPECT_EQ(control(Kind::kFile, session, Command(TLXSessionCommand::kSeek, 1)), 1);
  // Waits until the frame numbers first jump, which marks where the seek landed.
  ASSERT_TRUE(PollUntil([&] {
    const auto frames = Frames(*terminal_);
    for (size_t i = 1; i < frames.size(); i++) {
      if (frames[i].second != frames[i - 1].second + 1) return true;
    }
    return false;
  }));
  const auto frames = Frames(*terminal_);
  for (size_t i = 1; i < frames.size(); i++) {
    if (frames[i].second != frames[i - 1].second + 1) {
      // Only the first jump is checked; later ones, such as a loop back to frame 0, are ignored.
      EXPECT_EQ(frames[i].second, 39) << i;
      break;
    }
  }
}

TEST_F(PlaylistTest, EditingFollowsTheCommandTable) {
  PositionCapture positions;
  auto* session = static_cast<TLXBroadcastSession*>(start(Kind::kBroadcast, files(4, 400), 0));
  ASSERT_TRUE(terminal_->waitForCount(1));
  auto order = [&] {
    std::string marks;
    for (uint16_t i = 0; i < session->entryCount(); i++) {
      marks += session->entryPath(i).substr(session->entryPath(i).size() - 5, 1);
    }
    return marks;
  };
  // Move to entry 1 so that entries before and after the current one exist.
  ASSERT_EQ(session->control(Command(TLXSessionCommand::kNext)), 1);
  ASSERT_TRUE(positions.waitFor(1));  // the move to entry 1
  struct Case {
    const char* what;
    TLXSessionCommand command;
    int result;
    const char* order;
    uint16_t current;
    bool reported;
  };
  // Moves at the list's edges or beyond its end return 0 and change nothing. Moving the current
  // entry or changing entries before it shifts currentIndex so that it still names the same entry,
  // and a position record reports the new index: from "312" with current 1 (entry 1), deleting
  // index 0 gives "12" with current 0.
  const Case cases[] = {
      {"move up entry 0", Command(TLXSessionCommand::kMoveUp, 0, 0), 0, "0123", 1, false},
      {"move up past the end", Command(TLXSessionCommand::kMoveUp, 0, 4), 0, "0123", 1, false},
      {"move down the last", Command(TLXSessionCommand::kMoveDown, 0, 3), 0, "0123", 1, false},
      {"move down past the end", Command(TLXSessionCommand::kMoveDown, 0, 9), 0, "0123", 1, false},
      {"move down after the current", Command(TLXSessionCommand::kMoveDown, 0, 2), 1, "0132", 1,
       false},
      {"move up the current", Command(TLXSessionCommand::kMoveUp, 0, 1), 1, "1032", 0, true},
      {"move down before the current", Command(TLXSessionCommand::kMoveDown, 0, 1), 1, "1302", 0,
       false},
      {"delete the current", Command(TLXSessionCommand::kDelete, 0, 0), 1, "1302", 0, false},
      {"delete past the end", Command(TLXSessionCommand::kDelete, 0, 7), 1, "1302", 0, false},
      {"delete after the current", Command(TLXSessionCommand::kDelete, 0, 2), 1, "132", 0, false},
      {"move down the current", Command(TLXSessionCommand::kMoveDown, 0, 0), 1, "312", 1, true},
      {"delete before the current", Command(TLXSessionCommand::kDelete, 0, 0), 1, "12", 0, true},
      {"append", Command(TLXSessionCommand::kAppend, 0, 0, "/x/entry9.mp3"), 1, "129", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = positions.count();
    EXPECT_EQ(session->control(c.command), c.result);
    EXPECT_EQ(order(), c.order);
    EXPECT_EQ(session->currentIndex(), c.current);
    if (c.reported) {
      ASSERT_TRUE(positions.waitFor(before + 1));
      // The reported record's text is the new current index.
      EXPECT_EQ(positions.records().back().first, std::to_string(c.current));
    }
  }
  // The file of the current entry played on through the edits.
  const size_t seen = terminal_->count();
  ASSERT_TRUE(terminal_->waitForCount(seen + 2));
  // Entry 1 was current throughout the edits and its file is still the one playing.
  EXPECT_EQ(Frames(*terminal_).back().first, 1);
}

TEST_F(PlaylistTest, AppendPastTheLargestCountIsRefused) {
  auto* session = static_cast<TLXBroadcastSession*>(start(Kind::kBroadcast, files(1, 400), 0));
  // Starting from one entry, 65534 appends bring the count to 65535, the largest a uint16_t count
  // can hold.
  for (int i = 1; i < 65535; i++) {
    ASSERT_EQ(session->control(Command(TLXSessionCommand::kAppend, 0, 0, "a.mp3")), 1) << i;
  }
  EXPECT_EQ(session->entryCount(), 65535);
  // A further append returns 0 and leaves the count unchanged.
  EXPECT_EQ(session->control(Command(TLXSessionCommand::kAppend, 0, 0, "a.mp3")), 0);
  EXPECT_EQ(session->entryCount(), 65535);
}

TEST_F(PlaylistTest, UnicastStatusTextLeadsWithNeighboursForTypeFive) {
  struct Case {
    uint16_t type;
    uint16_t index;
    std::string lead;
  };
  auto lead = [](uint16_t a, uint16_t b, uint16_t c) {
    // Each value becomes two bytes, low byte first.
    return std::string{char(a & 0xFF), char(a >> 8), char(b & 0xFF), char(b >> 8),
                       char(c & 0xFF), char(c >> 8)};
  };
  const Case cases[] = {
      {5, 0, lead(0, 0xFFFF, 1)},
      {5, 2, lead(2, 1, 0xFFFF)},
      {6, 2, std::string(6, '\0')},
  };
  for (const Case& c : cases) {
    // Encodes type and index in one number, e.g. 502 for type 5 at index 2.
    SCOPED_TRACE(c.type * 100 + c.index);
    PositionCapture positions(6);
    TLXFileSession* session = start(Kind::kUnicast, files(3, 300), 0, c.type);
    // Each Next posts a position record too; the bus keeps posting order, so the
    // report's record is the last once all of them have arrived.
    const size_t before = positions.count();
    for (uint16_t i = 0; i < c.index; i++) {
      ASSERT_TRUE(session->control(Command(TLXSessionCommand::kNext)));
    }
    ASSERT_TRUE(session->control(Command(TLXSessionCommand::kReport)));
    ASSERT_TRUE(positions.waitFor(before + c.index + 1));
    const CapturedPosition p = positions.records().back();
    EXPECT_EQ(p.first.substr(0, 6), c.lead);
    // index, play time (s), duration (s) of a 7.8 s file, playing.
    EXPECT_EQ(p.first.substr(6), std::to_string(c.index) + ",0,7,1");
    EXPECT_EQ(p.id, 42u);
    EXPECT_EQ(p.word, 0u);
    nextCase();
  }
}

}  // namespace
