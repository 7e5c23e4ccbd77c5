// Simulated terminals pulling a whole package from the update-data service at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Mervane/Core/QXUpdateTermListenSocket.h"
#include "Mervane/Core/QXUpdateTermSession.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateSession.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimFlashTerminal.h"
#include "support/SimUpdateTerminalFleet.h"
#include "support/SimUpdateTerminalRegistry.h"
#include "support/UdpDrops.h"

namespace {


class ObservedService : public QXUpdateSession {
 public:
  ObservedService(QXUpdateFileSource* source, RequesterLookup lookup, TLXMessageCenter* bus,
                  std::atomic<bool>* deleted)
      : QXUpdateSession(source, std::move(lookup), bus), deleted_(deleted) {}
  ~ObservedService() override { deleted_->store(true); }

 private:
  std::atomic<bool>* deleted_;
};

class ObservedListener : public QXUpdateTermListenSocket {
 public:
  ObservedListener(int64_t sessionTimeoutMs, std::atomic<bool>* deleted)
      : QXUpdateTermListenSocket(sessionTimeoutMs), deleted_(deleted) {}
  ~ObservedListener() override { deleted_->store(true); }

 private:
  std::atomic<bool>* deleted_;
};

constexpr std::chrono::seconds kRecordsWait{60};

// A service over a loaded package, and the bus records of what it did.
class DownloadFixture : public ::testing::Test {
 protected:
  void SetUp() override { StartTestRuntime(4); }

  void TearDown() override {
    if (service_ != nullptr) {
      service_->Signal(TaskEvent::Kill);
      EXPECT_TRUE(PollUntil([&] { return deleted_.load(); }));
    }
  }

  // Loads a package of `size` bytes and starts the service on a system-chosen port, serving
  // the terminals `lookup` knows.
  void startService(uint32_t size, QXUpdateSession::RequesterLookup lookup) {
    firmware_ = test_package::randomBytes(size, 77);
    std::string path = dir_.file("package.bin");
    ASSERT_TRUE(writeTestPackage(path, "IP", "3.0", firmware_));
    ASSERT_EQ(source_.load(path), 0);
    service_ = new ObservedService(&source_, std::move(lookup), &bus_, &deleted_);
    ASSERT_EQ(service_->open(0), 0);
    port_ = service_->getLocalPort();
  }

  // The records of `requests` datagrams from the terminals `ids` tell of complete
  // downloads: every chunk answered up to the end, and one end request each. In the talk
  // build a terminal's records coalesce while one is on the bus: its counts rise, and its
  // end, which may stand for the last count, comes last.
  void expectCompleteRecords(const std::vector<uint32_t>& ids, size_t requests) {
#if MERVANE_TALK_BUILD
    (void)requests;
    auto everyEnd = [&](const std::vector<UpdateProgressEvent>& records) {
      return static_cast<size_t>(std::count_if(records.begin(), records.end(), [](const auto& r) {
               return r.action == UpdateProgressEvent::kEnded;
             })) >= ids.size();
    };
    ASSERT_TRUE(recorder_.waitUntil(everyEnd, kRecordsWait));
#else
    ASSERT_TRUE(recorder_.waitFor(requests, kRecordsWait));
#endif
    std::map<uint32_t, int> ends;
    std::map<uint32_t, uint32_t> lastAnswered;
    for (const UpdateProgressEvent& record : recorder_.records()) {
      EXPECT_EQ(record.total, firmware_.size());
      if (record.action == UpdateProgressEvent::kEnded) {
        ends[record.terminalId]++;
        EXPECT_EQ(record.offset, firmware_.size());
      } else {
        EXPECT_EQ(record.action, UpdateProgressEvent::kAnswered);
        EXPECT_EQ(ends[record.terminalId], 0) << "a count after the end";
        if (MERVANE_TALK_BUILD && lastAnswered.count(record.terminalId) != 0) {
          EXPECT_GE(record.offset, lastAnswered[record.terminalId]) << "counts out of order";
        }
        lastAnswered[record.terminalId] = record.offset;
      }
    }
    for (uint32_t id : ids) {
      EXPECT_EQ(ends[id], 1) << "terminal " << id;
      if (!MERVANE_TALK_BUILD) {
        EXPECT_EQ(lastAnswered[id], firmware_.size()) << "terminal " << id;
      }
    }
  }

  TempDir dir_;
  std::vector<uint8_t> firmware_;
  QXUpdateFileSource source_{testPackagePublicKeyDer(), 3};
#if MERVANE_TALK_BUILD
  // The talk build has one process-wide bus.
  TLXMessageCenter& bus_ = *TLXMessageCenter::create();
#else
  TLXMessageCenter bus_;
#endif
  ProgressRecorder recorder_{&bus_};
  std::atomic<bool> deleted_{false};
  QXUpdateSession* service_ = nullptr;
  uint16_t port_ = 0;
};

// Terminals log in to the update-terminal listener over TCP, each from its own loopback
// address, and the service finds them through their sessions as in production.
class UpdateDownloadTest : public DownloadFixture, public ::testing::WithParamInterface<int> {
 protected:
  // The terminals are silent on TCP while they pull; a long session timeout keeps a slow
  // (sanitised) run from logging them out midway.
  static constexpr int64_t kSessionTimeoutMs = 240000;

  void SetUp() override {
    DownloadFixture::SetUp();
    listener_ = new ObservedListener(kSessionTimeoutMs, &listenerDeleted_);
    ASSERT_EQ(listener_->OpenAndListen(kLoopback, 0), 0);
    listener_->ArmEvent(kEventRead);
    listenPort_ = listener_->GetLocalPortNumber();
  }

  void TearDown() override {
    terminals_.clear();  // closes the connections, so the sessions log out
    EXPECT_TRUE(PollUntil([] { return QXUpdateTermSession::registry()->GetCount() == 0; }));
    if (listener_ != nullptr) {
      listener_->Signal(TaskEvent::Kill);
      EXPECT_TRUE(PollUntil([&] { return listenerDeleted_.load(); }));
    }
    DownloadFixture::TearDown();
  }

  // Adds `count` terminals on 127.1.x.y, each logged in over TCP from its own address.
  void logInTerminals(int count) {
    for (int i = 0; i < count; i++) {
      const uint32_t id = 5000 + static_cast<uint32_t>(i);
      const uint32_t address = 0x7F010000 + 1 + static_cast<uint32_t>(i);
      auto terminal = std::make_unique<SimFlashTerminal>(id, "IP", "1.0", address);
      ASSERT_TRUE(terminal->connect(listenPort_));
      ASSERT_EQ(terminal->login(), "TLX/1.0 200 OK") << "terminal " << id;
      // The service serves a terminal only from the address of its session.
      ASSERT_EQ(QXUpdateTermSession::peerAddressOf(id), address) << "terminal " << id;
      terminals_.push_back(std::move(terminal));
    }
  }

  // Every terminal pulls at the same moment, each on its own thread and socket. Returns
  // how many finished in time.
  int pullAtOnce(std::chrono::milliseconds limit) {
    std::latch start(static_cast<std::ptrdiff_t>(terminals_.size()));
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    for (auto& terminal : terminals_) {
      threads.emplace_back([&, t = terminal.get()] {
        start.arrive_and_wait();
        if (t->pull(port_, limit)) finished++;
      });
    }
    for (auto& thread : threads) thread.join();
    return finished.load();
  }

  ObservedListener* listener_ = nullptr;
  std::atomic<bool> listenerDeleted_{false};
  uint16_t listenPort_ = 0;
  std::vector<std::unique_ptr<SimFlashTerminal>> terminals_;
};

TEST_P(UpdateDownloadTest, TerminalsLogInAndPullOneMebibyteAtOnce) {
  startService(1 << 20, &QXUpdateTermSession::peerAddressOf);
  logInTerminals(GetParam());
  ASSERT_EQ(pullAtOnce(std::chrono::seconds(240)), GetParam());

  std::vector<uint32_t> ids;
  size_t requests = 0;
  for (const auto& terminal : terminals_) {
    EXPECT_TRUE(terminal->firmware() == firmware_) << "terminal " << terminal->id();
    ids.push_back(terminal->id());
    requests += terminal->requests() + terminal->retries();
  }
  expectCompleteRecords(ids, requests);
}

INSTANTIATE_TEST_SUITE_P(Terminals, UpdateDownloadTest, ::testing::Values(2, 32));

// Stop-and-wait terminals asking at once: with the receive buffer sized for the requests
// of many waiting terminals, none is lost. The retry time is long, so a retry
// can only come from a lost datagram. The terminals run on one thread and log in through a
// stand-in registry: 256 TCP sessions add nothing to what is measured here.
class UpdateManyTerminalsTest : public DownloadFixture {
 protected:
  SimUpdateTerminalRegistry registry_;
  SimUpdateTerminalFleet fleet_;
};

TEST_F(UpdateManyTerminalsTest, TwoHundredFiftySixTerminalsLoseNoRequest) {
  startService(64 << 10, registry_.lookup());
  SimUpdateTerminal::Options patient;
  patient.retryAfter = std::chrono::seconds(30);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 256; i++) {
    uint32_t address = 0x7F010000 + 1 + static_cast<uint32_t>(i);  // 127.1.x.y
    SimUpdateTerminal* terminal = fleet_.add(5000 + i, address, patient);
    ASSERT_TRUE(terminal->ok());
    registry_.login(terminal->id(), address);
    ids.push_back(terminal->id());
  }
  ASSERT_TRUE(fleet_.run(kLoopback, port_, std::chrono::seconds(240)));
  EXPECT_EQ(fleet_.retries(), 0u);
  EXPECT_EQ(UdpDropsAt(port_), 0);
  for (const auto& terminal : fleet_.terminals()) {
    EXPECT_TRUE(terminal->firmware() == firmware_) << "terminal " << terminal->id();
  }
  expectCompleteRecords(ids, fleet_.requests() + fleet_.retries());
}

}  // namespace
