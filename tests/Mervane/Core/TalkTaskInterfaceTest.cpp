// The talk build's task-interface entries driven as a host drives them: the task types of
// tlx_createSession, the unicast id from its fifth argument, tlx_controlSession's target,
// the 44-byte information record of the live-session entry, and the entries it lacks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Mervane/Core/FileSessionMedia.h"
#include "Mervane/Core/FileSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXBroadcastSession.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXRecordLiveSession.h"
#include "Mervane/Core/TLXSubLiveSession.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "Mervane/Core/TLXUnicastSession.h"
#include "support/AudioFixture.h"
#include "support/NetNamespace.h"
#include "support/TempDir.h"

namespace af = audiofixture;
using namespace filesession;

// Whether an entry of the other build is declared here; found only through its declaration.
template <class T>
concept HasQuerySession = requires(T t) { tlx_querySession(t, 5); };
template <class T>
concept HasGetSessionInfo = requires(T t) { tlx_getSessionInfo(t, nullptr); };
template <class T>
concept HasAddTerminal = requires(T t) { tlx_addTerminal(t, "127.0.0.1", 1); };
template <class T>
concept HasStopLiveSession = requires(T t) { tlx_stopLiveSession(t); };
template <class T>
concept HasLocalMicSession = requires(T t) { tlx_createLocalMicSession(t); };
template <class T>
concept HasMemoryFileSession = requires(T t) { tlx_createMemoryFileSession(nullptr, t); };

namespace {

// Each requirement depends on T, so an undeclared entry leaves it unsatisfied instead of failing
// to compile. These asserts break the build if any of the entries becomes declared.
static_assert(!HasQuerySession<uint32_t> && !HasGetSessionInfo<uint32_t> &&
              !HasAddTerminal<uint32_t> && !HasStopLiveSession<uint32_t>);
// These two entries take a pointer in the position tested, so they are checked with
// `TLXSessionInfo*`.
static_assert(!HasLocalMicSession<TLXSessionInfo*> && !HasMemoryFileSession<TLXSessionInfo*>);

// Looks the handle up as a session in the handle table. The tests treat a null result as no
// session behind the handle.
TLXSession* SessionOf(uint32_t handle) {
  return static_cast<TLXSession*>(TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession));
}

uint16_t U16At(const TLXSessionInfo& info, size_t offset) {
  // `memcpy` reads the two bytes at the offset without alignment concerns and whatever field lies
  // there, so the test checks the raw layout.
  uint16_t value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(&info) + offset, 2);
  return value;
}

class TalkTaskInterfaceTest : public ::testing::Test {
 protected:
  // Its own network namespace: a WAV task asks for multicast, which must stay inside.
  static void SetUpTestSuite() {
    // The result is kept and checked in every SetUp, so each case fails with a message when the
    // namespace could not be made.
    inNamespace_ = EnterOwnNetNamespace() && RouteMulticastToLoopback();
    StartTestRuntime();
  }
  void SetUp() override {
    ASSERT_TRUE(inNamespace_) << "needs a network namespace of its own (root)";
    TLXTaskInterfaceSettings settings;
    settings.file = TestSettings();
    tlxSetTaskInterfaceSettings(settings);
    // Each case gets its own MP3 and a 16000 Hz WAV in a temporary folder.
    mp3_ = dir_.write("a.mp3", MarkedMp3(1, 50));
    wav_ = dir_.write("a.wav", af::pcmWav(af::tone(16000, 20 * 505, 440, 0.5), 16000));
  }
  // Empty settings are restored so later suites do not inherit the test settings.
  void TearDown() override { tlxSetTaskInterfaceSettings({}); }

  static void Stop(uint32_t handle) {
    TLXSession* session = SessionOf(handle);
    ASSERT_NE(session, nullptr);
    Running<TLXSession> running(session);
    // For a handle that names a session, `tlx_stopSession` returns 0.
    EXPECT_EQ(tlx_stopSession(handle), 0);
  }

  static inline bool inNamespace_ = false;
  TempDir dir_;
  std::string mp3_;
  std::string wav_;
};

TEST_F(TalkTaskInterfaceTest, CreateSessionFollowsTheTalkTaskTypes) {
  struct Row {
    const char* name;
    uint16_t type;
    bool wav;
    // Passed as `tlx_createSession`'s fifth argument. Only the unicast rows set it.
    int unicastId;
    uint16_t format;
    std::function<void(TLXSession*)> check;
  };
  // Checks a file session that is not unicast, with the expected play mode and name flag.
  auto file = [](uint16_t mode, bool named) {
    return [mode, named](TLXSession* s) {
      auto* f = dynamic_cast<TLXFileSession*>(s);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(dynamic_cast<TLXUnicastSession*>(s), nullptr);
      EXPECT_EQ(f->playMode(), mode);
      EXPECT_EQ(f->hasName(), named);
    };
  };
  // Checks a unicast session that kept the id and task type.
  auto unicast = [](uint32_t id, uint16_t type) {
    return [id, type](TLXSession* s) {
      auto* u = dynamic_cast<TLXUnicastSession*>(s);
      ASSERT_NE(u, nullptr);
      EXPECT_EQ(u->unicast().id, id);
      EXPECT_EQ(u->unicast().type, type);
    };
  };
  // Every task asks for play mode 1, and the WAV tasks for multicast: they take neither.
  const std::vector<Row> rows = {
      {"WAV type 7", 7, true, 0, 2, file(0, false)},
      {"WAV type 8", 8, true, 0, 2, file(0, false)},
      {"WAV type 18", 18, true, 0, 2, file(0, false)},
      {"type 3 plays MP3", 3, false, 0, 0, file(1, false)},
      {"type 24 plays MP3", 24, false, 0, 0, file(1, false)},
      {"unicast type 5 takes the fifth argument", 5, false, 777, 0, unicast(777, 5)},
      {"unicast type 6 takes the fifth argument", 6, false, 778, 0, unicast(778, 6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    BroadcastTaskRecord task;
    task.type = row.type;
    // Every row builds the same task except for its type and multicast flag, with a single
    // terminal, 42.
    task.duration = -1;
    task.playMode = 1;
    task.multicast = row.wav ? 1 : 0;
    std::vector<uint32_t> ids = {42};
    task.terminals = ids.data();
    task.terminalCount = 1;
    auto playlist = Playlist({row.wav ? wav_ : mp3_});
    TLXSessionInfo info{};
    // Set to 0xFF so that reading 0 after the call shows the entry wrote the status.
    info.status = 0xFF;
    info.taskType = row.type;
    const uint32_t handle = tlx_createSession(playlist.data(), 1, &task, &info, row.unicastId, 60);
    ASSERT_NE(handle, 0u);
    TLXSession* session = SessionOf(handle);
    ASSERT_NE(session, nullptr);
    row.check(session);
    EXPECT_EQ(session->getFormat(), row.format);
    // The entry reports the session's local port in the information record.
    EXPECT_EQ(info.port, session->getLocalPort());
    EXPECT_EQ(info.status, 0);
    Stop(handle);
  }
}

TEST_F(TalkTaskInterfaceTest, RecordLiveWithAFileThatCannotBeOpenedIsRefused) {
  TLXTaskInterfaceSettings settings;
  settings.live.stopPollMs = 50;
  tlxSetTaskInterfaceSettings(settings);
  BroadcastTaskRecord task;
  task.type = 17;
  const std::string path = dir_.file("missing/record.bin");
  auto playlist = Playlist({path});
  TLXSessionInfo info;
  // Every byte is filled with 0xA5 so that `memcmp` catches any write the refused call makes.
  std::memset(&info, 0xA5, sizeof info);
  info.taskType = 17;
  const TLXSessionInfo before = info;
  const size_t sessionsBefore = TLXHandleTable::instance()->size();
  uint32_t handle;
  {
    LogCapture log;
    handle = tlx_createSession(playlist.data(), 1, &task, &info, 0, 0);
    // The refusal logs one warning that names the path with the system's error text.
    EXPECT_EQ(log.count("[WARN]"), 1);
    EXPECT_EQ(log.count(path + " cannot be opened (No such file or directory)"), 1);
  }
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(TLXHandleTable::instance()->size(), sessionsBefore);
  // A refused create leaves no handle, adds no entry to the table and leaves the information
  // record untouched.
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);

  // A folder that exists takes the record file.
  auto writable = Playlist({dir_.file("record.bin")});
  handle = tlx_createSession(writable.data(), 1, &task, &info, 0, 0);
  ASSERT_NE(handle, 0u);
  EXPECT_NE(dynamic_cast<TLXRecordLiveSession*>(SessionOf(handle)), nullptr);
  EXPECT_EQ(info.status, 0);
  Stop(handle);
}

TEST_F(TalkTaskInterfaceTest, ControlReachesTheSessionItsTargetNames) {
  BroadcastTaskRecord task;
  task.type = 2;
  auto playlist = Playlist({mp3_, mp3_});
  TLXSessionInfo info{};
  info.taskType = 2;
  // A two-entry playlist, so `kNext` moves the file session from index 0 to 1.
  const uint32_t file = tlx_createSession(playlist.data(), 2, &task, &info, 0, 0);
  ASSERT_NE(file, 0u);
  const TLXSessionCommand next = Command(TLXSessionCommand::kNext);
  EXPECT_EQ(tlx_controlSession(file, &next, 0), 0);
  EXPECT_EQ(static_cast<TLXFileSession*>(SessionOf(file))->currentIndex(), 1);
  EXPECT_EQ(tlx_controlSession(file, &next, 5), -1);  // not a playlist session
  // A null command and handle 0 are refused for either target.
  EXPECT_EQ(tlx_controlSession(file, nullptr, 0), -1);
  EXPECT_EQ(tlx_controlSession(0, &next, 0), -1);
  EXPECT_EQ(tlx_controlSession(0, &next, 5), -1);

  int context = 0;
  TLXBroadcastSession* broadcast =
      TLXBroadcastSession::create(playlist.data(), 2, 0, true, &context, 5, 0, TestSettings());
  ASSERT_NE(broadcast, nullptr);
  Running<TLXBroadcastSession> running(broadcast);
  const TLXSessionCommand moveUpFirst = Command(TLXSessionCommand::kMoveUp, 0, 0);
  // Target 5 reaches the broadcast session, which takes `kNext`.
  EXPECT_EQ(tlx_controlSession(broadcast->handle(), &next, 5), 0);
  EXPECT_EQ(tlx_controlSession(broadcast->handle(), &moveUpFirst, 5), -1);  // refused move
  Stop(file);
}

TEST_F(TalkTaskInterfaceTest, LiveSessionEntryFillsTheShortRecordItself) {
  TLXLiveFormat format{};
  format.sampleRate = 8000;
  format.format = 2;
  TLXSessionInfo info{};
  // Every byte but the port is set to 0xEE, so each field checked below must have been written by
  // the entry.
  std::memset(&info, 0xEE, sizeof info);
  info.port = 0;
  BroadcastTaskRecord task;
  const uint32_t handle = tlx_createLiveSession(&format, &info, &task);
  ASSERT_NE(handle, 0u);
  auto* live = dynamic_cast<TLXLiveSession*>(SessionOf(handle));
  ASSERT_NE(live, nullptr);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
  EXPECT_EQ(bytes[0], 0);
  // Offsets in the 44-byte record: local port at 32, format at 36, sample rate at 38 and source
  // port at 40. For example, format 2 and 8000 Hz come back as 2 and 8000.
  EXPECT_EQ(U16At(info, 32), live->getLocalPort());
  EXPECT_EQ(U16At(info, 36), 2);
  EXPECT_EQ(U16At(info, 38), 8000);
  EXPECT_EQ(U16At(info, 40), live->getSourcePort());
  EXPECT_NE(U16At(info, 40), 0);
  EXPECT_EQ(sizeof(TLXSessionInfo), 44u);
  Stop(handle);
}

}  // namespace
