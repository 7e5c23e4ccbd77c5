/*
 * Sets up and tears down the world each upper-link test runs in. SetUp starts the runtime, creates
 * the message center and the notifier, and installs the fixture's timings for every server
 * session. It then opens one bus capture per link kind, with the byte layouts its records are read
 * by. TearDown stops whichever cascade client or record-server link is current and polls until
 * both tables are empty and the record link's current handle is cleared. It then drains each
 * kind's captures through a marker record, so no record of one test arrives in the next. The
 * scaled timings and the ONLINE gap check serve the test bodies.
 */
#include "UpperLinkFixture.h"

#include "Mervane/Core/QXCascadeClientSession.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXRecordServerSession.h"
#include "Mervane/Core/TLXCascadeClientInterface.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TestRuntime.h"

using namespace upperlink;

namespace {

// Maps each cascade-client event to its record size and the offsets of its text fields. Event 0 is
// the 8-byte link-lost record, and event 1 is the 96-byte logged-in record with one text at
// kLoginTextOffset.
std::map<uint16_t, RecordLayout> cascadeLayouts() {
  return {{0, {8}},
          {1, {96, {kLoginTextOffset}}},
          {12, {40, {kDataTextOffset, kBodyTextOffset}}},
          {20, {40, {kDataTextOffset, kBodyTextOffset}}},
          {21, {40, {kDataTextOffset, kBodyTextOffset}}},
          {19, {24}},
          {14, {28}},
          {15, {28}}};
}

// The record-server link's layouts differ from the cascade ones. Its logged-in record is 16 bytes
// with no text, event 20 is 48 bytes with one text at kOptionDataOffset, and event 13 is a plain
// 32-byte record.
std::map<uint16_t, RecordLayout> recordLayouts() {
  return {{0, {8}},
          {1, {16}},
          {12, {40, {kDataTextOffset, kBodyTextOffset}}},
          {20, {48, {kOptionDataOffset}}},
          {21, {40, {kDataTextOffset, kBodyTextOffset}}},
          {13, {32}}};
}

// The marker is posted on the same kind as the capture, and the wait succeeds once that capture
// has seen one record of kDrainEvent.
void drain(BusCapture& capture, uint16_t kind) {
  auto* marker = new TLXEventRecord{kind, kDrainEvent};
  TLXMessageCenter::instance()->post(marker);
  EXPECT_TRUE(capture.waitForCount(kDrainEvent, 1));
}

}  // namespace

// Each value sits well below the slow test's real figures. For example, the first attempt comes at
// 200 ms rather than 2000, the runs every 20 ms rather than 200, and the close delay is 500 ms
// rather than 5000.
QXLinkTimings UpperLinkFixture::scaledTimings() {
  QXLinkTimings timings;
  timings.firstAttemptMs = 200;
  timings.connectWaitMs = 500;
  timings.onlineMs = 200;
  timings.runMs = 20;
  timings.closeDelayMs = 500;
  timings.sessionTimeoutMs = 3000;
  return timings;
}

// Gaps are chained: the first is taken from the LOGIN and each later one from the ONLINE before
// it. With the scaled timings (onlineMs 200, runMs 20, jitter 50), each gap must be above 150 ms
// and at most 200 + 20 + 150 = 370 ms.
void UpperLinkFixture::expectOnlineGaps(
    Clock::time_point login, const std::vector<SimUpperServer::Received>& onlines) const {
  auto previous = login;
  for (const auto& online : onlines) {
    const int64_t gap = msBetween(previous, online.at);
    EXPECT_GT(gap, timings_.onlineMs - kReadJitterMs) << "ONLINE too early";
    EXPECT_LE(gap, timings_.onlineMs + timings_.runMs + 3 * kReadJitterMs) << "ONLINE too late";
    previous = online.at;
  }
}

// The timings are installed before any link exists, so every session of the test reads them. A
// test may still replace them with setTimings before it creates its link.
void UpperLinkFixture::SetUp() {
  StartTestRuntime();
  TLXMessageCenter::create();
  QXMsgNotify::create();
  QXServerSession::setTimings(timings_);
  cascade_ = std::make_unique<BusCapture>(QXServerLink::kCascadeClientKind, cascadeLayouts());
  record_ = std::make_unique<BusCapture>(QXServerLink::kRecordServerKind, recordLayouts());
}

// A cascade client is stopped through its public entry, and the record-server link by killing it
// in its table. Both ends happen asynchronously, which is why the poll below follows.
void UpperLinkFixture::TearDown() {
  if (uint32_t handle = QXCascadeClientSession::currentHandle(); handle != 0) {
    tlx_stopCascadeClient(handle);
  }
  if (uint32_t handle = QXRecordServerSession::currentHandle(); handle != 0) {
    QXServerSession::killByHandle(QXRecordServerSession::table(), handle);
  }
  // The record link's current handle is checked too, since a later create relies on it being 0
  // when no link exists.
  EXPECT_TRUE(PollUntil([] {
    return QXCascadeClientSession::table()->GetCount() == 0 &&
           QXRecordServerSession::table()->GetCount() == 0 &&
           QXRecordServerSession::currentHandle() == 0;
  }));
  drain(*cascade_, QXServerLink::kCascadeClientKind);
  drain(*record_, QXServerLink::kRecordServerKind);
}

// The state is looked up by handle in the link's own table. The tests expect 2 while a hanging
// connect is pending and 0 once the link has closed.
int UpperLinkFixture::cascadeState(uint32_t handle) {
  return QXServerSession::stateByHandle(QXCascadeClientSession::table(), handle);
}

int UpperLinkFixture::recordState(uint32_t handle) {
  return QXServerSession::stateByHandle(QXRecordServerSession::table(), handle);
}
