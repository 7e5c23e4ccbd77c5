/*
 * Checks how the notifier turns parsed requests into fixed-layout records posted on the message
 * bus. Each test opens a BusCapture for one kind and record size, calls a notify function, and
 * reads fields back by byte offset or by offsetof on the record structs. Text fields held by
 * pointer are followed through the offsets given to the capture, which reports where each text
 * lies and whether it was there. Further tests cover the record allocators, a record posted by
 * hand with freeRecord as its release function, and create and destroy managing a single instance.
 */
#include "Mervane/Core/QXMsgNotify.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Mervane/Core/BusCapture.h"
#include "Mervane/Core/TLXRequest.h"
#if MERVANE_TALK_BUILD
#include "runtime/TestRuntime.h"
#endif

// The records derive from the bus head, so their offsets are "conditionally supported";
// g++ gives them as laid out.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace {

// Parses `text` into a request; the text must outlive the request's use.
class ParsedRequest {
 public:
  // text_ is declared first, so it is built before request_; the request is pointed at its buffer
  // only in the body, and that buffer must stay put while the request is used.
  explicit ParsedRequest(std::string text) : text_(std::move(text)), request_(nullptr) {
    request_.reset();
    request_.setFullRequest(StrPtrLen(text_.data(), static_cast<uint32_t>(text_.size())));
    EXPECT_EQ(request_.parse(), 0) << text_;
  }
  const TLXRequest& get() const { return request_; }

 private:
  std::string text_;
  TLXRequest request_;
};

class QXMsgNotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if MERVANE_TALK_BUILD
    StartTestRuntime();  // the talk bus delivers on the task threads
#endif
    // Called in every test; the lifecycle test shows that a second call keeps the first instance.
    QXMsgNotify::create();
  }
  QXMsgNotify* notify() { return QXMsgNotify::instance(); }
};

// Every byte of the source differs, so a field written at the wrong offset or in the wrong byte
// order would not match.
constexpr uint32_t kSource = 0xA1B2C3D4;

// Where the builds number events differently.
constexpr uint16_t kTaskEvent = MERVANE_TALK_BUILD ? 28 : 27;
constexpr uint16_t kOptionEvent = MERVANE_TALK_BUILD ? 11 : 13;
// The events of notifyDataOption that carry the mission number in place of the id.
constexpr uint16_t kOptionRunEvent = MERVANE_TALK_BUILD ? 18 : 20;
constexpr uint16_t kOptionEndEvent = MERVANE_TALK_BUILD ? 19 : 21;
// A kind with a handler list in both builds (the cascade client's).
constexpr uint16_t kMissionKind = 6;

// The head that the power, volume, name and terminal records share.
void expectSessionHead(const CapturedRecord& r, uint16_t kind, uint16_t event,
                       const char* cseq, uint32_t id, uint32_t typeCode) {
  // Layout shared by these records: kind u16 at 0, event u16 at 2, source u32 at 4, CSeq text at
  // 8, id at 16 and type code at 20.
  EXPECT_EQ(r.u16(0), kind);
  EXPECT_EQ(r.u16(2), event);
  EXPECT_EQ(r.u32(4), kSource);
  EXPECT_EQ(r.text(8), cseq);
  EXPECT_EQ(r.u32(16), id);
  EXPECT_EQ(r.u32(20), typeCode);
}

TEST_F(QXMsgNotifyTest, VolumeAndPowerRecordsCarryTheRequestFields) {
  ParsedRequest request("SET TLX/1.0\r\nCSeq: 77\r\nId: 5\r\nType: MIC\r\nVolume: 40\r\n"
                        "Power: 1\r\n\r\n");
  // Captures kind 1 records of 28 bytes; the value sits as a u16 at 24.
  BusCapture capture(1, 28);
  notify()->notifyVolume(1, 14, kSource, request.get());
  notify()->notifyPower(1, 15, kSource, request.get());

  auto volume = capture.next();
  ASSERT_TRUE(volume);
  expectSessionHead(*volume, 1, 14, "77", 5, 3);
  // Volume carries the Volume header, 40, and type MIC is expected as code 3.
  EXPECT_EQ(volume->u16(24), 40);

  auto power = capture.next();
  ASSERT_TRUE(power);
  expectSessionHead(*power, 1, 15, "77", 5, 3);
  // Power reads the same request and carries the Power header, 1.
  EXPECT_EQ(power->u16(24), 1);
}

TEST_F(QXMsgNotifyTest, CSeqIsCutToSevenDigits) {
  ParsedRequest request("KEEP TLX/1.0\r\nCSeq: 123456789\r\nId: 9\r\n\r\n");
  BusCapture capture(6, 24);
  // A nine-digit CSeq keeps its first seven digits, leaving room for the zero before the id at 16.
  notify()->notifyTerminal(6, kSource, request.get());
  auto r = capture.next();
  ASSERT_TRUE(r);
  // No Type header: the code of an empty name.
  expectSessionHead(*r, 6, 19, "1234567", 9, 18);
}

TEST_F(QXMsgNotifyTest, NameIsCutTo128Characters) {
  const std::string longName(200, 'n');
  ParsedRequest request("KEEP TLX/1.0\r\nCSeq: 3\r\nId: 2\r\nType: IP\r\nName: " + longName +
                        "\r\n\r\n");
  // Name starts at 24 and is cut to 128 characters.
  BusCapture capture(1, 156);
  notify()->notifyName(1, kSource, request.get());
  auto r = capture.next();
  ASSERT_TRUE(r);
  expectSessionHead(*r, 1, 18, "3", 2, 2);
  EXPECT_EQ(r->text(24), std::string(128, 'n'));
}

TEST_F(QXMsgNotifyTest, DisconnectCarriesOnlyTheSource) {
  BusCapture capture(9, 80);
  // With no request, every byte after the source stays zero.
  notify()->notifyDisconnect(9, kSource);
  auto r = capture.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u16(0), 9);
  EXPECT_EQ(r->u16(2), 0);
  EXPECT_EQ(r->u32(4), kSource);
  for (size_t i = 8; i < 80; i++) EXPECT_EQ(r->bytes[i], 0) << "byte " << i;
}

TEST_F(QXMsgNotifyTest, TaskEventReturnsTheTaskRecord) {
  BusCapture capture(8, sizeof(QXTaskEventRecord));
  int taskRecord = 0;
  // The record carries the pointer it was given, unchanged.
  notify()->notifyTaskEvent(&taskRecord);
  auto r = capture.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u16(0), 8);
  EXPECT_EQ(r->u16(2), kTaskEvent);
  EXPECT_EQ(r->at<void*>(offsetof(QXTaskEventRecord, task)), &taskRecord);
}

TEST_F(QXMsgNotifyTest, OptionRecordHandsTheConsumerACopy) {
  // With ownsTexts the capture takes over the option text the record points to, so the record must
  // hand over its own copy.
  BusCapture capture(9, sizeof(QXOptionRecord), {offsetof(QXOptionRecord, option)},
                     /*ownsTexts=*/true);
  ParsedRequest with("DELETE TLX/1.0\r\nCSeq: 41\r\nOption: rec-7\r\n\r\n");
  ParsedRequest without("DELETE TLX/1.0\r\nCSeq: 42\r\n\r\n");
  notify()->notifyOption(9, with.get());
  notify()->notifyOption(9, without.get());

  auto first = capture.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->u16(0), 9);
  EXPECT_EQ(first->u16(2), kOptionEvent);
  EXPECT_EQ(first->text(offsetof(QXOptionRecord, cseq)), "41");
  EXPECT_EQ(first->u32(offsetof(QXOptionRecord, hasOption)), 1u);
  ASSERT_TRUE(first->texts[0].present);
  EXPECT_EQ(first->texts[0].text, "rec-7");

  auto second = capture.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text(offsetof(QXOptionRecord, cseq)), "42");
  // Without an Option header, hasOption is 0 and no option text is attached.
  EXPECT_EQ(second->u32(offsetof(QXOptionRecord, hasOption)), 0u);
  EXPECT_FALSE(second->texts[0].present);
}

// Offsets of the two text pointers in a data record, for the capture to follow.
const std::vector<size_t> kDataPointers = {offsetof(QXDataRecord, data),
                                           offsetof(QXDataRecord, body)};

TEST_F(QXMsgNotifyTest, DataBodyTextsFollowTheRecordInOneBlock) {
  ParsedRequest request("SET TLX/1.0\r\nCSeq: 8\r\nId: 31\r\nData: abc\r\n\r\n");
  BusCapture capture(1, sizeof(QXDataRecord), kDataPointers);
  const StrPtrLen body("hello");
  notify()->notifyDataBody(1, 12, kSource, request.get(), &body);
  notify()->notifyDataBody(1, 10, kSource, request.get(), nullptr);

  auto r = capture.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u16(0), 1);
  EXPECT_EQ(r->u16(2), 12);
  EXPECT_EQ(r->u32(offsetof(QXDataRecord, source)), kSource);
  EXPECT_EQ(r->text(offsetof(QXDataRecord, cseq)), "8");
  EXPECT_EQ(r->u32(offsetof(QXDataRecord, bodyLength)), 5u);
  EXPECT_EQ(r->u32(offsetof(QXDataRecord, id)), 31u);
  // "abc" and its zero, then "hello" right after it.
  const auto head = static_cast<std::ptrdiff_t>(sizeof(QXDataRecord));
  // The data text starts right after the record, and the body follows 4 bytes on: "abc" is 3 bytes
  // plus its zero.
  EXPECT_EQ(r->texts[0].offset, head);
  EXPECT_EQ(r->texts[0].text, "abc");
  EXPECT_EQ(r->texts[1].offset, head + 4);
  EXPECT_EQ(r->texts[1].text, "hello");

  auto noBody = capture.next();
  ASSERT_TRUE(noBody);
  EXPECT_EQ(noBody->u16(2), 10);
  EXPECT_EQ(noBody->u32(offsetof(QXDataRecord, bodyLength)), 0u);
  // A null body still gets an empty text, with length 0.
  ASSERT_TRUE(noBody->texts[1].present);
  EXPECT_EQ(noBody->texts[1].text, "");
}

TEST_F(QXMsgNotifyTest, MissionRecordsCarryTheMissionNumber) {
  ParsedRequest request("RUN TLX/1.0\r\nCSeq: 5\r\nId: 4\r\nMission: 66\r\nData: zone1\r\n\r\n");
  BusCapture capture(kMissionKind, sizeof(QXDataRecord), kDataPointers);
  // A flag of 1 gives event 20 and a flag of 0 gives event 21.
  notify()->notifyMission(kMissionKind, kSource, request.get(), 1);
  notify()->notifyMission(kMissionKind, kSource, request.get(), 0);

  for (uint16_t event : {20, 21}) {
    auto r = capture.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u16(0), kMissionKind);
    EXPECT_EQ(r->u16(2), event);
    EXPECT_EQ(r->u32(offsetof(QXDataRecord, source)), kSource);
    EXPECT_EQ(r->text(offsetof(QXDataRecord, cseq)), "5");
    EXPECT_EQ(r->u32(offsetof(QXDataRecord, bodyLength)), 0u);
    // The id field holds the Mission header, 66, not Id 4.
    EXPECT_EQ(r->u32(offsetof(QXDataRecord, id)), 66u);
    EXPECT_EQ(r->texts[0].text, "zone1");
    EXPECT_EQ(r->texts[1].text, "");
  }
}

TEST_F(QXMsgNotifyTest, DataOptionTakesTheMissionForRunAndEndOnly) {
  ParsedRequest request(
      "RUN TLX/1.0\r\nCSeq: 12\r\nId: 4\r\nMission: 66\r\nData: d\r\nOption: opt\r\n\r\n");
  BusCapture capture(0, sizeof(QXDataOptionRecord),
                     {offsetof(QXDataOptionRecord, data), offsetof(QXDataOptionRecord, option)});
  struct Case {
    uint16_t event;
    uint32_t id;
  };
  // Only the run and end events of this build take the Mission number. The last case uses the run
  // event number of the other build, and here it keeps Id 4.
  const Case cases[] = {{12, 4}, {kOptionRunEvent, 66}, {kOptionEndEvent, 66}, {23, 4},
                        {MERVANE_TALK_BUILD ? uint16_t{20} : uint16_t{18}, 4}};
  // Terminal 700 and type code 9 go straight into the record.
  for (const Case& c : cases) notify()->notifyDataOption(0, c.event, 700, 9, request.get());

  for (const Case& c : cases) {
    auto r = capture.next();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->u16(0), 0);
    EXPECT_EQ(r->u16(2), c.event);
    EXPECT_EQ(r->u32(offsetof(QXDataOptionRecord, typeCode)), 9u);
    EXPECT_EQ(r->u32(offsetof(QXDataOptionRecord, terminalId)), 700u);
    EXPECT_EQ(r->text(offsetof(QXDataOptionRecord, cseq)), "12");
    EXPECT_EQ(r->u32(offsetof(QXDataOptionRecord, id)), c.id) << "event " << c.event;
    EXPECT_EQ(r->u32(offsetof(QXDataOptionRecord, hasOption)), 1u);
    EXPECT_EQ(r->texts[0].offset, static_cast<std::ptrdiff_t>(sizeof(QXDataOptionRecord)));
    EXPECT_EQ(r->texts[0].text, "d");
    // The option text follows "d" and its zero, two bytes on.
    EXPECT_EQ(r->texts[1].offset, r->texts[0].offset + 2);
    EXPECT_EQ(r->texts[1].text, "opt");
  }
}

TEST_F(QXMsgNotifyTest, MissingFieldsPostZerosAndEmptyTexts) {
  ParsedRequest request("SET TLX/1.0\r\n\r\n");
  BusCapture capture(0, sizeof(QXDataOptionRecord),
                     {offsetof(QXDataOptionRecord, data), offsetof(QXDataOptionRecord, option)});
  notify()->notifyDataOption(0, 12, 1, 2, request.get());
  auto r = capture.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text(offsetof(QXDataOptionRecord, cseq)), "");
  EXPECT_EQ(r->u32(offsetof(QXDataOptionRecord, id)), 0u);
  EXPECT_EQ(r->u32(offsetof(QXDataOptionRecord, hasOption)), 0u);
  EXPECT_EQ(r->texts[0].text, "");
  EXPECT_EQ(r->texts[1].text, "");
}

// The allocators leave room for each text and its zero; ASan catches a text that does not fit.
TEST_F(QXMsgNotifyTest, AllocatorsGiveZeroedRoomForEveryText) {
  // Text lengths 2, 0 and 4 give 3, 1 and 5 bytes, each with room for its zero, laid out one after
  // another right after the record.
  QXTripleTextRecord* triple = QXMsgNotify::allocTripleTextRecord(2, 0, 4);
  EXPECT_EQ(triple->kind, 0);
  EXPECT_EQ(triple->value, 0u);
  EXPECT_EQ(triple->first, reinterpret_cast<char*>(triple + 1));
  EXPECT_EQ(triple->second, triple->first + 3);
  EXPECT_EQ(triple->third, triple->second + 1);
  EXPECT_STREQ(triple->third, "");
  // These writes fill first and third to their last byte, zero included.
  std::memcpy(triple->first, "ab", 3);
  std::memcpy(triple->third, "wxyz", 5);
  QXMsgNotify::freeRecord(triple);

  // A length of 10 leaves 11 bytes, all of which the write below fills.
  QXTextRecord* text = QXMsgNotify::allocTextRecord(10);
  EXPECT_EQ(text->text, reinterpret_cast<char*>(text + 1));
  for (uint8_t field : text->fields) EXPECT_EQ(field, 0);
  std::memcpy(text->text, "0123456789", 11);
  QXMsgNotify::freeRecord(text);
}

TEST_F(QXMsgNotifyTest, AllocatedRecordIsPostedAndFreedByTheBus) {
  BusCapture capture(kMissionKind, sizeof(QXDataRecord), kDataPointers);
  // Room for 4 and 2 characters plus their zeros, exactly what "main" and "{}" need.
  QXDataRecord* record = QXMsgNotify::allocDataRecord(4, 2);
  record->kind = kMissionKind;
  record->event = 24;
  std::memcpy(record->data, "main", 5);
  std::memcpy(record->body, "{}", 3);
  // freeRecord is given as the release function, so the bus frees the record once it is delivered.
  tlx_postMessage(record, &QXMsgNotify::freeRecord);
  auto r = capture.next();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->u16(2), 24);
  EXPECT_EQ(r->texts[0].text, "main");
  EXPECT_EQ(r->texts[1].text, "{}");
}

TEST(QXMsgNotifyLifecycle, CreateOnceDestroyClears) {
  QXMsgNotify::create();
  QXMsgNotify* first = QXMsgNotify::instance();
  ASSERT_NE(first, nullptr);
  QXMsgNotify::create();
  EXPECT_EQ(QXMsgNotify::instance(), first);
  QXMsgNotify::destroy();
  EXPECT_EQ(QXMsgNotify::instance(), nullptr);
  // A second destroy with no instance leaves it null.
  QXMsgNotify::destroy();
  EXPECT_EQ(QXMsgNotify::instance(), nullptr);
}

}  // namespace
