// The fixture of the record-client tests: the runtime, the bus and the record builder, a
// test record service on 127.0.0.1 and an ephemeral port, the kind-7 records captured, and
// simulated recording clients. TearDown closes every client and waits until each session
// has posted its disconnect record and the record-client table is empty.
#ifndef MERVANE_TESTS_CORE_RECORDCLIENTFIXTURE_H_
#define MERVANE_TESTS_CORE_RECORDCLIENTFIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BusCapture.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXRecordClientTable.h"
#include "RecordServiceTestListener.h"
#include "SessionTestSupport.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxPeer.h"

// Offsets of the kind-7 records, read without the product's structs.
constexpr size_t kRecordLoginId = 4;
constexpr size_t kRecordCSeq = 8;
constexpr size_t kRecordBodyLength = 24;
// Events of SET and ONLINE; the talk build numbers them 10 and 27.
constexpr uint16_t kRecordSetEvent = MERVANE_TALK_BUILD ? 10 : 12;
constexpr uint16_t kRecordOnlineEvent = MERVANE_TALK_BUILD ? 27 : 26;

class RecordClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartTestRuntime();
    TLXMessageCenter::create();
    QXMsgNotify::create();
    records_ = std::make_unique<BusCapture>(
        7, std::map<uint16_t, RecordLayout>{
               {0, {16}}, {1, {16}}, {kRecordOnlineEvent, {16}}, {kRecordSetEvent, {40, {16, 32}}}});
    listener_ = std::make_unique<ListenerHandle<RecordServiceTestListener>>();
    ASSERT_EQ(listener_->openError(), 0);
  }

  void TearDown() override {
    for (auto& peer : peers_) peer->close();
    EXPECT_TRUE(records_->waitForCount(0, sessions_))
        << records_->count(0) << " of " << sessions_ << " disconnects";
    EXPECT_TRUE(PollUntil([] { return recordClientTable()->GetCount() == 0; }));
    listener_.reset();
  }

  uint16_t port() const { return listener_->port(); }
  BusCapture& records() { return *records_; }

  // A new recording client (counted as one session).
  SimTlxPeer& connect() {
    auto peer = SimTlxPeer::connectTo(port());
    EXPECT_NE(peer, nullptr);
    if (peer == nullptr) std::abort();
    ++sessions_;
    peers_.push_back(std::move(peer));
    return *peers_.back();
  }
  // Counts `n` further sessions that the test opens itself.
  void expectSessions(int n) { sessions_ += n; }

 private:
  std::unique_ptr<BusCapture> records_;
  std::unique_ptr<ListenerHandle<RecordServiceTestListener>> listener_;
  int sessions_ = 0;
  std::vector<std::unique_ptr<SimTlxPeer>> peers_;
};

#endif  // MERVANE_TESTS_CORE_RECORDCLIENTFIXTURE_H_
