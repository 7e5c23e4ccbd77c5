// Reply classes and statuses of the test client, without sockets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "QXTestControl.h"

namespace {

// One row of the reply table. name is used both as the test-name suffix and by PrintTo, text is
// passed to classifyReply, and expectedClass is one of the constants below.
struct ReplyCase {
  const char* name;
  std::string text;
  int expectedClass;
};

// gtest finds this overload by argument-dependent lookup in the same namespace. Printing only the
// name keeps failure output readable instead of dumping the struct's bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ClassifyReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ClassifyReplyTest, SortsTheReplyIntoItsClass) {
  EXPECT_EQ(QXTestControl::classifyReply(GetParam().text.c_str()), GetParam().expectedClass);
}

// Short aliases keep each row of the Values table on one line.
constexpr int kId = QXTestControl::kIdAnswer;
constexpr int kEcho = QXTestControl::kLineEcho;
constexpr int kSuccess = QXTestControl::kSuccessAnswer;
constexpr int kFailure = QXTestControl::kFailureAnswer;
constexpr int kVoid = QXTestControl::kVoidAnswer;
constexpr int kControl = QXTestControl::kControlReply;
constexpr int kUnknown = QXTestControl::kUnrecognised;

// The table pins the edges of each form. "Id:" and "Success:" need a number after them, though
// "Success:" allows a blank first. An echo "12." needs text after the dot. A "TLX/1.0" status
// needs a reason phrase. The prefixes are case-sensitive. Length: "Success:1" is 9 characters, so
// 91 spaces make 100 (recognised) and 92 make 101 (unrecognised). FarTooLong is 12 + 138 = 150
// characters. Every name must be unique and a valid identifier, since the lambda makes it the test
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Forms, ClassifyReplyTest,
    ::testing::Values(
        ReplyCase{"Id", "Id:7\r\n", kId},
        ReplyCase{"IdWithoutLineEnd", "Id:7", kId},
        ReplyCase{"IdWithoutNumber", "Id:x\r\n", kUnknown},
        ReplyCase{"Echo", "12.play 1\r\n", kEcho},
        ReplyCase{"EchoOfEmptyLine", "12.\r\n", kUnknown},
        ReplyCase{"Success", "Success:12\r\n", kSuccess},
        ReplyCase{"SuccessWithBlank", "Success: 12\r\n", kSuccess},
        ReplyCase{"SuccessWithoutNumber", "Success:\r\n", kUnknown},
        ReplyCase{"Failure", "Failure:12\r\n", kFailure},
        ReplyCase{"Void", "Void:12\r\n", kVoid},
        ReplyCase{"ControlReply", "TLX/1.0 200 OK\r\nCSeq: 3\r\nID: 7\r\n\r\n", kControl},
        ReplyCase{"ControlErrorReply", "TLX/1.0 400 Error\r\nCSeq: 3\r\n\r\n", kControl},
        ReplyCase{"ControlReplyWithoutReason", "TLX/1.0 200\r\n", kUnknown},
        ReplyCase{"CaseMatters", "success:12\r\n", kUnknown},
        ReplyCase{"Empty", "", kUnknown},
        ReplyCase{"Text", "hello\r\n", kUnknown},
        ReplyCase{"LongestRecognised", "Success:1" + std::string(91, ' '), kSuccess},
        ReplyCase{"TooLong", "Success:1" + std::string(92, ' '), kUnknown},
        ReplyCase{"FarTooLong", "Success:12\r\n" + std::string(138, 'x'), kUnknown}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// A separate test, because a std::string in ReplyCase cannot carry a null pointer.
TEST(ClassifyReplyTest, NullTextIsUnrecognised) { EXPECT_EQ(QXTestControl::classifyReply(nullptr), kUnknown); }

// No requests were added, yet handleReply still returns a status. Every recognised form gives 200,
// including Failure and Void. A control reply gives its own status code, here 400.
TEST(HandleReplyTest, StatusFollowsTheReply) {
  QXSchedule schedule;
  QXTestControl control(schedule);
  EXPECT_EQ(control.handleReply("Success:12\r\n"), 200);
  EXPECT_EQ(control.handleReply("Failure:12\r\n"), 200);
  EXPECT_EQ(control.handleReply("Void:12\r\n"), 200);
  EXPECT_EQ(control.handleReply("Id:7\r\n"), 200);
  EXPECT_EQ(control.handleReply("12.x\r\n"), 200);
  EXPECT_EQ(control.handleReply("TLX/1.0 200 OK\r\nCSeq: 3\r\n\r\n"), 200);
  // An error reply completes its request as an error.
  EXPECT_EQ(control.handleReply("TLX/1.0 400 Error\r\nCSeq: 3\r\n\r\n"), 400);
  // 150 characters is past the 100-character limit pinned in the table, so the text is
  // unrecognised and gives 400.
  EXPECT_EQ(control.handleReply(std::string(150, 'a').c_str()), 400);
}

// Two different sender addresses: requests are limited to kTerminal, and kStranger stands for any
// other sender.
constexpr uint32_t kTerminal = 0x0A000005;
constexpr uint32_t kStranger = 0x0A000009;

// A status of 0 means the request is not completed yet. handleReply only classifies the text and
// returns a status; reportReply applies that status together with the raw text and the sender. The
// request is picked by the number after the colon or by the CSeq header, so "Success: 12"
// completes only 12 and "CSeq: 13" completes 13.
TEST(HandleReplyTest, AnswersCompleteTheRequestTheyName) {
  QXSchedule schedule;
  QXTestControl control(schedule);
  control.addRequest(12, ReplySources::only(kTerminal));
  control.addRequest(13, ReplySources::only(kTerminal));
  control.reportReply(control.handleReply("Success: 12\r\n"), "Success: 12\r\n", kTerminal);
  EXPECT_EQ(control.getStatus(12), 200);
  EXPECT_EQ(control.getStatus(13), 0);
  control.reportReply(control.handleReply("TLX/1.0 200 OK\r\nCSeq: 13\r\n\r\n"), "", kTerminal);
  EXPECT_EQ(control.getStatus(13), 200);
  // An unrecognised text counts for the request named last.
  control.reportReply(control.handleReply("garbage"), "garbage", kTerminal);
  EXPECT_EQ(control.getStatus(13), 400);
  EXPECT_EQ(control.getStatus(12), 200);
}

// Request 12 accepts only kTerminal, while 13 accepts any sender. The << answer prints which of
// the four forms failed, should one complete 12 from the wrong sender.
TEST(HandleReplyTest, OnlyTheAddressedTerminalCompletesARequest) {
  QXSchedule schedule;
  QXTestControl control(schedule);
  control.addRequest(12, ReplySources::only(kTerminal));
  control.addRequest(13, ReplySources::any());
  for (const char* answer : {"Success:12\r\n", "Failure:12\r\n", "Void:12\r\n", "TLX/1.0 200 OK\r\nCSeq: 12\r\n\r\n"}) {
    control.reportReply(control.handleReply(answer), answer, kStranger);
    EXPECT_EQ(control.getStatus(12), 0) << answer;
  }
  control.reportReply(control.handleReply("Success:13\r\n"), "Success:13\r\n", kStranger);
  EXPECT_EQ(control.getStatus(13), 200);  // a broadcast request takes anyone
  control.reportReply(control.handleReply("Success:12\r\n"), "Success:12\r\n", kTerminal);
  EXPECT_EQ(control.getStatus(12), 200);
}

TEST(TestControlTest, ScriptListIsSteppedFromItsFirstText) {
  QXSchedule schedule;
  QXTestControl control(schedule);
  std::string text;
  // There is no script yet, so nothing is returned. setScript replaces the list and restarts at
  // its first text: after "a" was taken, the new list yields "c" and then nothing.
  EXPECT_FALSE(control.nextScriptText(&text));
  control.setScript({"a", "b"});
  ASSERT_TRUE(control.nextScriptText(&text));
  EXPECT_EQ(text, "a");
  control.setScript({"c"});
  ASSERT_TRUE(control.nextScriptText(&text));
  EXPECT_EQ(text, "c");
  EXPECT_FALSE(control.nextScriptText(&text));
}

TEST(TestControlTest, NothingIsSentBeforeATerminalWasFound) {
  QXSchedule schedule;
  QXTestControl control(schedule);
  // No reply has been handled yet, so no terminal is known. Entering it and sending a line both
  // return -1 instead of sending.
  ASSERT_EQ(control.open(0), 0);
  uint32_t id = 0;
  uint32_t ip = 0;
  EXPECT_FALSE(control.foundTerminal(&id, &ip));
  EXPECT_EQ(control.enterFoundTerminal(), -1);
  EXPECT_EQ(control.sendScriptLine("line"), -1);
}

}  // namespace
