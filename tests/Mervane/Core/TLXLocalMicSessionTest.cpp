// The local-mic session over real loopback sockets, fed by the pumped capture backend: what
// joined terminals receive, how kill stops the capture and ends the session only after its
// capture task, and a capture that keeps sending while the session is killed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/Capture/FileCaptureBackend.h"
#include "Mervane/Core/MediaSessionTestSupport.h"
#include "Mervane/Core/TaskInterfaceTestSupport.h"
#include "Mervane/Core/TLXDspWavSource.h"
#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLocalMicSession.h"
#include "runtime/TestRuntime.h"
#include "support/AudioFixture.h"
#include "support/SimImaBlock.h"
#include "support/SimMediaTerminal.h"
#include "support/TakenEventIds.h"

namespace af = audiofixture;
using namespace std::chrono_literals;

namespace {

constexpr size_t kPacketBytes = 12 + 256;

bool SessionExists(uint32_t handle) {
  return TLXHandleTable::instance()->find(handle, TLXHandleTable::kSession) != nullptr;
}

// Settings whose capture task runs on `backend`.
TLXLocalMicSettings PumpedSettings(const std::shared_ptr<FileCaptureBackend>& backend,
                                   int64_t lingerMs = 3000) {
  TLXLocalMicSettings settings;
  settings.session = TestSessionSettings();
  settings.lingerMs = lingerMs;
  settings.makeCapture = [backend](TLXCaptureSink*) -> TLXCaptureTask* {
    return new TLXDspWavSource(std::make_unique<SharedBackend>(backend));
  };
  return settings;
}

// Joins `terminal` to `session` and waits until the session holds it.
void Join(SimMediaTerminal& terminal, TLXLocalMicSession* session, uint32_t id) {
  const uint32_t before = session->sinkCount();
  ASSERT_TRUE(terminal.sendJoin(id, kLoopbackHost, session->getLocalPort()));
  ASSERT_TRUE(PollUntil([&] { return session->sinkCount() > before; }));
}

class LocalMicSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { StartTestRuntime(); }
};

TEST_F(LocalMicSessionTest, JoinedTerminalsReceiveThePumpedSoundInImaPackets) {
  auto backend = std::make_shared<FileCaptureBackend>();
  TLXLocalMicSession* session = TLXLocalMicSession::createLocalMicSession(0, PumpedSettings(backend));
  ASSERT_NE(session, nullptr);
  const uint32_t handle = session->handle();
  EXPECT_EQ(session->getFormat(), 2);
  EXPECT_EQ(session->getSampleRate(), 16000);
  EXPECT_NE(session->getLocalPort(), 0);

  std::vector<std::unique_ptr<SimMediaTerminal>> terminals;
  for (uint32_t i = 0; i < 2; i++) {
    terminals.push_back(std::make_unique<SimMediaTerminal>(LoopbackHost(2 + i)));
    ASSERT_TRUE(terminals.back()->ok());
    Join(*terminals.back(), session, 100 + i);
  }

  // Fifteen blocks of a tone, pumped five at a time (the ring holds a little over eight),
  // so that the ring wraps around.
  constexpr size_t kBlocks = 15;
  constexpr size_t kBlocksPerRound = 5;
  const std::vector<int16_t> pcm = af::tone(16000, kBlocks * 505, 440, 0.5);
  const std::string bytes = af::pcmBytes(pcm);
  for (size_t round = 1; round * kBlocksPerRound <= kBlocks; round++) {
    const size_t from = (round - 1) * kBlocksPerRound * kImaBlockPcmBytes;
    PumpPeriods(backend.get(), bytes.substr(from, kBlocksPerRound * kImaBlockPcmBytes));
    for (auto& terminal : terminals) ASSERT_TRUE(terminal->waitForCount(round * kBlocksPerRound));
  }

  for (auto& terminal : terminals) {
    std::vector<int16_t> decoded;
    size_t block = 0;
    for (const SimMediaDatagram& got : terminal->datagrams()) {
      ASSERT_EQ(got.bytes.size(), kPacketBytes);
      EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin(), got.bytes.begin() + 12),
                std::vector<uint8_t>(12, 0));
      const std::vector<int16_t> samples = DecodeSimImaBlock(got.bytes.data() + 12, 256);
      ASSERT_EQ(samples.size(), 505u);
      // A block's first sample is carried whole: it pins the order and that none is lost.
      EXPECT_EQ(samples[0], pcm[block * 505]) << "block " << block;
      decoded.insert(decoded.end(), samples.begin(), samples.end());
      block++;
    }
    EXPECT_EQ(block, kBlocks);
    EXPECT_GT(af::snrDb(pcm, decoded), 20.0);
  }

  session->Signal(TaskEvent::Kill);
  EXPECT_TRUE(PollUntil([&] { return !SessionExists(handle); }, 20s));
}

TEST_F(LocalMicSessionTest, KillStopsTheCaptureAtOnceAndEndsTheSessionAfterTheLinger) {
  auto backend = std::make_shared<FileCaptureBackend>();
  TLXLocalMicSession* session = TLXLocalMicSession::createLocalMicSession(0, PumpedSettings(backend));
  ASSERT_NE(session, nullptr);
  const uint32_t handle = session->handle();
  ASSERT_TRUE(session->captureAttached());

  const auto killed = std::chrono::steady_clock::now();
  session->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([&] { return !session->captureAttached(); }, 2s));
  const auto captureGone = std::chrono::steady_clock::now();
  EXPECT_TRUE(SessionExists(handle)) << "the session must outlive its capture by the linger";
  EXPECT_LT(captureGone - killed, 1s);

  ASSERT_TRUE(PollUntil([&] { return !SessionExists(handle); }, 20s));
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(ended - killed, 3000ms);
  EXPECT_LT(ended - killed, 4500ms);
}

// A capture task that goes on living after kill until the test lets it end.
class HeldCapture : public Task, public TLXCaptureTask {
 public:
  HeldCapture(TLXCaptureSink* sink, std::atomic<bool>* release, std::atomic<bool>* killed)
      : sink_(sink), release_(release), killed_(killed) {}
  ~HeldCapture() override { sink_->captureGone(); }
  int open(int) override { return kOK; }
  void setSink(TLXCaptureSink*) override {}
  void start() override { Signal(TaskEvent::Idle); }
  void kill() override { Signal(TaskEvent::Kill); }
  int64_t Run() override {
    if ((TakeEvents() & TaskEvent::Kill) != 0) killed_->store(true);
    if (!killed_->load()) return 0;
    return release_->load() ? -1 : 5;
  }

 private:
  TLXCaptureSink* sink_;
  std::atomic<bool>* release_;
  std::atomic<bool>* killed_;
};

TEST_F(LocalMicSessionTest, SessionWaitsPastTheLingerForItsCaptureTask) {
  std::atomic<bool> release{false};
  std::atomic<bool> killed{false};
  TLXLocalMicSettings settings;
  settings.session = TestSessionSettings();
  settings.lingerMs = 20;
  settings.makeCapture = [&](TLXCaptureSink* sink) -> TLXCaptureTask* {
    return new HeldCapture(sink, &release, &killed);
  };
  TLXLocalMicSession* session = TLXLocalMicSession::createLocalMicSession(0, settings);
  ASSERT_NE(session, nullptr);
  const uint32_t handle = session->handle();

  session->Signal(TaskEvent::Kill);
  ASSERT_TRUE(PollUntil([&] { return killed.load(); }));
  // Many lingers long: the session is still there while its capture task is.
  EXPECT_FALSE(PollUntil([&] { return !SessionExists(handle); }, 300ms));
  release = true;
  EXPECT_TRUE(PollUntil([&] { return !SessionExists(handle); }));
}

TEST_F(LocalMicSessionTest, CaptureSendingWhileTheSessionIsKilled) {
  // The backend's thread writes the ring while the task reads it and sends through the
  // session; the sanitizers watch the ring, the sinks and the session's end.
  for (int round = 0; round < 3; round++) {
    auto backend = std::make_shared<FileCaptureBackend>();
    TLXLocalMicSession* session =
        TLXLocalMicSession::createLocalMicSession(0, PumpedSettings(backend, 10));
    ASSERT_NE(session, nullptr);
    const uint32_t handle = session->handle();
    SimMediaTerminal terminal(LoopbackHost(2));
    Join(terminal, session, 7);

    std::atomic<bool> stop{false};
    std::thread pumper([&] {
      const std::string period = af::pcmBytes(af::tone(16000, 256, 300, 0.3));
      while (!stop.load()) {
        backend->pump(reinterpret_cast<const uint8_t*>(period.data()), period.size());
        std::this_thread::sleep_for(1ms);
      }
    });
    ASSERT_TRUE(terminal.waitForCount(3));
    session->Signal(TaskEvent::Kill);
    // Pumping into the stopped backend is ignored, so the pumper runs on until the end.
    EXPECT_TRUE(PollUntil([&] { return !SessionExists(handle); }));
    stop = true;
    pumper.join();
  }
}

// A capture that only notes what is done to it.
class NotedCapture : public TLXCaptureTask {
 public:
  explicit NotedCapture(std::vector<std::string>* notes) : notes_(notes) {}
  ~NotedCapture() override { notes_->push_back("deleted"); }
  int open(int) override {
    notes_->push_back("opened");
    return kOK;
  }
  void setSink(TLXCaptureSink*) override { notes_->push_back("given a sink"); }
  void start() override { notes_->push_back("started"); }
  void kill() override { notes_->push_back("killed"); }

 private:
  std::vector<std::string>* notes_;
};

TEST_F(LocalMicSessionTest, WithEveryEventIdTakenNoSessionIsMadeAndItsCaptureNeverRuns) {
  std::vector<std::string> notes;
  TLXLocalMicSettings settings;
  settings.session = TestSessionSettings();
  settings.makeCapture = [&](TLXCaptureSink*) -> TLXCaptureTask* {
    return new NotedCapture(&notes);
  };
  TakenEventIds taken;
  EXPECT_EQ(TLXLocalMicSession::createLocalMicSession(0, settings), nullptr);
  EXPECT_EQ(notes, (std::vector<std::string>{"opened", "deleted"}));
}

}  // namespace
