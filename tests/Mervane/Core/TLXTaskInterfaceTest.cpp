// The task-interface entries: every entry refuses handles that name no session of its
// family, tlx_createSession makes the session of each task type, and a host drives one
// session of each kind through the entries alone.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/SessionTestSupport.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXMemoryFileSession.h"
#include "Mervane/Core/TLXRecordLiveSession.h"
#include "Mervane/Core/TLXSessionEvents.h"
#include "Mervane/Core/TLXSubLiveSession.h"
#include "Mervane/Core/TLXTaskInterface.h"
#include "Mervane/Core/TLXWavSource.h"
#include "Mervane/Core/TaskInterfaceTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/AudioFixture.h"
#include "support/SimImaBlock.h"
#include "support/SimMediaTerminal.h"
#include "support/SimMpegHeader.h"
#include "support/TempDir.h"

namespace af = audiofixture;
using namespace std::chrono_literals;

namespace {

// The result every session entry gives for a handle that names no session of its family.
constexpr int kNoSession = -5;
// Each datagram is a 12-byte header followed by one 256-byte IMA block (505 samples).
constexpr size_t kImaPacket = 12 + 256;
// For MP3 the datagram is the 12-byte header followed by one 417-byte MPEG frame.
constexpr size_t kMp3Packet = 12 + 417;

// Every entry that takes a session, called with `handle`; -5 (false for the query) expected.
struct HandleEntry {
  // Printed in a failure message to show which entry failed.
  const char* name;
  // Calls the entry with the handle under test and returns its result.
  std::function<int(uint32_t)> call;
};

// Builds a command from a code and a value and sends it with a final argument of 0.
int Control(uint32_t session, uint16_t code, uint16_t value = 0) {
  TLXSessionCommand command;
  command.code = code;
  command.value = value;
  return tlx_controlSession(session, &command, 0);
}

// tlx_querySession returns a bool, so true is mapped to 1 and false to -5. That lets every row be
// compared against kNoSession in the same way.
std::vector<HandleEntry> HandleEntries() {
  return {
      {"tlx_controlSession", [](uint32_t h) { return Control(h, TLXSessionCommand::kNext); }},
      {"tlx_querySession", [](uint32_t h) { return tlx_querySession(h, 5) ? 1 : kNoSession; }},
      {"tlx_getFileSessionInfo",
       [](uint32_t h) {
         TLXSessionInfo info{};
         return tlx_getFileSessionInfo(0, h, &info);
       }},
      {"tlx_getSessionInfo",
       [](uint32_t h) {
         TLXSessionInfo info{};
         return tlx_getSessionInfo(h, &info);
       }},
      {"tlx_setNatServer", [](uint32_t h) { return tlx_setNatServer(h, "127.0.0.6", 9000); }},
      {"tlx_addTerminal", [](uint32_t h) { return tlx_addTerminal(h, "127.0.0.9", 9000); }},
      {"tlx_removeTerminal", [](uint32_t h) { return tlx_removeTerminal(0, h, 1); }},
      {"tlx_switchToLive", [](uint32_t h) { return tlx_switchToLive(h); }},
      {"tlx_switchToFile", [](uint32_t h) { return tlx_switchToFile(h); }},
      {"tlx_stopSession", [](uint32_t h) { return tlx_stopSession(h); }},
      {"tlx_stopLiveSession", [](uint32_t h) { return tlx_stopLiveSession(h); }},
  };
}

// Looks up only the session family. A handle of any other family, or an unknown one, gives null.
TLXSession* SessionOf(uint32_t handle) {
  return static_cast<TLXSession*>(TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession));
}

// Whether a datagram carries one MPEG frame or one IMA block behind the 12 header bytes.
bool CarriesMpegFrame(const SimMediaDatagram& got) {
  // The size must match and the bytes after the header must parse as an MPEG header.
  return got.bytes.size() == kMp3Packet && ReadSimMpegHeader(got.bytes.data() + 12).has_value();
}
bool CarriesImaBlock(const SimMediaDatagram& got) {
  // The block must decode to exactly 505 samples.
  return got.bytes.size() == kImaPacket && DecodeSimImaBlock(got.bytes.data() + 12, 256).size() == 505;
}

class TaskInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts the runtime for each test. The fixture does not stop it in TearDown.
    StartTestRuntime();
    // Memory sessions would write what they send into the working directory.
    TLXMemoryFileSession::setDiagnosticFileEnabled(false);
    backend_ = std::make_shared<FileCaptureBackend>();
    // Capture sessions read from backend_, and they send only what Pump pushes into it.
    TLXTaskInterfaceSettings settings = PumpedEntrySettings(backend_);
    // Short stop polling and microphone linger keep StopAndWait quick.
    settings.live.stopPollMs = 50;
    settings.localMic.lingerMs = 50;
    tlxSetTaskInterfaceSettings(settings);
    // The files live in dir_, which is removed together with the fixture.
    mp3_ = dir_.write("task.mp3", Mp3Bytes(400));
    wav_ = dir_.write("task.wav", WavBytes(16000, 200));
  }
  void TearDown() override { tlxSetTaskInterfaceSettings({}); }

  // Stops `session` and waits until it has let its port go.
  static void StopAndWait(uint32_t session, uint16_t port) {
    // The stop entry returns before the port is let go, so the port is polled until it is free.
    ASSERT_EQ(tlx_stopSession(session), 0);
    EXPECT_TRUE(PollUntil([&] { return PortIsFree(port); }));
  }

  // Pumps a few blocks of a tone into the shared capture backend.
  void Pump() { PumpPeriods(backend_.get(), af::pcmBytes(af::tone(16000, 2 * 505, 440, 0.5))); }

  std::shared_ptr<FileCaptureBackend> backend_;
  TempDir dir_;
  std::string mp3_;
  std::string wav_;
};

// Four kinds of handle are tried: 0, a value never handed out, a live handle of another family,
// and a handle whose session has been stopped. Every entry must answer -5 to each of them.
TEST_F(TaskInterfaceTest, HandlesThatNameNoSessionGiveNoSession) {
  int object = 0;
  // Registers a local object under the subscription family so that a real non-session handle
  // exists. It is removed with the same object at the end.
  const uint32_t foreign = TLXHandleTable::instance()->add(TLXHandleTable::kSubscription, &object);
  TLXSessionInfo created{};
  const uint32_t stale = tlx_createLocalMicSession(&created);
  ASSERT_NE(stale, 0u);
  // Once stopped, the local-mic handle is stale.
  StopAndWait(stale, created.port);

  for (const HandleEntry& entry : HandleEntries()) {
    for (uint32_t handle : {0u, 0xFFFFFFF0u, foreign, stale}) {
      EXPECT_EQ(entry.call(handle), kNoSession) << entry.name << " with handle " << handle;
    }
  }
  // The handle is removed before object leaves scope.
  TLXHandleTable::instance()->remove(foreign, &object);
}

// Each entry accepts only the families it serves. Playlist control takes only file sessions.
// setNatServer takes only the NAT client. switchToLive refuses the NAT client, and switchToFile
// refuses the live session.
TEST_F(TaskInterfaceTest, SessionsOfAnotherFamilyGiveNoSession) {
  BroadcastTaskRecord task;
  auto playlist = Playlist(mp3_);
  TLXSessionInfo info{};
  info.taskType = 2;
  const uint32_t file = tlx_createSession(playlist.data(), 1, &task, &info, 0, 0);
  ASSERT_NE(file, 0u);
  TLXLiveFormat format{16000, {}, 2};
  TLXSessionInfo liveInfo{};
  const uint32_t live = tlx_createLiveSession(&format, &liveInfo, &task);
  ASSERT_NE(live, 0u);
  TLXSessionInfo natInfo{};
  const uint32_t nat = tlx_createNatClientSession(&natInfo);
  ASSERT_NE(nat, 0u);

  EXPECT_EQ(Control(live, TLXSessionCommand::kNext), kNoSession);
  EXPECT_EQ(Control(nat, TLXSessionCommand::kPause), kNoSession);
  EXPECT_EQ(tlx_setNatServer(file, "127.0.0.6", 9000), kNoSession);
  EXPECT_EQ(tlx_setNatServer(live, "127.0.0.6", 9000), kNoSession);
  EXPECT_EQ(tlx_switchToLive(nat), kNoSession);
  EXPECT_EQ(tlx_switchToFile(live), kNoSession);
  TLXSessionInfo fileView;
  // The 0xFF fill shows that a file session writes sourcePort as 0 rather than leaving it alone.
  std::memset(&fileView, 0xFF, sizeof(fileView));
  EXPECT_EQ(tlx_getSessionInfo(file, &fileView), 0);
  EXPECT_EQ(fileView.sourcePort, 0);
  // The right family but a host name gives -1, not -5. A dotted address is accepted.
  EXPECT_EQ(tlx_setNatServer(nat, "nat.example", 9000), -1);
  EXPECT_EQ(tlx_setNatServer(nat, "127.0.0.6", 9000), 0);

  StopAndWait(file, info.port);
  StopAndWait(live, liveInfo.port);
  StopAndWait(nat, natInfo.port);
}

// Each missing record, and a playlist count of 0, makes the create entry return handle 0.
TEST_F(TaskInterfaceTest, MissingRecordsAreRefused) {
  BroadcastTaskRecord task;
  auto playlist = Playlist(mp3_);
  TLXSessionInfo info{};
  info.taskType = 2;
  EXPECT_EQ(tlx_createSession(nullptr, 1, &task, &info, 0, 0), 0u);
  EXPECT_EQ(tlx_createSession(playlist.data(), 0, &task, &info, 0, 0), 0u);
  EXPECT_EQ(tlx_createSession(playlist.data(), 1, nullptr, &info, 0, 0), 0u);
  EXPECT_EQ(tlx_createSession(playlist.data(), 1, &task, nullptr, 0, 0), 0u);
  TLXUnicastInfo unicast;
  EXPECT_EQ(tlx_createUnicastSession(playlist.data(), 1, &info, nullptr, nullptr), 0u);
  EXPECT_EQ(tlx_createUnicastSession(playlist.data(), 1, nullptr, nullptr, &unicast), 0u);
  EXPECT_EQ(tlx_createLiveSession(nullptr, &info, &task), 0u);
  EXPECT_EQ(tlx_createLocalMicSession(nullptr), 0u);
  EXPECT_EQ(tlx_createNatClientSession(nullptr), 0u);
  EXPECT_EQ(tlx_createMultiSourceSession(nullptr, &info), 0u);
  EXPECT_EQ(tlx_createMultiSourceSession(wav_.c_str(), nullptr), 0u);
  EXPECT_EQ(tlx_createMemoryFileSession(nullptr, &info), 0u);
  // A memory task with no image pointer is refused as well.
  EXPECT_EQ(tlx_createMemoryFileSession(&task, &info), 0u) << "a task without an image";

  const uint32_t session = tlx_createLocalMicSession(&info);
  ASSERT_NE(session, 0u);
  // A null command gives -5, not -1.
  EXPECT_EQ(tlx_controlSession(session, nullptr, 0), kNoSession);
  // Null output records on a valid handle give -1.
  EXPECT_EQ(tlx_getFileSessionInfo(0, session, nullptr), -1);
  EXPECT_EQ(tlx_getSessionInfo(session, nullptr), -1);
  EXPECT_EQ(tlx_addTerminal(session, nullptr, 9000), -1);
  StopAndWait(session, info.port);
}

TEST_F(TaskInterfaceTest, AbsentCaptureDeviceGivesNoLocalMicSession) {
  // With empty settings the device is named by MERVANE_CAPTURE_DEVICE, and hw:99 is not present.
  tlxSetTaskInterfaceSettings({});  // ALSA, on the device named below
  ASSERT_EQ(setenv("MERVANE_CAPTURE_DEVICE", "hw:99", 1), 0);
  // The handle table must not grow, so no half-made session remains.
  const size_t sessionsBefore = TLXHandleTable::instance()->size();
  TLXSessionInfo info;
  std::memset(&info, 0xA5, sizeof(info));
  uint32_t session;
  {
    LogCapture log;
    session = tlx_createLocalMicSession(&info);
    // Exactly one warning, naming the device in quotes.
    EXPECT_EQ(log.count("[WARN]"), 1);
    EXPECT_EQ(log.count("microphone capture does not start"), 1);
    EXPECT_EQ(log.count("'hw:99'"), 1);
  }
  unsetenv("MERVANE_CAPTURE_DEVICE");
  EXPECT_EQ(session, 0u);
  EXPECT_EQ(TLXHandleTable::instance()->size(), sessionsBefore);
  TLXSessionInfo untouched;
  std::memset(&untouched, 0xA5, sizeof(untouched));
  // The refused entry wrote nothing into the info record, not even a port.
  EXPECT_EQ(std::memcmp(&info, &untouched, sizeof(info)), 0);
}

// An information record filled with 0xA5, to show that a refusing entry leaves it untouched.
TLXSessionInfo MarkedInfo() {
  // memset fills the padding as well, so a byte comparison with another marked record is exact.
  TLXSessionInfo info;
  std::memset(&info, 0xA5, sizeof(info));
  return info;
}

// True only if no byte of the record has changed since MarkedInfo.
bool IsMarked(const TLXSessionInfo& info) {
  const TLXSessionInfo marked = MarkedInfo();
  return std::memcmp(&info, &marked, sizeof(info)) == 0;
}

// Record-live (type 17) sessions open their playlist path as a file. A missing folder and a path
// that is a directory each give one warning with the system's reason, no "Port:" line, no handle,
// and no new table entry.
TEST_F(TaskInterfaceTest, RecordLiveWithAFileThatCannotBeOpenedIsRefused) {
  struct Case {
    const char* what;
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {"a folder that does not exist", dir_.file("missing/record.bin"), "No such file or directory"},
      {"a folder in place of the file", dir_.path(), "Is a directory"},
  };
  BroadcastTaskRecord task;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto playlist = Playlist(c.path);
    TLXSessionInfo info = MarkedInfo();
    info.taskType = 17;
    const size_t sessionsBefore = TLXHandleTable::instance()->size();
    uint32_t session;
    {
      LogCapture log;
      session = tlx_createSession(playlist.data(), 1, &task, &info, 0, 0);
      EXPECT_EQ(log.count("[WARN]"), 1);
      // The text is the path, then "cannot be opened", then the reason in parentheses.
      EXPECT_EQ(log.count(c.path + " cannot be opened (" + c.reason + ")"), 1);
      EXPECT_EQ(log.count("Port:"), 0);
    }
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(TLXHandleTable::instance()->size(), sessionsBefore);
    // The test itself wrote taskType, so it is put back before the remaining bytes are compared.
    info.taskType = MarkedInfo().taskType;
    EXPECT_TRUE(IsMarked(info));
  }
}

// Three images are tried: rate 0, stereo, and 8-bit. The memory session must refuse each one with
// the WAV file source's own message, prefixed by "memory WAV image: ".
TEST_F(TaskInterfaceTest, MemoryImageIsRefusedWhereTheWavFileSourceRefusesIt) {
  struct Case {
    const char* what;
    uint16_t channels;
    uint32_t rate;
    uint16_t bits;
    const char* format;
  };
  const Case cases[] = {
      {"16 kHz-shaped image of rate 0", 1, 0, 16, "1 channels, 16 bits at 0 Hz"},
      {"stereo", 2, 16000, 16, "2 channels, 16 bits at 16000 Hz"},
      {"8-bit", 1, 16000, 8, "1 channels, 8 bits at 16000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // 200 blocks' worth of samples, as a 16000 Hz image would carry them.
    const std::string image = af::riff(af::chunk("fmt ", af::pcmFormatBody(c.channels, c.rate, c.bits)) +
                                       af::chunk("data", std::string(200 * 1010, '\1')));
    const std::string refusal = std::string(c.format) + "; only 16-bit mono can be streamed";
    {
      // The file source's own refusal of the same bytes.
      LogCapture log;
      TLXWavSource source;
      uint8_t* const* buffer = nullptr;
      const int* length = nullptr;
      EXPECT_EQ(source.open(dir_.write("refused.wav", image).c_str(), 12, &buffer, &length),
                TLXFileSourceIf::kFailed);
      EXPECT_EQ(log.count(refusal), 1);
    }
    BroadcastTaskRecord task;
    task.audioImage = reinterpret_cast<const uint8_t*>(image.data());
    task.audioImageSize = static_cast<uint32_t>(image.size());
    TLXSessionInfo info = MarkedInfo();
    const size_t sessionsBefore = TLXHandleTable::instance()->size();
    uint32_t session;
    {
      LogCapture log;
      session = tlx_createMemoryFileSession(&task, &info);
      EXPECT_EQ(log.count("[WARN]"), 1);
      EXPECT_EQ(log.count("memory WAV image: " + refusal), 1);
    }
    // No session, so nothing can stream it.
    EXPECT_EQ(session, 0u);
    EXPECT_EQ(TLXHandleTable::instance()->size(), sessionsBefore);
    // The refusal leaves the info record as it was given.
    EXPECT_TRUE(IsMarked(info));
  }
}

// One row of tlx_createSession's task-type table.
struct TypeRow {
  // Shown by SCOPED_TRACE when a row fails.
  const char* name;
  uint16_t type;
  uint8_t sourceField;
  int64_t duration;
  uint16_t playMode;
  std::vector<uint32_t> terminals;
  // Chooses the playlist entry: the MP3 or WAV file, a UDP URL, or a record path inside dir_.
  enum Path { kMp3, kWav, kUrl, kRecord } path;
  // Checks the session that was made.
  std::function<void(TLXSession*)> check;
  // The value getFormat must report: 0 for MPEG, 2 for IMA in these rows.
  uint16_t format;
  // What a joined terminal receives; null for sessions that send nothing without a stream.
  std::function<bool(const SimMediaDatagram&)> payload;
  // Only the capture row needs the backend pumped before it sends.
  bool captured = false;  // the shared backend must be pumped
};

TEST_F(TaskInterfaceTest, CreateSessionMakesTheSessionOfEachTaskType) {
  // Checks that the session is a file session but not a unicast one, and that its play mode is as
  // given.
  auto fileMode = [](uint16_t mode) {
    return [mode](TLXSession* s) {
      auto* file = dynamic_cast<TLXFileSession*>(s);
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(dynamic_cast<TLXUnicastSession*>(s), nullptr);
      EXPECT_EQ(file->playMode(), mode);
    };
  };
  // Checks the unicast id and type copied from the task.
  auto unicast = [](uint32_t id, uint16_t type) {
    return [id, type](TLXSession* s) {
      auto* session = dynamic_cast<TLXUnicastSession*>(s);
      ASSERT_NE(session, nullptr);
      EXPECT_EQ(session->unicast().id, id);
      EXPECT_EQ(session->unicast().type, type);
    };
  };
  // Type 24 with a duration of 60 reports mode 0 even though the task asks for 1, while type 3
  // keeps its own mode 1. Unicast takes the first terminal id (42), or 0 when there is none. The
  // capture row reads an MP3 path but sends IMA, so its format is 2.
  const std::vector<TypeRow> rows = {
      {"WAV type 3, own play mode", 3, 0, -1, 1, {}, TypeRow::kWav, fileMode(1), 2, CarriesImaBlock},
      {"WAV type 24 with an end: loops", 24, 0, 60, 1, {}, TypeRow::kWav, fileMode(0), 2, CarriesImaBlock},
      {"WAV type 18", 18, 0, -1, 0, {}, TypeRow::kWav, fileMode(0), 2, CarriesImaBlock},
      {"unicast type 5, no ids", 5, 0, -1, 0, {}, TypeRow::kMp3, unicast(0, 5), 0, CarriesMpegFrame},
      {"unicast type 6", 6, 0, -1, 0, {42, 43}, TypeRow::kMp3, unicast(42, 6), 0, CarriesMpegFrame},
      {"sub-live type 16", 16, 0, -1, 0, {}, TypeRow::kUrl,
       [](TLXSession* s) { EXPECT_NE(dynamic_cast<TLXSubLiveSession*>(s), nullptr); }, 2, nullptr},
      {"record-live type 17", 17, 0, -1, 0, {}, TypeRow::kRecord,
       [](TLXSession* s) { EXPECT_NE(dynamic_cast<TLXRecordLiveSession*>(s), nullptr); }, 2, nullptr},
      {"MP3 type 2", 2, 0, -1, 4, {}, TypeRow::kMp3, fileMode(4), 0, CarriesMpegFrame},
      {"capture type 2, source 3", 2, 3, -1, 0, {}, TypeRow::kMp3, fileMode(0), 2, CarriesImaBlock, true},
  };
  for (const TypeRow& row : rows) {
    SCOPED_TRACE(row.name);
    BroadcastTaskRecord task;
    task.id = 77;
    task.type = row.type;
    task.sourceField = row.sourceField;
    task.duration = row.duration;
    task.playMode = row.playMode;
    task.subLiveFormat = 2;
    task.subLiveSampleRate = 8000;
    std::vector<uint32_t> terminals = row.terminals;
    // An empty list is passed as a null pointer with a count of 0.
    task.terminals = terminals.empty() ? nullptr : terminals.data();
    task.terminalCount = static_cast<uint16_t>(terminals.size());
    const std::string path = row.path == TypeRow::kMp3   ? mp3_
                             : row.path == TypeRow::kWav ? wav_
                             : row.path == TypeRow::kUrl ? "udp://127.0.0.5:7000"
                                                         : dir_.file("record.bin");
    auto playlist = Playlist(path);
    TLXSessionInfo info{};
    // A preset of 0xFF makes a written 0 visible.
    info.status = 0xFF;
    info.taskType = row.type;
    uint32_t handle;
    {
      LogCapture log;
      handle = tlx_createSession(playlist.data(), 1, &task, &info, 0, 0);
      // A successful create logs its port exactly once, as "Port:<n>" followed by CRLF.
      EXPECT_EQ(log.count("Port:" + std::to_string(info.port) + "\r\n"), 1);
    }
    ASSERT_NE(handle, 0u);
    TLXSession* session = SessionOf(handle);
    ASSERT_NE(session, nullptr);
    row.check(session);
    EXPECT_EQ(info.status, 0);
    // The reported port is the one the session actually bound.
    EXPECT_EQ(info.port, session->getLocalPort());
    EXPECT_NE(info.port, 0);
    EXPECT_EQ(session->getFormat(), row.format);

    if (row.payload) {
      SimMediaTerminal terminal(LoopbackHost(2));
      ASSERT_TRUE(terminal.ok());
      // The join id 1000 + type is distinct for each row. The test waits for two datagrams,
      // pumping the backend on each poll for the capture row.
      ASSERT_TRUE(terminal.sendJoin(1000 + row.type, kLoopbackHost, info.port));
      ASSERT_TRUE(PollUntil([&] {
        if (row.captured) Pump();
        return terminal.count() >= 2;
      }));
      // Every datagram received must pass the row's payload check.
      for (const SimMediaDatagram& got : terminal.datagrams()) EXPECT_TRUE(row.payload(got));
    }
    StopAndWait(handle, info.port);
  }
}

// A sub-live (type 16) session reports its own port, the format and rate from the task (2, 8000),
// and a separate source port for the stream it takes in.
TEST_F(TaskInterfaceTest, SubLiveRowReportsItsOwnPortAndWhereTheStreamGoes) {
  BroadcastTaskRecord task;
  task.subLiveFormat = 2;
  task.subLiveSampleRate = 8000;
  auto playlist = Playlist("udp://127.0.0.5:7000");
  TLXSessionInfo info{};
  info.taskType = 16;
  const uint32_t session = tlx_createSession(playlist.data(), 1, &task, &info, 0, 0);
  ASSERT_NE(session, 0u);
  TLXSessionInfo live{};
  ASSERT_EQ(tlx_getSessionInfo(session, &live), 0);
  EXPECT_EQ(live.port, info.port);
  EXPECT_EQ(live.format, 2);
  EXPECT_EQ(live.sampleRate, 8000);
  EXPECT_NE(live.sourcePort, 0);
  EXPECT_NE(live.sourcePort, live.port);
  StopAndWait(session, info.port);

  // A URL without a port, an rtp scheme, and a host name are all refused. The caller's port field
  // stays 1234.
  for (const char* url : {"udp://127.0.0.5", "rtp://127.0.0.5:7000", "udp://host.example:7000"}) {
    auto bad = Playlist(url);
    TLXSessionInfo untouched{};
    untouched.taskType = 16;
    untouched.port = 1234;
    EXPECT_EQ(tlx_createSession(bad.data(), 1, &task, &untouched, 0, 0), 0u) << url;
    EXPECT_EQ(untouched.port, 1234) << url;
  }
}

TEST_F(TaskInterfaceTest, StoppedLiveSessionThatFallsSilentPostsNoOverEvent) {
  TLXTaskInterfaceSettings settings = PumpedEntrySettings(backend_);
  // Silence of 200 ms ends the running session quickly.
  settings.live.silenceMs = 200;
  settings.live.stopPollMs = 50;
  tlxSetTaskInterfaceSettings(settings);
  // Collects session-over records, which are sized to TLXSessionOverEvent.
  BusCapture bus(2, sizeof(TLXSessionOverEvent));
  BroadcastTaskRecord task;
  task.id = 77;
  TLXLiveFormat format{16000, {}, 2};
  TLXSessionInfo stoppedInfo{};
  const uint32_t stopped = tlx_createLiveSession(&format, &stoppedInfo, &task);
  ASSERT_NE(stopped, 0u);
  // Stopped at once, before it has any chance to fall silent.
  ASSERT_EQ(tlx_stopLiveSession(stopped), 0);
  TLXSessionInfo silentInfo{};
  const uint32_t silent = tlx_createLiveSession(&format, &silentInfo, &task);
  ASSERT_NE(silent, 0u);

  // The session left running reports its silence; by then the stopped one would have too.
  ASSERT_TRUE(bus.waitForCount(9, 1));
  // The stopped session has let its port go, so its chance to post has passed.
  EXPECT_TRUE(PollUntil([&] { return PortIsFree(stoppedInfo.port); }));
  bool silentReported = false;
  for (const CapturedRecord& record : bus.takeAll()) {
    // Offset 12 holds the session handle. The stopped session must not appear among the records.
    EXPECT_NE(record.u32(12), stopped);
    if (record.u32(12) == silent) {
      silentReported = true;
      // The context is the host's own task record.
      EXPECT_EQ(record.at<void*>(offsetof(TLXSessionOverEvent, context)), &task);
    }
  }
  EXPECT_TRUE(silentReported);
  StopAndWait(silent, silentInfo.port);
}

// One kind of session as the host test drives it.
struct SessionKind {
  const char* name;
  // Creates the session and fills the info record it is given.
  std::function<uint32_t(TLXSessionInfo*)> create;
  uint16_t format;
  uint16_t sampleRate;
  // File kinds answer the playlist commands with 0. All other kinds answer with -5.
  bool isFile;        // takes playlist commands
  bool hasPlaylist;
  // The session reports a nonzero sourcePort.
  bool hasSourcePort;  // takes a stream
  // Whether a join datagram sent to the session's port adds a sink. Record-live does not take
  // joins.
  bool takesJoins;
  // Makes the session send something; null: it sends nothing without an outside stream.
  std::function<void()> feed;
  // The expected size of the first datagram at each terminal. It is 0 where nothing is fed.
  size_t packetBytes;
};

// Each kind is created, queried, controlled, read through both info entries, given an added and a
// joined terminal, then stopped. After the stop, every session entry must answer -5 for its
// handle.
TEST_F(TaskInterfaceTest, HostDrivesOneSessionOfEachKindThroughTheEntriesOnly) {
  std::vector<uint32_t> ids = {42};
  BroadcastTaskRecord task;
  task.id = 77;
  task.terminals = ids.data();
  task.terminalCount = 1;
  const std::string image = WavBytes(16000, 200);
  BroadcastTaskRecord memoryTask;
  memoryTask.audioImage = reinterpret_cast<const uint8_t*>(image.data());
  memoryTask.audioImageSize = static_cast<uint32_t>(image.size());
  auto mp3 = Playlist(mp3_);
  auto wav = Playlist(wav_);
  auto url = Playlist("udp://127.0.0.5:7000");
  auto record = Playlist(dir_.file("record.bin"));
  // Sets the shared task's source field and the info record's task type, then calls
  // tlx_createSession. Because task is captured by reference, every kind made this way shares one
  // task record. The playlists are locals that outlive the loop.
  auto byType = [&task](std::vector<TLXPlaylistEntry>* playlist, uint16_t type, uint8_t source) {
    return [&task, playlist, type, source](TLXSessionInfo* info) {
      task.sourceField = source;
      info->taskType = type;
      return tlx_createSession(playlist->data(), 1, &task, info, 0, 0);
    };
  };
  auto nothing = [] {};
  auto pump = [this] { Pump(); };
  TLXLiveFormat format{16000, {}, 2};
  // The unicast record given to the dedicated unicast entry.
  TLXUnicastInfo unicast{9, 5};

  const std::vector<SessionKind> kinds = {
      {"MP3 file", byType(&mp3, 2, 0), 0, 44100, true, true, false, true, nothing, kMp3Packet},
      {"WAV file", byType(&wav, 7, 0), 2, 16000, true, true, false, true, nothing, kImaPacket},
      {"unicast", byType(&mp3, 5, 0), 0, 44100, true, true, false, true, nothing, kMp3Packet},
      {"unicast entry",
       [&](TLXSessionInfo* info) { return tlx_createUnicastSession(mp3.data(), 1, info, &task, &unicast); },
       0, 44100, true, true, false, true, nothing, kMp3Packet},
      {"capture", byType(&mp3, 2, 3), 2, 16000, true, true, false, true, pump, kImaPacket},
      {"memory", [&](TLXSessionInfo* info) { return tlx_createMemoryFileSession(&memoryTask, info); },
       2, 16000, true, false, false, true, nothing, kImaPacket},
      {"live", [&](TLXSessionInfo* info) { return tlx_createLiveSession(&format, info, &task); }, 2,
       16000, false, false, true, true, nullptr, 0},
      {"sub-live", byType(&url, 16, 0), 0, 0, false, false, true, true, nullptr, 0},
      {"record-live", byType(&record, 17, 0), 2, 31250, false, false, true, false, nullptr, 0},
      {"NAT client", [](TLXSessionInfo* info) { return tlx_createNatClientSession(info); }, 2, 31250,
       false, false, true, true, nullptr, 0},
      {"multi-source",
       [this](TLXSessionInfo* info) { return tlx_createMultiSourceSession(wav_.c_str(), info); }, 2,
       16000, false, false, true, true, nothing, kImaPacket},
      {"local mic", [](TLXSessionInfo* info) { return tlx_createLocalMicSession(info); }, 2, 16000,
       false, false, false, true, pump, kImaPacket},
  };
  for (const SessionKind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    TLXSessionInfo info{};
    info.status = 0xFF;
    const uint32_t session = kind.create(&info);
    ASSERT_NE(session, 0u);
    EXPECT_EQ(info.status, 0);
    ASSERT_NE(info.port, 0);
    const uint16_t port = info.port;

    // A freshly made session answers false to both queries.
    EXPECT_FALSE(tlx_querySession(session, 5));
    EXPECT_FALSE(tlx_querySession(session, 4));
    // The memory kind is a file session but has no playlist, so kNext gives -1 while the other
    // commands give 0.
    const int control = kind.isFile ? 0 : kNoSession;
    // A memory session has no playlist, so no next entry.
    EXPECT_EQ(Control(session, TLXSessionCommand::kNext), kind.isFile && !kind.hasPlaylist ? -1 : control);
    EXPECT_EQ(Control(session, TLXSessionCommand::kPause), control);
    EXPECT_EQ(Control(session, TLXSessionCommand::kPlay), control);
    EXPECT_EQ(Control(session, TLXSessionCommand::kSeek, 1), control);

    TLXSessionInfo fileInfo{};
    fileInfo.status = 0xFF;
    EXPECT_EQ(tlx_getFileSessionInfo(0, session, &fileInfo), 0);
    EXPECT_EQ(fileInfo.status, 0);
    EXPECT_EQ(fileInfo.port, port);
    EXPECT_EQ(fileInfo.format, kind.format);
    EXPECT_EQ(fileInfo.sampleRate, kind.sampleRate);

    TLXSessionInfo liveInfo;
    // The 0xFF fill shows every field the entry writes, including zero92, which must come back as
    // 0.
    std::memset(&liveInfo, 0xFF, sizeof(liveInfo));
    EXPECT_EQ(tlx_getSessionInfo(session, &liveInfo), 0);
    EXPECT_EQ(liveInfo.status, 0);
    EXPECT_EQ(liveInfo.port, port);
    EXPECT_EQ(liveInfo.format, kind.format);
    EXPECT_EQ(liveInfo.sampleRate, kind.sampleRate);
    EXPECT_EQ(liveInfo.zero92, 0);
    EXPECT_EQ(liveInfo.sourcePort != 0, kind.hasSourcePort);

    // An incomplete address and a host name are refused. Adding the same address and port twice
    // refuses the second add.
    EXPECT_EQ(tlx_addTerminal(session, "127.0.0", 9000), -1);
    EXPECT_EQ(tlx_addTerminal(session, "terminal.example", 9000), -1);
    SimMediaTerminal added(LoopbackHost(3));
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(tlx_addTerminal(session, "127.0.0.3", added.port()), 0);
    EXPECT_EQ(tlx_addTerminal(session, "127.0.0.3", added.port()), -1);

    SimMediaTerminal joined(LoopbackHost(2));
    ASSERT_TRUE(joined.ok());
    // With a feed, the test waits until both the joined and the added terminal have received a
    // packet. Without a feed, it waits for the session to count two sinks.
    if (kind.takesJoins) {
      ASSERT_TRUE(joined.sendJoin(4711, kLoopbackHost, port));
      if (kind.feed) {
        ASSERT_TRUE(PollUntil([&] {
          kind.feed();
          return joined.count() > 0 && added.count() > 0;
        }));
        EXPECT_EQ(joined.datagrams()[0].bytes.size(), kind.packetBytes);
        EXPECT_EQ(added.datagrams()[0].bytes.size(), kind.packetBytes);
      } else {
        ASSERT_TRUE(PollUntil([&] { return SessionOf(session)->sinkCount() == 2; }));
      }
      // The joined terminal is removed by its join id. For record-live, which never joined it, the
      // first removal already gives -1.
      EXPECT_EQ(tlx_removeTerminal(0, session, 4711), 0);
    }
    EXPECT_EQ(tlx_removeTerminal(0, session, 4711), -1);

    // Read before the stop so its release can be checked after it.
    const uint16_t sourcePort = liveInfo.sourcePort;
    EXPECT_EQ(tlx_stopSession(session), 0);
    EXPECT_TRUE(PollUntil([&] { return PortIsFree(port); }));
    if (sourcePort != 0) EXPECT_TRUE(PollUntil([&] { return PortIsFree(sourcePort); }));
    // After the stop, the handle names no session for any entry.
    for (const HandleEntry& entry : HandleEntries()) {
      EXPECT_EQ(entry.call(session), kNoSession) << entry.name;
    }
  }
}

}  // namespace
