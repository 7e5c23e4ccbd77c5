// The heartbeat task's trigger states, with a scripted file check in place of the file.
#include "Mervane/Core/QXMervaneMgrSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/TLXHandleTable.h"

namespace {

using namespace std::chrono_literals;

// What the file check answers on each call; past the end, the last answer.
std::vector<bool> gScript;
std::atomic<size_t> gCalls{0};

bool scriptedCheck(const char*) {
  const size_t call = gCalls.fetch_add(1);
  return gScript[call < gScript.size() ? call : gScript.size() - 1];
}

template <class Predicate>
bool eventually(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs a session over `script` until every answer was used; returns the events posted.
std::vector<uint16_t> runScript(std::vector<bool> script) {
  gScript = std::move(script);
  gCalls = 0;
  BusCapture capture(12, 4);
  QXMervaneMgrSession* session = QXMervaneMgrSession::create(9, "trigger", &scriptedCheck);
  EXPECT_NE(session, nullptr);
  if (session == nullptr) return {};
  TLXHandleTable* table = TLXHandleTable::instance();
  const uint32_t handle = table->add(TLXHandleTable::kHeartbeat, session);
  session->setHandle(handle);
  session->Signal(TaskEvent::Idle);

  EXPECT_TRUE(eventually([&] { return gCalls.load() > gScript.size(); }));
  session->Signal(TaskEvent::Kill);
  // The session leaves the table when it is deleted.
  EXPECT_TRUE(eventually([&] { return table->find(handle, TLXHandleTable::kHeartbeat) == nullptr; }));

  std::vector<uint16_t> events;
  while (auto record = capture.next(200ms)) {
    EXPECT_EQ(record->u16(0), 12);
    events.push_back(record->u16(2));
  }
  return events;
}

TEST(QXMervaneMgrSession, TriggerStatesGiveStartAndStopRecords) {
  struct Case {
    const char* name;
    std::vector<bool> script;
    std::vector<uint16_t> events;
  };
  const Case cases[] = {
      {"never there", {false}, {}},
      {"there from the start", {true}, {20}},
      {"appears and goes", {false, false, true, true, false, false}, {20, 21}},
      {"twice", {false, true, false, true, true, false}, {20, 21, 20, 21}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runScript(c.script), c.events) << c.name;
  }
}

TEST(QXMervaneMgrSession, RefusesAPathThatWouldBeCut) {
  const std::string path(QXMervaneMgrSession::kPathSize, 'p');
  EXPECT_EQ(QXMervaneMgrSession::create(9, path.c_str(), &scriptedCheck), nullptr);
}

}  // namespace
