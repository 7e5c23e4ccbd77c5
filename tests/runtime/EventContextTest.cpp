// Readiness events: event ids, one-shot arming and dispatch on the event thread.
#include "runtime/EventContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/AssertCapture.h"
#include "runtime/EventThread.h"
#include "runtime/OSRef.h"
#include "runtime/Socket.h"
#include "runtime/TestRuntime.h"
#include "runtime/UDPSocket.h"
#include "support/LoopbackPeer.h"
#include "support/TakenEventIds.h"

namespace {


constexpr uint32_t kFirstId = EventContext::kFirstEventId;
constexpr uint32_t kLastId = EventContext::kLastEventId;

// A UDP socket whose dispatches a test can watch, and hook into on the event thread.
class WatchedSocket : public UDPSocket {
 public:
  explicit WatchedSocket(Task* task = nullptr) : UDPSocket(task, kNonBlockingSocketType) {}

  void ProcessEvent(uint32_t eventBits) override {
    calls_++;
    if (hook_) hook_();
    UDPSocket::ProcessEvent(eventBits);
  }

  // Opens, binds to 127.0.0.1 on an ephemeral port and arms for read.
  void OpenAndArm() {
    ASSERT_EQ(Open(), 0);
    ASSERT_EQ(Bind(kLoopback, 0), 0);
    ArmEvent(kEventRead);
  }

  // Reads and drops one datagram; returns its result.
  OS_Error Drain() {
    char buf[64];
    uint32_t address = 0;
    uint16_t port = 0;
    uint32_t len = 0;
    return ReceiveFrom(&address, &port, buf, sizeof(buf), &len);
  }

  std::atomic<int> calls_{0};
  std::function<void()> hook_;  // set before arming
};

class EventContextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartTestRuntime(); }

  // Returns once the event thread has dispatched the readiness that came before the call:
  // a fresh socket made ready now is dispatched after it. False on time-out.
  static bool EventThreadCaughtUp() {
    WatchedSocket sentinel;
    sentinel.OpenAndArm();
    PeerSocket peer = UdpPeer();
    if (!UdpSendTo(peer, sentinel.GetLocalPortNumber(), "s")) return false;
    return PollUntil([&] { return sentinel.calls_.load() == 1; });
  }
};

// Declared first: it must arm the process's first context.
TEST_F(EventContextTest, IdsRunFrom1025AndWrapAfter8192SkippingTakenIds) {
  WatchedSocket held;
  held.OpenAndArm();
  ASSERT_EQ(held.GetEventId(), 1025u);

  std::vector<uint32_t> ids;
  for (uint32_t i = 0; i < kLastId; i++) {
    UDPSocket socket(nullptr, Socket::kNonBlockingSocketType);
    ASSERT_EQ(socket.Open(), 0);
    socket.ArmEvent(kEventRead);
    ids.push_back(socket.GetEventId());
    if (ids.back() == kFirstId) break;
  }
  ASSERT_EQ(ids.size(), kLastId - 1024u);
  for (size_t i = 0; i + 1 < ids.size(); i++) ASSERT_EQ(ids[i], 1026u + i);
  EXPECT_EQ(ids.back(), kFirstId);

  // 1025 is still held, so the next context skips it.
  UDPSocket next(nullptr, Socket::kNonBlockingSocketType);
  ASSERT_EQ(next.Open(), 0);
  next.ArmEvent(kEventRead);
  EXPECT_EQ(next.GetEventId(), 1026u);
}

TEST_F(EventContextTest, ArmingWithEveryIdTakenFailsAndLeavesTheContextUnarmed) {
  ReadCounter counter;
  WatchedSocket socket(counter.task());
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_EQ(socket.Bind(kLoopback, 0), 0);
  PeerSocket peer = UdpPeer();
  {
    TakenEventIds taken;
    // Reported to the owner, not as a failed check: many peers can cause it.
    EXPECT_EQ(socket.ArmEvent(kEventRead), kOSTooManyFiles);
    EXPECT_EQ(socket.GetEventId(), 0u);
    EXPECT_EQ(socket.ArmEvent(kEventRead), kOSTooManyFiles) << "a failed arming counted";
    ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "d"));

    // One id given back is the next context's.
    ASSERT_TRUE(taken.ReleaseOne());
    EXPECT_EQ(socket.ArmEvent(kEventRead), kOSNoErr);
    EXPECT_NE(socket.GetEventId(), 0u);
  }
  // The datagram waiting since the failed armings is reported once, by the one that worked.
  ASSERT_TRUE(PollUntil([&] { return counter.reads() == 1; }));
  ASSERT_TRUE(EventThreadCaughtUp());
  EXPECT_EQ(socket.calls_.load(), 1);
}

TEST_F(EventContextTest, ThreeDatagramsGiveOneReadAndReArmingGivesTheNextAtOnce) {
  ReadCounter counter;
  WatchedSocket socket(counter.task());
  socket.OpenAndArm();
  PeerSocket peer = UdpPeer();
  for (int i = 0; i < 3; i++) ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "d"));

  ASSERT_TRUE(PollUntil([&] { return counter.reads() == 1; }));
  ASSERT_TRUE(EventThreadCaughtUp());
  EXPECT_EQ(socket.calls_.load(), 1) << "one arming gave more than one notification";

  ASSERT_EQ(socket.Drain(), 0);
  socket.ArmEvent(kEventRead);
  ASSERT_TRUE(PollUntil([&] { return counter.reads() == 2; }, std::chrono::seconds(5)));

  ASSERT_EQ(socket.Drain(), 0);
  ASSERT_EQ(socket.Drain(), 0);
  EXPECT_EQ(socket.Drain(), kOSWouldBlock);
  socket.ArmEvent(kEventRead);
  ASSERT_TRUE(EventThreadCaughtUp());
  EXPECT_EQ(socket.calls_.load(), 2) << "a drained socket was reported ready";
  socket.Close();
}

TEST_F(EventContextTest, ClosingDuringADispatchWaitsForIt) {
  WatchedSocket socket;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  socket.hook_ = [&] {
    entered = true;
    PollUntil([&] { return release.load(); });
    finished = true;
  };
  socket.OpenAndArm();
  PeerSocket peer = UdpPeer();
  ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "d"));
  ASSERT_TRUE(PollUntil([&] { return entered.load(); }));

  // The dispatch holds the context's registry entry; Close waits on that entry.
  OSRefRegistry* registry = Socket::GetEventThread()->GetRefTable();
  uint32_t id = socket.GetEventId();
  StrPtrLen key(reinterpret_cast<char*>(&id), sizeof(id));
  OSRef* entry = registry->Resolve(&key);
  ASSERT_NE(entry, nullptr);
  registry->Release(entry);

  std::atomic<bool> closed{false};
  std::atomic<bool> finishedWhenClosed{false};
  std::thread closer([&] {
    socket.Close();
    finishedWhenClosed = finished.load();
    closed = true;
  });
  EXPECT_TRUE(PollUntil([&] { return entry->GetCond()->GetNumWaiters() == 1 || closed.load(); }));
  EXPECT_FALSE(closed.load()) << "Close returned while its context was being dispatched";
  release = true;
  closer.join();
  EXPECT_TRUE(finishedWhenClosed.load());
  EXPECT_EQ(socket.GetSocketFD(), -1);
}

TEST_F(EventContextTest, ProcessEventMayCloseItsOwnContext) {
  WatchedSocket socket;
  std::atomic<bool> closed{false};
  socket.hook_ = [&] {
    socket.Close();
    closed = true;
  };
  socket.OpenAndArm();
  PeerSocket peer = UdpPeer();
  ASSERT_TRUE(UdpSendTo(peer, socket.GetLocalPortNumber(), "d"));
  ASSERT_TRUE(PollUntil([&] { return closed.load(); }, std::chrono::seconds(5)))
      << "the dispatch waited for itself";

  // The event thread carries on.
  ReadCounter counter;
  WatchedSocket other(counter.task());
  other.OpenAndArm();
  ASSERT_TRUE(UdpSendTo(peer, other.GetLocalPortNumber(), "d"));
  EXPECT_TRUE(PollUntil([&] { return counter.reads() == 1; }));
}

TEST_F(EventContextTest, EventOfAContextClosedMeanwhileIsDropped) {
  // While the event thread is held in one dispatch, two other sockets become ready, so
  // that one wait returns both. Whichever is dispatched first closes the other: the
  // other's event, already taken from the back end, must be dropped.
  WatchedSocket blocker;
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  blocker.hook_ = [&] {
    entered = true;
    PollUntil([&] { return release.load(); });
  };
  WatchedSocket first;
  WatchedSocket second;
  std::atomic<int> closes{0};
  first.hook_ = [&] {
    second.Close();
    closes++;
  };
  second.hook_ = [&] {
    first.Close();
    closes++;
  };
  blocker.OpenAndArm();
  first.OpenAndArm();
  second.OpenAndArm();

  PeerSocket peer = UdpPeer();
  ASSERT_TRUE(UdpSendTo(peer, blocker.GetLocalPortNumber(), "d"));
  ASSERT_TRUE(PollUntil([&] { return entered.load(); }));
  ASSERT_TRUE(UdpSendTo(peer, first.GetLocalPortNumber(), "d"));
  ASSERT_TRUE(UdpSendTo(peer, second.GetLocalPortNumber(), "d"));
  release = true;

  ASSERT_TRUE(PollUntil([&] { return closes.load() >= 1; }));
  ASSERT_TRUE(EventThreadCaughtUp());
  EXPECT_EQ(first.calls_.load() + second.calls_.load(), 1);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_TRUE(first.GetSocketFD() == -1 || second.GetSocketFD() == -1);
}

}  // namespace
