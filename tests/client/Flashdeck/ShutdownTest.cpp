// The update tool's shutdown wait: after the task threads stop, it waits until the bus has
// delivered what was posted and the event thread has finished its dispatch, bounded.
#include <sys/eventfd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXSystemInterface.h"
#include "runtime/EventContext.h"
#include "runtime/Socket.h"
#include "runtime/TestRuntime.h"

namespace {

constexpr uint32_t kShortMs = 200;      // the bound when the wait is meant to run out
constexpr uint32_t kGenerousMs = 60000;  // the bound when it is meant to finish
constexpr uint16_t kKind = 7;

// Blocks whoever calls run() until released; tells when it entered and when it left.
struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> left{false};

  void run() {
    entered.set_value();
    release.get_future().wait();
    left = true;
  }
};

// Once something has entered `gate`: the shutdown wait runs out while the gate holds it,
// and finishes once the gate is opened from another thread.
void ExpectShutdownWaitsFor(Gate& gate) {
  gate.entered.get_future().wait();
  EXPECT_EQ(tlx_waitForCoreThreads(kShortMs), -1);
  EXPECT_FALSE(gate.left);
  std::thread opener([&] { gate.release.set_value(); });
  EXPECT_EQ(tlx_waitForCoreThreads(kGenerousMs), 0);
  EXPECT_TRUE(gate.left);
  opener.join();
}

class ShutdownTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    StartTestRuntime(2);
    TLXMessageCenter::create();
  }
};

// A readable eventfd whose dispatch runs the gate on the event thread.
class GatedContext final : public EventContext {
 public:
  explicit GatedContext(Gate* gate)
      : EventContext(eventfd(1, EFD_CLOEXEC | EFD_NONBLOCK), Socket::GetEventThread()),
        gate_(gate) {}
  void ProcessEvent(uint32_t) override { gate_->run(); }

 private:
  Gate* gate_;
};

TEST_F(ShutdownTest, QuietCoreIsWaitedForAtOnce) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tlx_waitForCoreThreads(kGenerousMs), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(ShutdownTest, WaitsForTheRecordBeingDelivered) {
  Gate gate;
  uint32_t handle = 0;
  ASSERT_EQ(tlx_registerMsgHandler(
                kKind, [](void* context, TLXEventRecord*) { static_cast<Gate*>(context)->run(); },
                &gate, &handle),
            0);
  tlx_postMessage(new TLXEventRecord{kKind, 1}, &tlxDeleteRecord<TLXEventRecord>);
  ExpectShutdownWaitsFor(gate);
  tlx_unregisterMsgHandler(&handle);
}

TEST_F(ShutdownTest, WaitsForTheEventDispatchInProgress) {
  Gate gate;
  GatedContext context(&gate);
  context.ArmEvent(kEventRead);
  ExpectShutdownWaitsFor(gate);
  context.Close();
}

}  // namespace
