// What is left of a password once it has been handled: a console's login record has its
// password field wiped when the bus frees it, and a client session wipes every Passwd value
// in its receive buffer once the message that carried it has been handled (also when the
// message had a body or did not parse).
//
// Its own binary: it replaces the global operator new and delete to look at a record's
// bytes just before they are freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ClientSessionFixture.h"
#include "FamilyCtrlFixture.h"

namespace {

// Cases print as their family's name.
template <class Case>
auto operator<<(std::ostream& os, const Case& c) -> decltype(c.family, os) {
  return os << c.family.name;
}

// The record being watched, and its password field as it was when freed.
std::atomic<void*> gWatched{nullptr};
std::mutex gFreedMutex;
bool gFreed = false;
std::vector<uint8_t> gFreedPassword;

void noteFree(void* block) {
  if (block == nullptr || block != gWatched.load()) return;
  const auto* bytes = static_cast<const uint8_t*>(block);
  std::lock_guard<std::mutex> lock(gFreedMutex);
  gFreedPassword.assign(bytes + 44, bytes + 76);
  gFreed = true;
  gWatched.store(nullptr);
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = std::malloc(size != 0 ? size : 1);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size != 0 ? size : 1);
}
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block) noexcept {
  noteFree(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  noteFree(block);
  std::free(block);
}

namespace {

struct ConsoleCase {
  Family family = consoleFamily();
};

using ConsoleRecordTest = FamilyTest<ConsoleCase>;

void watchLogin(void*, TLXEventRecord* record) {
  if (record->event == 1) gWatched.store(record);
}

TEST_P(ConsoleRecordTest, LoginRecordPasswordIsWipedWhenFreed) {
  TLXSubscription* subscription = nullptr;
  ASSERT_EQ(TLXMessageCenter::instance()->subscribe(0, &watchLogin, nullptr, &subscription), 0);
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(familyLogin(fam(), "1", 7, "open-sesame")));
  const std::string ok = "TLX/1.0 200 OK\r\nCSeq: 1\r\n\r\n";
  EXPECT_EQ(peer.receiveRaw(ok.size()), ok);
  auto login = records().next();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->text(44), "open-sesame");  // delivered intact
  ASSERT_TRUE(PollUntil([] {
    std::lock_guard<std::mutex> lock(gFreedMutex);
    return gFreed;
  }));
  EXPECT_EQ(gFreedPassword, std::vector<uint8_t>(32, 0));
  TLXMessageCenter::instance()->unsubscribe(&subscription);
}

INSTANTIATE_TEST_SUITE_P(Console, ConsoleRecordTest, ::testing::Values(ConsoleCase{}),
                         familyName<ConsoleCase>);

// A session that notes where a Passwd value lay in its receive buffer and, while handling
// the next message, what those bytes hold now.
struct WipeProbe {
  std::mutex mutex;
  const char* where = nullptr;
  size_t length = 0;
  std::string before;
  std::string after;
};

class WipeProbeSession : public QXClientSession {
 public:
  explicit WipeProbeSession(WipeProbe* probe) : QXClientSession(0), probe_(probe) {}

 protected:
  void postProcessingRequest(const StrPtrLen*) override {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    if (request().carried(kTLXHeaderPasswd)) {
      const StrPtrLen& value = request().getPasswd();
      probe_->where = value.Ptr;
      probe_->length = value.Len;
      probe_->before.assign(value.Ptr, value.Len);
    } else if (probe_->where != nullptr) {
      probe_->after.assign(probe_->where, probe_->length);
    }
    request().sendOk();
  }
  void clientDisconneted() override {}

 private:
  WipeProbe* probe_;
};

class WipeProbeListener : public TCPListenerSocket {
 public:
  explicit WipeProbeListener(WipeProbe* probe) : probe_(probe) {}
  Task* GetSessionTask(TCPSocket** outSocket) override {
    auto* session = new WipeProbeSession(probe_);
    *outSocket = session->getSocket();
    return session;
  }

 private:
  WipeProbe* probe_;
};

struct WipeRow {
  const char* name;
  std::string message;  // carries Passwd "hunter2-pw"; its reply is 200 unless it does not parse
  std::string reply;
};

TEST(ReceiveBufferTest, PasswdValuesAreWipedOnceHandled) {
  StartTestRuntime();
  const std::vector<WipeRow> rows = {
      {"a login", "LOGIN TLX/1.0\r\nCSeq: 1\r\nId: 3\r\nPasswd: hunter2-pw\r\n\r\n", ok("1")},
      {"a message with a body",
       "SET TLX/1.0\r\nCSeq: 1\r\npasswd:hunter2-pw\r\nContextLength: 3\r\n\r\nabc", ok("1")},
      {"two Passwd lines",
       "LOGIN TLX/1.0\r\nCSeq: 1\r\nPasswd: hunter2-pw\r\nPasswd: hunter2-pw\r\n\r\n", ok("1")},
  };
  for (const WipeRow& row : rows) {
    SCOPED_TRACE(row.name);
    WipeProbe probe;
    ListenerHandle<WipeProbeListener> listener(&probe);
    ASSERT_EQ(listener.openError(), 0);
    auto peer = SimTlxPeer::connectTo(listener.port());
    ASSERT_NE(peer, nullptr);
    // The next message's first line comes along, so the buffer keeps its place.
    ASSERT_TRUE(peer->send(row.message + "ONLINE TLX/1.0\r\n"));
    EXPECT_EQ(peer->receiveRaw(row.reply.size()), row.reply);
    ASSERT_TRUE(peer->send("CSeq: 2\r\n\r\n"));
    EXPECT_EQ(peer->receiveRaw(ok("2").size()), ok("2"));
    std::lock_guard<std::mutex> lock(probe.mutex);
    EXPECT_EQ(probe.before, "hunter2-pw");
    EXPECT_EQ(probe.after, std::string(probe.length, '\0'));
    peer->close();
  }
}

}  // namespace
