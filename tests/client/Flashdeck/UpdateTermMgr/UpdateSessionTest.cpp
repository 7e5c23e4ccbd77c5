#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <optional>
#include <vector>

#include "ChunkScrambler.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateSession.h"
#include "support/TempDir.h"
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimUpdateTerminalRegistry.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kOtherLoopback = 0x7F000002;
constexpr uint32_t kPayloadSize = 5000;
constexpr uint32_t kTerminal = 7;

// The service, telling the test when the task thread has deleted it.
class ObservedService : public QXUpdateSession {
 public:
  ObservedService(QXUpdateFileSource* source, RequesterLookup lookup, TLXMessageCenter* bus,
                  std::atomic<bool>* deleted)
      : QXUpdateSession(source, std::move(lookup), bus), deleted_(deleted) {}
  ~ObservedService() override { deleted_->store(true); }

 private:
  std::atomic<bool>* deleted_;
};

// Lets a test hold the service's runs back until it opens the gate.
class Gate {
 public:
  // Called by the run: waits until the gate is open.
  void pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // Waits until a run is held at the gate; false after the limit.
  bool waitForRun() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool waiting_ = false;
  bool open_ = false;
};

// The service whose runs wait at a gate before they read anything.
class GatedService : public ObservedService {
 public:
  GatedService(QXUpdateFileSource* source, RequesterLookup lookup, TLXMessageCenter* bus,
               std::atomic<bool>* deleted, Gate* gate)
      : ObservedService(source, std::move(lookup), bus, deleted), gate_(gate) {}
  int64_t Run() override {
    gate_->pass();
    return QXUpdateSession::Run();
  }

 private:
  Gate* gate_;
};

// A test's own UDP endpoint on a loopback address.
class Peer {
 public:
  explicit Peer(uint32_t address) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(address);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  }
  ~Peer() { close(fd_); }

  void send(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(kLoopback);
    ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof(to)),
              static_cast<ssize_t>(bytes.size()));
  }

  // Returns the next datagram, or nothing within the limit.
  std::optional<std::vector<uint8_t>> receive(int limitMs = 10000) {
    pollfd fd{fd_, POLLIN, 0};
    if (poll(&fd, 1, limitMs) != 1) return std::nullopt;
    std::vector<uint8_t> buffer(4096);
    ssize_t got = recv(fd_, buffer.data(), buffer.size(), 0);
    if (got < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(got));
    return buffer;
  }

 private:
  int fd_ = -1;
};

std::vector<uint8_t> request(uint32_t id, int8_t kind, uint32_t offset, uint16_t length) {
  return {':',
          static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
          static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
          static_cast<uint8_t>(kind),
          static_cast<uint8_t>(offset >> 24), static_cast<uint8_t>(offset >> 16),
          static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

uint32_t u32At(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

uint16_t lengthOf(const std::vector<uint8_t>& reply) {
  return static_cast<uint16_t>(reply[10] << 8 | reply[11]);
}

class UpdateSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestRuntime(4);
    std::string path = dir_.file("package.bin");
    ASSERT_TRUE(writeTestPackage(path, "IP", "2.1", firmware_));
    ASSERT_EQ(source_.load(path), 0);
    registry_.login(kTerminal, kLoopback);
    port_ = startService(&source_);
  }

  void TearDown() override {
    gate_.open();  // a gated service must be able to take its Kill
    for (auto& [service, deleted] : services_) {
      service->Signal(TaskEvent::Kill);
      EXPECT_TRUE(PollUntil([&] { return deleted->load(); }));
    }
  }

  // Starts a service; with a gate its runs wait there before reading.
  uint16_t startService(QXUpdateFileSource* source, Gate* gate = nullptr) {
    auto deleted = std::make_unique<std::atomic<bool>>(false);
    QXUpdateSession* service =
        gate == nullptr
            ? new ObservedService(source, registry_.lookup(), &bus_, deleted.get())
            : new GatedService(source, registry_.lookup(), &bus_, deleted.get(), gate);
    EXPECT_EQ(service->open(0), 0);
    services_.emplace_back(service, std::move(deleted));
    return service->getLocalPort();
  }

  // A key-table request that must be answered: everything sent before it has been handled
  // once its reply and its record are in.
  void expectOnlySentinelAnswered(size_t recordsBefore, uint32_t terminal = kTerminal) {
    client_.send(port_, request(terminal, 1, 99, 4));
    auto reply = client_.receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(u32At(*reply, 6), 99u) << "an earlier datagram was answered";
    ASSERT_TRUE(recorder_.waitFor(recordsBefore + 1));
    auto records = recorder_.records();
    ASSERT_EQ(records.size(), recordsBefore + 1) << "an earlier datagram left a record";
    EXPECT_EQ(records.back().offset, 99u);
  }

  TempDir dir_;
  Gate gate_;
  std::vector<uint8_t> firmware_ = test_package::randomBytes(kPayloadSize, 5);
  QXUpdateFileSource source_{testPackagePublicKeyDer(), 1};
#if MERVANE_TALK_BUILD
  // The talk build has one process-wide bus.
  TLXMessageCenter& bus_ = *TLXMessageCenter::create();
#else
  TLXMessageCenter bus_;
#endif
  ProgressRecorder recorder_{&bus_};
  SimUpdateTerminalRegistry registry_;
  std::vector<std::pair<QXUpdateSession*, std::unique_ptr<std::atomic<bool>>>> services_;
  uint16_t port_ = 0;
  Peer client_{kLoopback};
};

struct AnsweredCase {
  const char* name;
  int8_t kind;
  uint32_t offset;
  uint16_t asked;
  size_t replySize;        // 0: no reply
  uint16_t action;
  uint32_t recordOffset;
};

TEST_F(UpdateSessionTest, RequestsGetTheirRepliesAndRecords) {
  const AnsweredCase cases[] = {
      {"key table, asked 1000", 1, 0, 1000, 269, 0, 0},
      {"key table keeps its offset", 1, 1234, 16, 29, 0, 1234},
      {"chunk", 0, 1024, 1024, 13 + 1024, 0, 1024},
      {"chunk clamped to the reply buffer", 0, 0, 4000, 1038, 0, 0},
      {"chunk shortened at the end", 0, 4500, 1024, 13 + 500, 0, 4500},
      {"chunk at the end", 0, kPayloadSize, 1024, 13, 0, kPayloadSize},
      {"chunk past the end", 0, kPayloadSize + 1, 1024, 0, 1, kPayloadSize},
      {"end request", -1, 2048, 0, 0, 1, kPayloadSize},
      {"end request again", -1, 2048, 0, 0, 1, kPayloadSize},
  };
  for (const AnsweredCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t before = recorder_.count();
    client_.send(port_, request(kTerminal, c.kind, c.offset, c.asked));
    ASSERT_TRUE(recorder_.waitFor(before + 1));
    UpdateProgressEvent record = recorder_.records()[before];
    EXPECT_EQ(record.kind, 0);
    EXPECT_EQ(record.terminalId, kTerminal);
    EXPECT_EQ(record.action, c.action);
    EXPECT_EQ(record.total, kPayloadSize);
    EXPECT_EQ(record.offset, c.recordOffset);
#if MERVANE_TALK_BUILD
    // The talk build's record names the package's type by its code ("IP" is 2).
    EXPECT_EQ(record.event, 8);
    EXPECT_EQ(record.typeCode, 2u);
    EXPECT_EQ(record.zero, 0);
#else
    EXPECT_EQ(record.event, 10);
    EXPECT_STREQ(record.typeName, "IP");
#endif

    if (c.replySize == 0) continue;  // checked by the sentinels below
    auto reply = client_.receive();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->size(), c.replySize);
    EXPECT_EQ((*reply)[0], ':');
    EXPECT_EQ(u32At(*reply, 1), kTerminal);
    EXPECT_EQ(static_cast<int8_t>((*reply)[5]), c.kind);
    EXPECT_EQ(u32At(*reply, 6), c.offset);
    EXPECT_EQ(lengthOf(*reply), c.replySize - 13);
  }
  // No reply came for the requests that must have none.
  expectOnlySentinelAnswered(recorder_.count());
}

TEST_F(UpdateSessionTest, KeyTableReplyCarriesTheTableAndAZeroByte12) {
  client_.send(port_, request(kTerminal, 1, 0, 256));
  auto reply = client_.receive();
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 269u);
  EXPECT_EQ((*reply)[12], 0);
  std::vector<uint8_t> table(256);
  uint16_t length = 256;
  source_.getKeyTable(table.data(), &length);
  EXPECT_EQ(std::vector<uint8_t>(reply->begin() + 13, reply->end()), table);
}

TEST_F(UpdateSessionTest, ChunkReplyUnscramblesToThePayload) {
  ScrambleTable table;
  uint16_t length = 256;
  source_.getKeyTable(table.data(), &length);
  client_.send(port_, request(kTerminal, 0, 100, 1024));
  auto reply = client_.receive();
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->size(), 13u + 1024);
  std::vector<uint8_t> data(reply->begin() + 13, reply->end());
  scrambleChunk((*reply)[12], table, data.data(), 1024);
  EXPECT_EQ(data, std::vector<uint8_t>(firmware_.begin() + 100, firmware_.begin() + 1124));
}

TEST_F(UpdateSessionTest, WithoutPackageChunkRequestsOnlyReportIt) {
  QXUpdateFileSource empty(testPackagePublicKeyDer(), 1);
  port_ = startService(&empty);
  client_.send(port_, request(kTerminal, 0, 0, 1024));
  ASSERT_TRUE(recorder_.waitFor(1));
  UpdateProgressEvent record = recorder_.records()[0];
  EXPECT_EQ(record.action, 2);
  EXPECT_EQ(record.total, 0u);
  EXPECT_EQ(record.offset, 0u);
#if !MERVANE_TALK_BUILD
  EXPECT_STREQ(record.typeName, "");
#endif
  expectOnlySentinelAnswered(1);
  services_.back().first->Signal(TaskEvent::Kill);
  EXPECT_TRUE(PollUntil([&] { return services_.back().second->load(); }));
  services_.pop_back();
}

TEST_F(UpdateSessionTest, MalformedDatagramsAreIgnored) {
  std::vector<uint8_t> wrongMarker = request(kTerminal, 0, 0, 16);
  wrongMarker[0] = ';';
  std::vector<uint8_t> unknownKind = request(kTerminal, 2, 0, 16);
  std::vector<uint8_t> elevenBytes = request(kTerminal, 0, 0, 16);
  elevenBytes.pop_back();
  std::vector<uint8_t> tooLong = request(kTerminal, 0, 0, 16);
  tooLong.resize(600, 0);  // longer than the request buffer
  for (const auto& datagram : {wrongMarker, unknownKind, elevenBytes, tooLong}) {
    client_.send(port_, datagram);
  }
  expectOnlySentinelAnswered(0);
}

TEST_F(UpdateSessionTest, ExtraBytesAfterTheHeaderAreIgnored) {
  std::vector<uint8_t> longer = request(kTerminal, 0, 0, 8);
  longer.resize(40, 0xEE);
  client_.send(port_, longer);
  auto reply = client_.receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), 13u + 8);
}

TEST_F(UpdateSessionTest, RequestsOfTerminalsWithoutTheirSessionAreDropped) {
  Peer stranger(kOtherLoopback);
  // Not logged in at all.
  client_.send(port_, request(kTerminal + 1, 0, 0, 1024));
  client_.send(port_, request(kTerminal + 1, -1, 0, 0));
  // Logged in, but asked from another address than its session's.
  stranger.send(port_, request(kTerminal, 0, 0, 1024));
  stranger.send(port_, request(kTerminal, 1, 0, 256));
  stranger.send(port_, request(kTerminal, -1, 0, 0));
  expectOnlySentinelAnswered(0);
  EXPECT_FALSE(stranger.receive(0).has_value());

  // A session that ends takes the right to ask with it.
  registry_.logout(kTerminal);
  registry_.login(kTerminal + 2, kLoopback);
  client_.send(port_, request(kTerminal, -1, 0, 0));
  expectOnlySentinelAnswered(1, kTerminal + 2);
}

// Many datagrams wait on the socket before one run reads any of them: each valid request
// still gets its own reply and record, in order, and the rest get nothing. In the talk
// build, whose bus hands on a record every 10 ms, the terminal's records coalesce while
// one is on the bus: fewer arrive, in order, the first and the last among them.
TEST_F(UpdateSessionTest, BurstQueuedBeforeOneRunIsAnsweredLikeSingleRequests) {
  port_ = startService(&source_, &gate_);
  Peer stranger(kOtherLoopback);

  struct Expected {
    int8_t kind;
    uint32_t offset;
    uint16_t action;
    uint32_t recordOffset;
    bool replied;
  };
  std::vector<Expected> expected;
  // More than one run takes, well within the socket's queue.
  constexpr uint32_t kBurst = QXUpdateSession::kRunBudget + QXUpdateSession::kBatchSize / 2;
  std::vector<uint8_t> wrongMarker = request(kTerminal, 0, 0, 4);
  wrongMarker[0] = ';';
  std::vector<uint8_t> tooLong = request(kTerminal, 0, 0, 4);
  tooLong.resize(600, 0);  // cut short by the request buffer: dropped, and the rest moves up
  for (uint32_t i = 0; i < kBurst; i++) {
    switch (i % 6) {
      case 0:
        client_.send(port_, request(kTerminal, 0, i * 8, 4));
        expected.push_back({0, i * 8, 0, i * 8, true});
        break;
      case 1:
        stranger.send(port_, request(kTerminal, 0, i, 4));
        break;
      case 2:
        client_.send(port_, request(kTerminal, 1, i, 4));
        expected.push_back({1, i, 0, i, true});
        break;
      case 3:
        client_.send(port_, request(kTerminal + 1, 0, i, 4));
        break;
      case 4:
        client_.send(port_, request(kTerminal, -1, i, 0));
        expected.push_back({-1, i, 1, kPayloadSize, false});
        break;
      default:
        client_.send(port_, i % 12 == 5 ? wrongMarker : tooLong);
        break;
    }
    // The first datagram wakes the service; its run waits until everything is queued.
    if (i == 0) ASSERT_TRUE(gate_.waitForRun());
  }
  gate_.open();

  for (const Expected& e : expected) {
    if (!e.replied) continue;
    auto reply = client_.receive();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(static_cast<int8_t>((*reply)[5]), e.kind);
    EXPECT_EQ(u32At(*reply, 6), e.offset);
    EXPECT_EQ(reply->size(), 13u + 4);
  }
#if MERVANE_TALK_BUILD
  // Every request has been handled once its reply is in; the sentinel's record follows
  // every record of the burst.
  client_.send(port_, request(kTerminal, 1, 99, 4));
  ASSERT_TRUE(client_.receive().has_value());
  ASSERT_TRUE(recorder_.waitForRecord(0, 99));
  auto records = recorder_.records();
  records.pop_back();
  ASSERT_FALSE(records.empty());
  EXPECT_LT(records.size(), expected.size());
  EXPECT_EQ(records.back().action, expected.back().action) << "the last record must arrive";
  EXPECT_EQ(records.back().offset, expected.back().recordOffset);
  size_t next = 0;  // the records are expected[] with some left out, in order
  for (size_t i = 0; i < records.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].terminalId, kTerminal);
    while (next < expected.size() && (records[i].action != expected[next].action ||
                                      records[i].offset != expected[next].recordOffset)) {
      EXPECT_NE(i, 0u) << "the first record must go out at once";
      next++;
    }
    ASSERT_LT(next, expected.size()) << "a record out of order or never expected";
    next++;
  }
  EXPECT_FALSE(client_.receive(0).has_value());
#else
  ASSERT_TRUE(recorder_.waitFor(expected.size()));
  auto records = recorder_.records();
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].terminalId, kTerminal);
    EXPECT_EQ(records[i].action, expected[i].action);
    EXPECT_EQ(records[i].offset, expected[i].recordOffset);
  }
  expectOnlySentinelAnswered(records.size());
#endif
  EXPECT_FALSE(stranger.receive(0).has_value());
}

}  // namespace
