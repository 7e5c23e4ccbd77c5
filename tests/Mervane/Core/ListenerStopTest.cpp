// The stop entries of the listeners (a terminal-control family's, and the talk build's
// record service) in every order of calls: before any start, twice, after the task runtime
// has stopped, and between two starts on one port. Every stop returns promptly, returns 0
// and leaves nothing listening. Each order runs in a child process of its own, since a
// stopped runtime is a fact of the whole process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>

#include "Mervane/Core/QXCapCtrListenerSocket.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/TLXFamilyCtrlInterface.h"
#include "Mervane/Core/TLXSystemInterface.h"
#if MERVANE_TALK_BUILD
#include "Mervane/Core/QXRecordServiceListener.h"
#endif
#include "runtime/TestRuntime.h"
#include "support/LoopbackPeer.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kTaskThreads = 2;
// A stop takes microseconds; it used to wait for ever for a task thread.
constexpr auto kPrompt = std::chrono::seconds(2);

// One listener's entries as a host calls them.
struct ListenerEntries {
  const char* name;
  int (*start)(uint16_t port);
  int (*stop)();
  QXCtrlFamily& (*family)();
};

constexpr ListenerEntries kCapture{"Capture", &tlx_startCapCtrlService, &tlx_stopCapCtrlService,
                                   &QXCapCtrListenerSocket::family};
#if MERVANE_TALK_BUILD
constexpr ListenerEntries kRecordService{"RecordService", &tlx_startRecordService,
                                         &tlx_stopRecordService, &QXRecordServiceListener::service};
const ListenerEntries kListeners[] = {kCapture, kRecordService};
#else
const ListenerEntries kListeners[] = {kCapture};
#endif

// Why an order of calls went wrong; empty when it held.
using Failure = std::string;

// Calls the stop on a thread of its own, so that a stop that hangs fails the order.
Failure stopPromptly(const ListenerEntries& listener) {
  auto result = std::make_shared<std::promise<int>>();
  std::future<int> returned = result->get_future();
  std::thread([stop = listener.stop, result] { result->set_value(stop()); }).detach();
  if (returned.wait_for(kPrompt) != std::future_status::ready) {
    return "the stop had not returned after 2 s";
  }
  const int code = returned.get();
  return code == 0 ? Failure() : "the stop returned " + std::to_string(code);
}

// Starts on `port` (0: any) and gives the port listened on, or 0.
uint16_t startOn(const ListenerEntries& listener, uint16_t port) {
  if (listener.start(port) != 0) return 0;
  return listener.family().listenerPort();
}

Failure stopBeforeStart(const ListenerEntries& listener) { return stopPromptly(listener); }

Failure stopTwice(const ListenerEntries& listener) {
  const uint16_t port = startOn(listener, 0);
  if (port == 0) return "the start failed";
  if (Failure failure = stopPromptly(listener); !failure.empty()) return "first: " + failure;
  if (Failure failure = stopPromptly(listener); !failure.empty()) return "second: " + failure;
  return TcpConnect(port).fd() == -1 ? Failure() : "the port still takes connections";
}

Failure stopAfterTheRuntimeStopped(const ListenerEntries& listener) {
  const uint16_t port = startOn(listener, 0);
  if (port == 0) return "the start failed";
  stopNetworkRuntime();
  if (Failure failure = stopPromptly(listener); !failure.empty()) return failure;
  return TcpConnect(port).fd() == -1 ? Failure() : "the port still takes connections";
}

Failure startStopStartOnOnePort(const ListenerEntries& listener) {
  const uint16_t port = startOn(listener, 0);
  if (port == 0) return "the first start failed";
  if (Failure failure = stopPromptly(listener); !failure.empty()) return "first: " + failure;
  if (startOn(listener, port) != port) return "the second start did not get the port";
  if (TcpConnect(port).fd() == -1) return "the second listener takes no connection";
  return stopPromptly(listener);
}

struct CallOrder {
  const char* name;
  Failure (*run)(const ListenerEntries& listener);
};

// Names in the test's parameter line.
void PrintTo(const ListenerEntries& listener, std::ostream* out) { *out << listener.name; }
void PrintTo(const CallOrder& order, std::ostream* out) { *out << order.name; }

const CallOrder kCallOrders[] = {
    {"StopBeforeStart", &stopBeforeStart},
    {"StopTwice", &stopTwice},
    {"StopAfterTheRuntimeStopped", &stopAfterTheRuntimeStopped},
    {"StartStopStartOnOnePort", &startStopStartOnOnePort},
};

// Runs `run` on `listener` in a child process with a task runtime of its own; the child
// ends with 0 when the order held, else with 1 and the failure on its error output.
void expectHeldInAChild(const ListenerEntries& listener,
                        Failure (*run)(const ListenerEntries& listener)) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartTestRuntime(kTaskThreads);
        listener.family().setBindAddress(kLoopback);
        const Failure failure = run(listener);
        std::fputs(failure.c_str(), stderr);
        _exit(failure.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class ListenerStopTest
    : public ::testing::TestWithParam<std::tuple<ListenerEntries, CallOrder>> {};

TEST_P(ListenerStopTest, StopReturnsPromptlyAndClosesTheListener) {
  const auto& [listener, order] = GetParam();
  expectHeldInAChild(listener, order.run);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ListenerStopTest,
    ::testing::Combine(::testing::ValuesIn(kListeners), ::testing::ValuesIn(kCallOrders)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

#if MERVANE_TALK_BUILD
// The core's shutdown closes the record service, so that no recording client connects to a
// process whose task threads are gone; the host's stop afterwards returns at once.
Failure exitSystemThenStop(const ListenerEntries& recordService) {
  const uint16_t port = startOn(recordService, 0);
  if (port == 0) return "the start failed";
  tlx_exitSystem();
  if (TcpConnect(port).fd() != -1) return "the port still takes connections after the shutdown";
  return stopPromptly(recordService);
}

TEST(TalkExitSystemTest, ClosesTheRecordService) {
  expectHeldInAChild(kRecordService, &exitSystemThenStop);
}
#endif

}  // namespace
