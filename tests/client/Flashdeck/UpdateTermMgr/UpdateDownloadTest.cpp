// Simulated terminals pulling a whole package from the update-data service at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateSession.h"
#include "client/Flashdeck/UpdateTermMgr/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpdateTerminalFleet.h"
#include "support/SimUpdateTerminalRegistry.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

class ObservedService : public QXUpdateSession {
 public:
  ObservedService(QXUpdateFileSource* source, RequesterLookup lookup, TLXMessageCenter* bus,
                  std::atomic<bool>* deleted)
      : QXUpdateSession(source, std::move(lookup), bus), deleted_(deleted) {}
  ~ObservedService() override { deleted_->store(true); }

 private:
  std::atomic<bool>* deleted_;
};

// Returns the kernel's count of datagrams dropped at the IPv4 UDP socket bound to `port`,
// or -1 when there is none.
long droppedAt(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // column titles
  char wanted[8];
  std::snprintf(wanted, sizeof(wanted), ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, field;
    fields >> slot >> local;
    if (local.size() < 5 || local.substr(local.size() - 5) != wanted) continue;
    while (fields >> field) {
    }
    return std::stol(field);  // the last column
  }
  return -1;
}

class UpdateDownloadTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { StartTestRuntime(4); }

  void TearDown() override {
    if (service_ != nullptr) {
      service_->Signal(TaskEvent::Kill);
      EXPECT_TRUE(PollUntil([&] { return deleted_.load(); }));
    }
  }

  // Loads a package of `size` bytes and starts the service on a system-chosen port.
  void startService(uint32_t size) {
    firmware_ = test_package::randomBytes(size, 77);
    std::string path = dir_.file("package.bin");
    ASSERT_TRUE(writeTestPackage(path, "IP", "3.0", firmware_));
    ASSERT_EQ(source_.load(path), 0);
    service_ = new ObservedService(&source_, registry_.lookup(), &bus_, &deleted_);
    ASSERT_EQ(service_->open(0), 0);
    port_ = service_->getLocalPort();
  }

  // Adds `count` terminals, each on its own loopback address, each logged in first.
  void addTerminals(int count, SimUpdateTerminal::Options options) {
    for (int i = 0; i < count; i++) {
      uint32_t address = 0x7F010000 + 1 + static_cast<uint32_t>(i);  // 127.1.x.y
      SimUpdateTerminal* terminal = fleet_.add(5000 + i, address, options);
      ASSERT_TRUE(terminal->ok());
      registry_.login(terminal->id(), address);
    }
  }

  // Every terminal holds the firmware, and the records tell the same story.
  void expectCompleteDownloads() {
    for (const auto& terminal : fleet_.terminals()) {
      EXPECT_TRUE(terminal->firmware() == firmware_) << "terminal " << terminal->id();
    }
    size_t expected = fleet_.requests() + fleet_.retries();
    ASSERT_TRUE(recorder_.waitFor(expected, std::chrono::seconds(60)));
    std::map<uint32_t, int> ends;
    std::map<uint32_t, uint32_t> lastAnswered;
    for (const UpdateProgressEvent& record : recorder_.records()) {
      EXPECT_EQ(record.total, firmware_.size());
      if (record.action == UpdateProgressEvent::kEnded) {
        ends[record.terminalId]++;
        EXPECT_EQ(record.offset, firmware_.size());
      } else {
        EXPECT_EQ(record.action, UpdateProgressEvent::kAnswered);
        lastAnswered[record.terminalId] = record.offset;
      }
    }
    for (const auto& terminal : fleet_.terminals()) {
      EXPECT_EQ(ends[terminal->id()], 1) << "terminal " << terminal->id();
      EXPECT_EQ(lastAnswered[terminal->id()], firmware_.size()) << "terminal " << terminal->id();
    }
  }

  TempDir dir_;
  std::vector<uint8_t> firmware_;
  QXUpdateFileSource source_{testPackagePublicKeyDer(), 3};
  TLXMessageCenter bus_;
  ProgressRecorder recorder_{&bus_};
  SimUpdateTerminalRegistry registry_;
  SimUpdateTerminalFleet fleet_;
  std::atomic<bool> deleted_{false};
  QXUpdateSession* service_ = nullptr;
  uint16_t port_ = 0;
};

TEST_P(UpdateDownloadTest, TerminalsPullOneMebibyteAtOnce) {
  startService(1 << 20);
  addTerminals(GetParam(), {});
  ASSERT_TRUE(fleet_.run(kLoopback, port_, std::chrono::seconds(240)));
  expectCompleteDownloads();
}

INSTANTIATE_TEST_SUITE_P(Terminals, UpdateDownloadTest, ::testing::Values(2, 32));

// Stop-and-wait terminals asking at once: with the receive buffer sized for as many
// requests as the original setting held, none is lost. The retry time is long, so a retry
// can only come from a lost datagram.
class UpdateManyTerminalsTest : public UpdateDownloadTest {};

TEST_F(UpdateManyTerminalsTest, TwoHundredFiftySixTerminalsLoseNoRequest) {
  startService(64 << 10);
  SimUpdateTerminal::Options patient;
  patient.retryAfter = std::chrono::seconds(30);
  addTerminals(256, patient);
  ASSERT_TRUE(fleet_.run(kLoopback, port_, std::chrono::seconds(240)));
  EXPECT_EQ(fleet_.retries(), 0u);
  EXPECT_EQ(droppedAt(port_), 0);
  expectCompleteDownloads();
}

}  // namespace
