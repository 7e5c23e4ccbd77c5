// The talk build's record-server link against the simulated upper server over loopback: the
// login record once the server answers, the older event numbers of what the server sends
// down (SET with Data 10, RUN 18 with terminal 0 and the "--" type code 10, END 19, DELETE
// 11), and the link-lost record when the server closes. Records are read by offset.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "BusCapture.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/QXRecordServerSession.h"
#include "Mervane/Core/QXServerLinkTable.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "Mervane/Core/TLXRecordInterface.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxWriter.h"
#include "support/SimUpperServer.h"

namespace {

// Every captured record must carry this kind in its first two bytes. `next()` checks that field
// before it hands the record on.
constexpr uint16_t kKind = 9;
// TearDown posts this record after every other post. It uses an event number that no layout lists,
// so it cannot be mistaken for a record of the link.
constexpr uint16_t kDrainEvent = 999;
// Offsets of the kind-9 records.
constexpr size_t kLink = 4;
// The server's CSeq header is copied as text from this offset in the SET, END and DELETE records.
// For example, the SET sent with "CSeq: 31" reads back "31" here.
constexpr size_t kServerCSeq = 8;
constexpr size_t kDataId = 20;  // the Id, or the mission number of END
// The two text fields listed in the layouts of events 10 and 19: `texts[0]` holds the Data header
// and `texts[1]` holds the body, which is empty for END.
constexpr size_t kDataText = 24;
constexpr size_t kBodyText = 32;
// RUN records use their own offsets: type and terminal sit at 4 and 8, where the other events keep
// the link handle and the CSeq.
constexpr size_t kRunType = 4;
constexpr size_t kRunTerminal = 8;
// The text fields of the event 18 layout: the Data header first, then the Option header.
constexpr size_t kRunData = 32;
constexpr size_t kRunOption = 40;
// The DELETE record's flag field. It reads 0 when the server sends DELETE with a CSeq header
// alone.
constexpr size_t kOptionPresent = 16;

// The session clock reads this value through `fakeClock`. Nothing here advances it, so time-driven
// steps of the link see a clock that stands still.
std::atomic<int64_t> gNow{1'000'000};
int64_t fakeClock() { return gNow.load(); }

class TalkRecordServerTest : public ::testing::Test {
 protected:
  // The runtime, message center and notifier are made before any record is captured. The short
  // timings are in place before the test creates the record server.
  void SetUp() override {
    StartTestRuntime();
    TLXMessageCenter::create();
    QXMsgNotify::create();
    QXLinkTimings timings;
    timings.firstAttemptMs = 50;
    timings.runMs = 20;
    timings.clock = &fakeClock;
    QXServerSession::setTimings(timings);
    // Each entry maps an event to the record's size and the offsets of its text fields. For
    // example, event 10 is 40 bytes with texts at 24 and 32, and DELETE (11) is 24 bytes with no
    // texts.
    records_ = std::make_unique<BusCapture>(
        kKind, std::map<uint16_t, RecordLayout>{{0, {8}},
                                                {1, {16}},
                                                {10, {40, {kDataText, kBodyText}}},
                                                {18, {48, {kRunData, kRunOption}}},
                                                {19, {40, {kDataText, kBodyText}}},
                                                {11, {24}}});
  }

  void TearDown() override {
    // A session left behind, for example by an ASSERT that stopped the test early, is killed so
    // the table can empty.
    if (const uint32_t handle = QXRecordServerSession::currentHandle(); handle != 0) {
      QXServerSession::killByHandle(QXRecordServerSession::table(), handle);
    }
    EXPECT_TRUE(PollUntil([] { return QXRecordServerSession::table()->GetCount() == 0; }));
    // Every record posted so far is delivered before the capture goes.
    TLXMessageCenter::instance()->post(new TLXEventRecord{kKind, kDrainEvent});
    EXPECT_TRUE(records_->waitForCount(kDrainEvent, 1));
    // Default timings are restored so that the fake clock and the short attempt times do not reach
    // later tests.
    QXServerSession::setTimings(QXLinkTimings{});
  }

  // The next record, which must be of `event`.
  CapturedRecord next(uint16_t event) {
    auto record = records_->next();
    // When no record arrives, the failure is already recorded. A zeroed 64-byte record with two
    // empty texts is returned so callers can still read their offsets and both texts without going
    // out of range.
    if (!record) {
      ADD_FAILURE() << "no record of event " << event;
      CapturedRecord none;
      none.bytes.assign(64, 0);
      none.texts.resize(2);
      return none;
    }
    EXPECT_EQ(record->u16(0), kKind);
    EXPECT_EQ(record->u16(2), event);
    return *record;
  }

  // Held by pointer so that it is built only after the runtime and message center exist in SetUp.
  std::unique_ptr<BusCapture> records_;
};

TEST_F(TalkRecordServerTest, RecordsOfTheLinkCarryTheOlderEventNumbers) {
  SimUpperServer server;
  // The third and fourth arguments are passed as the host would pass them, and the call returns 0
  // once the session exists. After that, `currentHandle()` names the session that the table holds.
  ASSERT_EQ(tlx_createRecordServer("127.0.0.1", server.port(), 7, "recorder"), 0);
  const uint32_t handle = QXRecordServerSession::currentHandle();
  ASSERT_NE(handle, 0u);
  // The login record (event 1) is taken only after the server has seen LOGIN, and its link field
  // is the session's handle.
  ASSERT_TRUE(server.waitFor("LOGIN", 1));
  const CapturedRecord login = next(1);
  EXPECT_EQ(login.u32(kLink), handle);
  // Commands are sent only once the link reports online.
  EXPECT_TRUE(PollUntil([&] {
    return QXServerSession::stateByHandle(QXRecordServerSession::table(), handle) ==
           QXServerLink::kOnline;
  }));

  ASSERT_TRUE(server.send(SimTlxWriter::request("SET")
                              .header("CSeq", "31")
                              .header("Data", "Rec")
                              .header("Id", "4")
                              .body("abc")
                              .text()));
  const CapturedRecord set = next(10);
  EXPECT_EQ(set.u32(kLink), handle);
  EXPECT_EQ(set.text(kServerCSeq), "31");
  // The Id header lands as a number at offset 20, next to the CSeq text.
  EXPECT_EQ(set.u32(kDataId), 4u);
  ASSERT_EQ(set.texts.size(), 2u);
  EXPECT_EQ(set.texts[0].text, "Rec");
  EXPECT_EQ(set.texts[1].text, "abc");

  ASSERT_TRUE(server.send(SimTlxWriter::request("RUN")
                              .header("CSeq", "32")
                              .header("Data", "Go")
                              .header("Option", "now")
                              .text()));
  const CapturedRecord run = next(18);
  // This RUN sends no terminal header, so the terminal field reads 0.
  EXPECT_EQ(run.u32(kRunType), 10u);
  EXPECT_EQ(run.u32(kRunTerminal), 0u);
  ASSERT_EQ(run.texts.size(), 2u);
  EXPECT_EQ(run.texts[0].text, "Go");
  EXPECT_EQ(run.texts[1].text, "now");

  ASSERT_TRUE(server.send(SimTlxWriter::request("END")
                              .header("CSeq", "33")
                              .header("Data", "Rec")
                              .header("Mission", "5")
                              .text()));
  const CapturedRecord end = next(19);
  EXPECT_EQ(end.u32(kLink), handle);
  EXPECT_EQ(end.text(kServerCSeq), "33");
  // END's Mission header fills the field that SET's Id uses. END sends no body, so the second text
  // is empty.
  EXPECT_EQ(end.u32(kDataId), 5u);
  ASSERT_EQ(end.texts.size(), 2u);
  EXPECT_EQ(end.texts[0].text, "Rec");
  EXPECT_EQ(end.texts[1].text, "");

  ASSERT_TRUE(server.send(SimTlxWriter::request("DELETE").header("CSeq", "34").text()));
  const CapturedRecord remove = next(11);
  EXPECT_EQ(remove.text(kServerCSeq), "34");
  // DELETE sent with a CSeq header alone gives the short record of event 11 with its flag cleared.
  EXPECT_EQ(remove.u32(kOptionPresent), 0u);

  // The server goes away: the link reports the loss and ends itself.
  server.closeConnections();
  const CapturedRecord lost = next(0);
  EXPECT_EQ(lost.u32(kLink), handle);
  // The session removes itself from the table without TearDown's kill.
  EXPECT_TRUE(PollUntil([] { return QXRecordServerSession::table()->GetCount() == 0; }));
}

}  // namespace
