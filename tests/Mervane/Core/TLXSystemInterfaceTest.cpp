// The flat entries of a started core: one start-up for the whole binary, on loopback.
#include "Mervane/Core/TLXSystemInterface.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/TLXPortGenerate.h"
#include "runtime/Task.h"
#include "support/TakenEventIds.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

uint32_t oneProcessor() { return 1; }
std::vector<uint32_t> loopbackOnly() { return {0x7F000001}; }

// Started once for the whole binary, because googletest runs a global environment's SetUp before
// the first test of any suite. The sources are installed first and the core is started after them.
class StartedCore : public ::testing::Environment {
 public:
  void SetUp() override {
    tlxSetSystemSources({&oneProcessor, &loopbackOnly});
    ASSERT_EQ(tlx_initSystem(), 0);
  }
};
// googletest takes ownership of the environment and deletes it at exit. kCore exists only so that
// the registration runs during static initialisation, at namespace scope.
const auto* const kCore = ::testing::AddGlobalTestEnvironment(new StartedCore);

// --- message handlers ---

struct Delivery {
  // Guards events, because the handler runs on whichever thread delivers the record.
  std::mutex mutex;
  // Notified on every push, so that a waiting test can re-check events under the mutex.
  std::condition_variable arrived;
  // Event words, in the order they arrived.
  std::vector<uint16_t> events;
};

// Receives the context that was given at registration. It appends the record's event word and
// wakes every waiter.
void countingHandler(void* context, TLXEventRecord* record) {
  auto* delivery = static_cast<Delivery*>(context);
  std::lock_guard<std::mutex> lock(delivery->mutex);
  delivery->events.push_back(record->event);
  delivery->arrived.notify_all();
}

// Each refusal returns -1. Kind 16 is refused, while kinds 15 and 14 are accepted elsewhere in
// this file. A missing out-pointer or a missing callback is refused. Unregistering refuses a null
// pointer, a value that names no handler, and 0.
TEST(TLXSystemInterface, RegisterRefusesBadArguments) {
  uint32_t handle = 77;
  EXPECT_EQ(tlx_registerMsgHandler(16, &countingHandler, nullptr, &handle), -1);
  EXPECT_EQ(tlx_registerMsgHandler(1, &countingHandler, nullptr, nullptr), -1);
  EXPECT_EQ(tlx_registerMsgHandler(1, nullptr, nullptr, &handle), -1);
  // None of the refused registrations wrote through the out-pointer.
  EXPECT_EQ(handle, 77u);
  EXPECT_EQ(tlx_unregisterMsgHandler(nullptr), -1);
  uint32_t unknown = 0xDEAD;
  EXPECT_EQ(tlx_unregisterMsgHandler(&unknown), -1);
  uint32_t zero = 0;
  EXPECT_EQ(tlx_unregisterMsgHandler(&zero), -1);
}

// Registers for kind 15 and posts one record of that kind. After unregistering, the handle is
// zeroed, and the old value is refused from then on.
TEST(TLXSystemInterface, HandlerReceivesItsKindUntilUnregistered) {
  Delivery delivery;
  uint32_t handle = 0;
  ASSERT_EQ(tlx_registerMsgHandler(15, &countingHandler, &delivery, &handle), 0);
  EXPECT_NE(handle, 0u);

  // The record's first word is the kind that is matched against the registration, and its second
  // is the event the handler stores (4). Ownership passes to the core together with the deleter.
  tlx_postMessage(new TLXEventRecord{15, 4}, &tlxDeleteRecord<TLXEventRecord>);
  {
    std::unique_lock<std::mutex> lock(delivery.mutex);
    // The predicate covers a delivery that lands before the wait begins, and also spurious
    // wakeups. The wait is bounded at 10 s.
    ASSERT_TRUE(delivery.arrived.wait_for(lock, 10s, [&] { return !delivery.events.empty(); }));
    EXPECT_EQ(delivery.events, std::vector<uint16_t>{4});
  }

  // A copy is kept because a successful unregister writes 0 into handle.
  const uint32_t stale = handle;
  EXPECT_EQ(tlx_unregisterMsgHandler(&handle), 0);
  EXPECT_EQ(handle, 0u);
  uint32_t again = stale;
  // A second unregister of the same value fails and leaves the caller's copy as it was.
  EXPECT_EQ(tlx_unregisterMsgHandler(&again), -1);
  EXPECT_EQ(again, stale);
}

// --- log record ---

class NamedTask : public Task {
 public:
  // Only gives tlx_postLogRecord a source with a name. Run does nothing.
  explicit NamedTask(const char* name) { SetName(name); }
  int64_t Run() override { return 0; }
};

TEST(TLXSystemInterface, LogRecordLayoutAndResultWords) {
  // A null source is refused before anything is posted.
  EXPECT_EQ(tlx_postLogRecord(nullptr, "d", "a", 0), -1);

  // 424 is where the layout ends: the last field is a 32-bit word at offset 420.
  BusCapture capture(3, 424);
  NamedTask source("logger-source");
  // Both strings are longer than their fields. Action has 64 bytes (68..131) and detail has 256
  // bytes (164..419), so each keeps its size minus one terminating byte: 63 and 255.
  const std::string longDetail(300, 'd');
  const std::string longAction(100, 'a');
  ASSERT_EQ(tlx_postLogRecord(&source, "disk check", "scan", 0), 0);
  ASSERT_EQ(tlx_postLogRecord(&source, longDetail.c_str(), longAction.c_str(), 1), 0);
  // Null texts are accepted and come out as empty fields.
  ASSERT_EQ(tlx_postLogRecord(&source, nullptr, nullptr, 7), 0);

  // The records are read back in the order they were posted.
  auto ok = capture.next();
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->u16(0), 3);
  EXPECT_EQ(ok->u16(2), 0);
  // The source name is prefixed with "live_": 5 + 13 = 18 characters starting at offset 4, so the
  // zero run checked below begins at 4 + 19.
  EXPECT_EQ(ok->text(4), "live_logger-source");
  EXPECT_EQ(ok->text(68), "scan");
  // Result 0 gives one fixed word at offset 132. The nonzero results 1 and 7 both give the other
  // word.
  EXPECT_EQ(ok->text(132), "\xB3\xC9\xB9\xA6");  // GBK "成功"
  EXPECT_EQ(ok->text(164), "disk check");
  EXPECT_EQ(ok->u32(420), 0u);
  // The rest of each field stays zero.
  for (size_t i = 4 + 19; i < 68; i++) EXPECT_EQ(ok->bytes[i], 0) << i;
  // "disk check" is 10 characters plus its terminator, so from offset 175 up to the result word at
  // 420 every byte must be zero.
  for (size_t i = 164 + 11; i < 420; i++) EXPECT_EQ(ok->bytes[i], 0) << i;

  auto failed = capture.next();
  ASSERT_TRUE(failed);
  // 100 characters cut to 63, which leaves room for the terminator.
  EXPECT_EQ(failed->text(68), std::string(63, 'a'));
  EXPECT_EQ(failed->text(132), "\xCA\xA7\xB0\xDC");  // GBK "失败"
  EXPECT_EQ(failed->text(164), std::string(255, 'd'));

  // Result 7 is treated like 1, and the null texts give empty fields.
  auto empty = capture.next();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text(68), "");
  EXPECT_EQ(empty->text(132), "\xCA\xA7\xB0\xDC");
  EXPECT_EQ(empty->text(164), "");
}

// --- tables and port range ---

TEST(TLXSystemInterface, TermTypeNames) {
  // Indices 0 to 17 have names. Anything outside that range, 18 or -1, gives a null pointer rather
  // than a placeholder string.
  EXPECT_STREQ(tlx_getTermTypeName(0), "01");
  EXPECT_STREQ(tlx_getTermTypeName(3), "MIC");
  EXPECT_STREQ(tlx_getTermTypeName(17), "--");
  EXPECT_EQ(tlx_getTermTypeName(18), nullptr);
  EXPECT_EQ(tlx_getTermTypeName(-1), nullptr);
}

TEST(TLXSystemInterface, PortRangeIsSetOnce) {
  // A base of 1023, and a range of 5535 ports from 60000, are both refused with -4. Neither
  // creates the pool, as the next check shows.
  EXPECT_EQ(tlx_setPortRange(1023, 10), -4);
  EXPECT_EQ(tlx_setPortRange(60000, 5535), -4);
  EXPECT_EQ(TLXPortGenerate::instance(), nullptr);
  // The first accepted range creates the pool.
  ASSERT_EQ(tlx_setPortRange(43100, 4), 0);
  TLXPortGenerate* pool = TLXPortGenerate::instance();
  ASSERT_NE(pool, nullptr);
  // A later call still reports 0 but keeps the same pool, and the ports still come from the first
  // range.
  EXPECT_EQ(tlx_setPortRange(50000, 100), 0);
  EXPECT_EQ(TLXPortGenerate::instance(), pool);
  // Still the first range.
  const uint16_t port = pool->getPort();
  // Range 43100 with 4 ports gives 43100..43103.
  EXPECT_GE(port, 43100);
  EXPECT_LT(port, 43104);
  // The taken port is passed back through setPort.
  pool->setPort(port);
}

// --- heartbeat ---

// The manager's end: a UDP socket on 127.0.0.1 with an ephemeral port.
class HeartbeatReceiver {
 public:
  // Binding to port 0 lets the kernel choose a free port. getsockname reads that choice back so
  // the heartbeat can be aimed at it.
  HeartbeatReceiver() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~HeartbeatReceiver() { close(fd_); }
  uint16_t port() const { return port_; }

  // Returns the next datagram, or none within `limit`.
  std::optional<std::string> receive(std::chrono::milliseconds limit = 5s) {
    // Gives nullopt on timeout, on a poll error, or when recv fails. A datagram longer than 256
    // bytes would be cut.
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return std::nullopt;
    char buffer[256];
    const ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// 16 letters followed by 16 NUL bytes, 32 bytes in all. The NULs are built with the count
// constructor because a literal would stop at its first NUL.
const std::string kHeartbeat = std::string("MervaneHeartBeat") + std::string(16, '\0');

class ScratchDir {
 public:
  // mkdtemp replaces the XXXXXX in pattern itself, so path_ is read from the array after the call.
  // The destructor removes the directory and everything in it.
  ScratchDir() {
    char pattern[] = "/tmp/mervane-heartbeat-XXXXXX";
    EXPECT_NE(mkdtemp(pattern), nullptr);
    path_ = pattern;
  }
  ~ScratchDir() { fs::remove_all(path_); }
  fs::path file(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Creates the file, or truncates it, and writes "on". The stream closes at the end of the
// statement.
void touch(const fs::path& path) { std::ofstream(path) << "on"; }

TEST(TLXHeartbeat, SendsTheDatagramAndTurnsTheTriggerFileIntoRecords) {
  HeartbeatReceiver manager;
  ScratchDir dir;
  const fs::path trigger = dir.file("emergency");
  // Captures 4-byte records: a 16-bit word at offset 0 (12 here) and one at offset 2 (20 or 21).
  BusCapture capture(12, 4);

  // A handle of 0 means the start was refused.
  const uint32_t handle = tlx_startMervaneHeartbeat(manager.port(), trigger.c_str());
  ASSERT_NE(handle, 0u);

  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; i++) {
    auto datagram = manager.receive();
    ASSERT_TRUE(datagram) << "heartbeat " << i;
    EXPECT_EQ(*datagram, kHeartbeat);
  }
  // Five beats span four periods of 100 ms (with slack for timer rounding).
  EXPECT_GE(std::chrono::steady_clock::now() - first, 350ms);
  // With 0ms the capture does not wait. No record came while the file was absent.
  EXPECT_FALSE(capture.next(0ms)) << "no record without the file";

  // Creating the file gives a record with 20. Removing it gives one with 21.
  touch(trigger);
  auto start = capture.next();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->u16(0), 12);
  EXPECT_EQ(start->u16(2), 20);

  fs::remove(trigger);
  auto stop = capture.next();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->u16(0), 12);
  EXPECT_EQ(stop->u16(2), 21);

  EXPECT_EQ(tlx_stopMervaneHeartbeat(handle), 0);
  // A stopped handle is no longer known, so it gets the same -5 as a handle that never existed.
  EXPECT_EQ(tlx_stopMervaneHeartbeat(handle), -5);
  // The beats end: once the queue is drained, nothing more comes.
  bool quiet = false;
  // Up to 50 waits of 500 ms. Beats already queued are drained until one wait returns empty, so
  // the check fails only if datagrams keep arriving for 25 s.
  for (int i = 0; i < 50 && !quiet; i++) quiet = !manager.receive(500ms);
  EXPECT_TRUE(quiet);
}

TEST(TLXHeartbeat, FilePresentAtStartGivesOneStartRecord) {
  HeartbeatReceiver manager;
  ScratchDir dir;
  const fs::path trigger = dir.file("already-there");
  // The file exists before the heartbeat starts, so the first check already sees it.
  touch(trigger);
  BusCapture capture(12, 4);

  const uint32_t handle = tlx_startMervaneHeartbeat(manager.port(), trigger.c_str());
  ASSERT_NE(handle, 0u);
  auto start = capture.next();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->u16(2), 20);
  // Several further checks pass without another record.
  for (int i = 0; i < 5; i++) ASSERT_TRUE(manager.receive());
  // The file stays in place, and no second start record follows.
  EXPECT_FALSE(capture.next(0ms));
  EXPECT_EQ(tlx_stopMervaneHeartbeat(handle), 0);
}

TEST(TLXHeartbeat, RefusesPathsItCannotWatchAndUnknownHandles) {
  // A null path is refused with handle 0.
  EXPECT_EQ(tlx_startMervaneHeartbeat(9, nullptr), 0u);
  const std::string tooLong = "/tmp/" + std::string(251, 'x');  // 256 characters
  // 5 + 251 = 256 characters is one too many. The 255-character path below is accepted.
  EXPECT_EQ(tlx_startMervaneHeartbeat(9, tooLong.c_str()), 0u);
  const std::string longest = "/tmp/" + std::string(250, 'x');
  {
    // A socket that no event id is left for would never hear its manager. Taken before any
    // heartbeat runs: a stopped one gives its id back only once its task has ended.
    TakenEventIds taken;
    // While TakenEventIds is in scope the start is refused even for a valid path. Once it leaves
    // scope, the same path succeeds.
    EXPECT_EQ(tlx_startMervaneHeartbeat(9, longest.c_str()), 0u);
  }
  // 255 characters still fit.
  const uint32_t handle = tlx_startMervaneHeartbeat(9, longest.c_str());
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(tlx_stopMervaneHeartbeat(handle), 0);

  // 0, and a value that was never handed out, both get -5.
  EXPECT_EQ(tlx_stopMervaneHeartbeat(0), -5);
  EXPECT_EQ(tlx_stopMervaneHeartbeat(0x7FFFFFFF), -5);

  // A subscription handle is not a heartbeat.
  Delivery delivery;
  uint32_t subscription = 0;
  ASSERT_EQ(tlx_registerMsgHandler(14, &countingHandler, &delivery, &subscription), 0);
  // A handle of another family is refused by the heartbeat stop with the same -5. It is still
  // valid for its own unregister.
  EXPECT_EQ(tlx_stopMervaneHeartbeat(subscription), -5);
  EXPECT_EQ(tlx_unregisterMsgHandler(&subscription), 0);
}

}  // namespace
