// The terminal manager fed with bus records as the sessions and the update-data service
// post them; terminal sessions are stood in for by the test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "Mervane/Core/TerminalLogoutEvent.h"
#include "QXUpdateFileSource.h"
#include "QXUpdateTermMgr.h"
#include "UpdateProgressEvent.h"
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/TakenEventIds.h"

namespace {

// What reached the window's callbacks and the terminals' sessions.
struct Seen {
  // Guards both calls and finishes, because the manager's callbacks and the finish access function
  // can run on other threads.
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<uint32_t, int> finishes;

  void add(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  int finishesOf(uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    // operator[] gives 0 for an id that never finished.
    return finishes[id];
  }
};
// The callbacks are plain function pointers with no context argument, so they reach the current
// test's Seen through this global, which SetUp sets.
Seen* gSeen = nullptr;

// Each callback records one line, such as "login 7 0", that the tests compare as text.
void onLogin(uint32_t id, uint16_t state) { gSeen->add("login " + std::to_string(id) + " " + std::to_string(state)); }
void onLogout(uint32_t id, uint16_t state) { gSeen->add("logout " + std::to_string(id) + " " + std::to_string(state)); }
void onProgress(uint32_t id, uint16_t action, uint32_t offset, uint32_t total) {
  gSeen->add("progress " + std::to_string(id) + " " + std::to_string(action) + " " +
             std::to_string(offset) + "/" + std::to_string(total));
}

class TermMgrTest : public ::testing::Test {
 protected:
  // The runtime, the bus and the update source are created once for the whole suite and shared by
  // every test; each test builds a new manager on them.
  static void SetUpTestSuite() {
    StartTestRuntime(2);
    bus_ = TLXMessageCenter::create();
    source_ = new QXUpdateFileSource(testPackagePublicKeyDer(), 1);
  }

  void SetUp() override {
    gSeen = &seen_;
    QXTerminalAccess access;
    // Counts each finish by terminal id under the same mutex that Seen uses, since this writes
    // finishes directly.
    access.finish = [this](uint32_t id) {
      std::lock_guard<std::mutex> lock(seen_.mutex);
      seen_.finishes[id]++;
      return 0;
    };
    // Gives every terminal the address 0x7F000000 + id; terminal 7 gets 0x7F000007, which the
    // tests check.
    access.address = [](uint32_t id, uint32_t* address) {
      *address = 0x7F000000 + id;
      return 0;
    };
    // The manager is built for package type "IP", so only that type is served until setPackageType
    // changes it.
    manager_ = std::make_unique<QXClientMgr>("IP", source_, access);
    ASSERT_TRUE(manager_->subscribed());
    manager_->setCallbacks(&onLogin, &onLogout, &onProgress);
  }

  void TearDown() override {
    // The manager is reset before gSeen is cleared, so gSeen stays set for as long as the manager
    // exists.
    manager_.reset();
    gSeen = nullptr;
  }

  static void postLogin(uint32_t id, const char* type, const char* version = "1.0") {
#if MERVANE_TALK_BUILD
    // The talk build's record carries the type's code only.
    bus_->post(TerminalLoginEvent::create(TLXProtocol::lookupTermType(StrPtrLen(type)), id,
                                          StrPtrLen(version)),
               &TerminalLoginEvent::destroy);
#else
    auto* record = new TerminalLoginEvent();
    // Outside the talk build the type is sent as text, and the code field is a fixed 2.
    record->typeCode = 2;
    record->terminalId = id;
    // Copying at most size - 1 bytes leaves the last byte of each field out of the copy.
    std::strncpy(record->version, version, sizeof(record->version) - 1);
    std::strncpy(record->typeText, type, sizeof(record->typeText) - 1);
    bus_->post(record);
#endif
  }
  static void postLogout(uint32_t id) {
    auto* record = new TerminalLogoutEvent();
    record->terminalId = id;
    bus_->post(record);
  }
  static void postProgress(uint32_t id, uint16_t action, uint32_t offset, uint32_t total) {
    auto* record = new UpdateProgressEvent();
    record->terminalId = id;
    record->action = action;
    record->offset = offset;
    record->total = total;
    bus_->post(record);
  }
  // Posts a record that follows everything before it and waits until it is delivered.
  void drain() {
    // The marker is posted after every record before it and sets this flag when it is delivered,
    // so once the flag is set the records posted earlier have been delivered too.
    std::atomic<bool> delivered{false};
    struct Marker : TLXEventRecord {
      std::atomic<bool>* flag;
    };
    auto* marker = new Marker();
    marker->kind = 0;
    marker->event = 77;
    marker->flag = &delivered;
    // The destroyer marks delivery and frees the marker; drain waits for it with PollUntil.
    bus_->post(marker, [](TLXEventRecord* record) {
      auto* m = static_cast<Marker*>(record);
      m->flag->store(true);
      delete m;
    });
    ASSERT_TRUE(PollUntil([&] { return delivered.load(); }));
  }

  static TLXMessageCenter* bus_;
  static QXUpdateFileSource* source_;
  Seen seen_;
  std::unique_ptr<QXClientMgr> manager_;
};

TLXMessageCenter* TermMgrTest::bus_ = nullptr;
QXUpdateFileSource* TermMgrTest::source_ = nullptr;

#if MERVANE_TALK_BUILD
// The talk build lists every terminal that logs in, whatever its type.
TEST_F(TermMgrTest, EveryTerminalGetsAModel) {
  // In the talk build every login becomes a model, unknown and empty types included.
  postLogin(7, "IP", "2.1");
  postLogin(8, "ip");
  postLogin(9, "PR");
  postLogin(10, "IPX");
  postLogin(11, "");
  drain();
  EXPECT_EQ(seen_.snapshot(), (std::vector<std::string>{"login 7 0", "login 8 0", "login 9 0",
                                                        "login 10 0", "login 11 0"}));
  EXPECT_EQ(manager_->clientCount(), 5u);
  ASSERT_NE(manager_->findClient(7), nullptr);
  EXPECT_STREQ(manager_->findClient(7)->version(), "2.1");
  EXPECT_EQ(manager_->findClient(7)->peerAddress(), 0x7F000007u);
  // The expected codes: "IP" and "ip" give 2, "PR" gives 1, and "IPX" and the empty type both give
  // 11.
  const std::pair<uint32_t, uint32_t> codes[] = {{7, 2}, {8, 2}, {9, 1}, {10, 11}, {11, 11}};
  for (const auto& [id, code] : codes) EXPECT_EQ(manager_->findClient(id)->typeCode(), code) << id;
}

TEST_F(TermMgrTest, AcceptTypeTakesThePackagesCodeAndAnyType) {
  EXPECT_TRUE(manager_->acceptType(2));    // "IP"
  EXPECT_TRUE(manager_->acceptType(10));   // "--"
  EXPECT_FALSE(manager_->acceptType(1));
  EXPECT_FALSE(manager_->acceptType(11));
  // The lower-case "pr" is accepted as a package type and moves acceptance from code 2 to code 1.
  manager_->setPackageType("pr");
  EXPECT_TRUE(manager_->acceptType(1));
  EXPECT_FALSE(manager_->acceptType(2));
}
#else
// Outside the talk build the type must match "IP" exactly, case included, so "ip", "PR" and "IPX"
// get no model and no callback.
TEST_F(TermMgrTest, OnlyTheExactPackageTypeGetsAModel) {
  postLogin(7, "IP", "2.1");
  postLogin(8, "ip");
  postLogin(9, "PR");
  postLogin(10, "IPX");
  drain();
  EXPECT_EQ(seen_.snapshot(), std::vector<std::string>{"login 7 0"});
  ASSERT_NE(manager_->findClient(7), nullptr);
  EXPECT_STREQ(manager_->findClient(7)->version(), "2.1");
  EXPECT_EQ(manager_->findClient(7)->typeCode(), 2u);
  EXPECT_EQ(manager_->findClient(7)->peerAddress(), 0x7F000007u);
  EXPECT_EQ(manager_->findClient(8), nullptr);
  EXPECT_EQ(manager_->clientCount(), 1u);
}

TEST_F(TermMgrTest, ANewPackageTypeServesThatTypeFromThenOn) {
  postLogin(7, "IP");
  drain();
  // The new type applies only to later logins: 8 ("IP") is now refused, 9 ("PR") is accepted, and
  // terminal 7 keeps its model.
  manager_->setPackageType("PR");
  postLogin(8, "IP");
  postLogin(9, "PR");
  drain();
  EXPECT_EQ(seen_.snapshot(), (std::vector<std::string>{"login 7 0", "login 9 0"}));
  EXPECT_EQ(manager_->findClient(8), nullptr);
}
#endif

// A repeated login for the same id still calls onLogin but keeps one model. Logout reports state 1
// and login state 0, and after logout the model remains, so clientCount stays 1.
TEST_F(TermMgrTest, SecondLoginKeepsOneModelAndCallsAgain) {
  postLogin(7, "IP", "2.1");
  postLogin(7, "IP", "3.0");
  postLogout(7);
  postLogin(7, "IP", "4.0");
  drain();
  EXPECT_EQ(seen_.snapshot(),
            (std::vector<std::string>{"login 7 0", "login 7 0", "logout 7 1", "login 7 0"}));
  EXPECT_EQ(manager_->clientCount(), 1u);
  // Type code and version stay those of the first login.
  EXPECT_STREQ(manager_->findClient(7)->version(), "2.1");
}

TEST_F(TermMgrTest, RecordsOfUnknownTerminalsAreDropped) {
  // Id 0 and id 12 never logged in, so their logout and progress records cause no callback and no
  // finish.
  postLogout(0);   // a connection that never logged in
  postLogout(12);
  postProgress(12, 1, 100, 100);
  postProgress(12, 0, 0, 100);
  drain();
  EXPECT_TRUE(seen_.snapshot().empty());
  EXPECT_EQ(seen_.finishesOf(12), 0);
}

// 13 calls: one login plus twelve progress records. Each of the ten action-1 records sends one
// finish, so the count is 10 and not 1.
TEST_F(TermMgrTest, EveryEndOfTransferSendsFinish) {
  postLogin(7, "IP");
  postProgress(7, 0, 0, 5000);
  postProgress(7, 2, 0, 0);
  for (int i = 0; i < 10; i++) postProgress(7, 1, 5000, 5000);
  drain();
  std::vector<std::string> calls = seen_.snapshot();
  ASSERT_EQ(calls.size(), 13u);
  EXPECT_EQ(calls[1], "progress 7 0 0/5000");
  EXPECT_EQ(calls[2], "progress 7 2 0/0");
  EXPECT_EQ(calls[12], "progress 7 1 5000/5000");
  EXPECT_EQ(seen_.finishesOf(7), 10);
}

TEST_F(TermMgrTest, ClearedCallbacksAreNeverCalled) {
  postLogin(7, "IP");
  drain();
  // With null callbacks nothing more is recorded, yet the login of 8 still creates a model and the
  // action-1 record still sends finish.
  manager_->setCallbacks(nullptr, nullptr, nullptr);
  postProgress(7, 1, 10, 10);
  postLogout(7);
  postLogin(8, "IP");
  drain();
  EXPECT_EQ(seen_.snapshot(), std::vector<std::string>{"login 7 0"});
  // FINISH still goes to the terminal: it does not depend on the window.
  EXPECT_EQ(seen_.finishesOf(7), 1);
  EXPECT_NE(manager_->findClient(8), nullptr);
}

TEST_F(TermMgrTest, DestroyedManagerGetsNoMoreRecords) {
  // Once the manager is gone, a login on the bus reaches no callback.
  manager_.reset();
  postLogin(7, "IP");
  drain();
  EXPECT_TRUE(seen_.snapshot().empty());
}

TEST_F(TermMgrTest, ServiceOpenFailureCanBeRetried) {
  // Hold a UDP port so that the service cannot bind it.
  int blocker = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  // Binding to port 0 lets the system choose a free port; getsockname reads which one was chosen.
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&local), sizeof(local)), 0);
  socklen_t length = sizeof(local);
  getsockname(blocker, reinterpret_cast<sockaddr*>(&local), &length);
  uint16_t port = ntohs(local.sin_port);

  // While the blocker holds the port, opening fails and servicePort stays 0.
  EXPECT_EQ(manager_->openService(port), -1);
  EXPECT_EQ(manager_->servicePort(), 0);
  close(blocker);
  {
    // No event id left: a service that would never hear a request, and "too many files"
    // for the caller to report.
    TakenEventIds taken;
    // errno is cleared first so that the EMFILE check sees only what openService sets.
    errno = 0;
    EXPECT_EQ(manager_->openService(port), -1);
    EXPECT_EQ(errno, EMFILE);
    EXPECT_EQ(manager_->servicePort(), 0);
  }
  // With the port free and event ids available again, the same open succeeds.
  EXPECT_EQ(manager_->openService(port), 0);
  EXPECT_EQ(manager_->servicePort(), port);
  // Open stays open.
  EXPECT_EQ(manager_->openService(port + 1), 0);
  EXPECT_EQ(manager_->servicePort(), port);
}

TEST(TermMgrProcessTest, CreateMakesOneManagerForTheProcess) {
  StartTestRuntime(2);
  TLXMessageCenter::create();
  QXUpdateFileSource source(testPackagePublicKeyDer(), 1);
  EXPECT_EQ(QXClientMgr::instance(), nullptr);
  // Port 0 lets the system choose, so servicePort afterwards is nonzero. A second create with
  // another type returns 0 and leaves the same instance and port.
  ASSERT_EQ(QXClientMgr::create("IP", 0, &source), 0);
  QXClientMgr* manager = QXClientMgr::instance();
  ASSERT_NE(manager, nullptr);
  uint16_t port = manager->servicePort();
  EXPECT_NE(port, 0);
  EXPECT_EQ(QXClientMgr::create("PR", 0, &source), 0);
  EXPECT_EQ(QXClientMgr::instance(), manager);
  EXPECT_EQ(manager->servicePort(), port);
}

}  // namespace
