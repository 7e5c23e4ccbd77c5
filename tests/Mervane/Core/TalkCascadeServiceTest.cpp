// The talk build's cascade service over loopback: a simulated sub-server logs in and its
// requests reach the bus as kind-5 records under the older event numbers.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "BusCapture.h"
#include "Mervane/Core/QXCascadeServiceListenerSocket.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXCascadeInterface.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxPeer.h"
#include "support/SimTlxWriter.h"

namespace {

// Kind of every record the cascade service posts to the bus.
constexpr uint16_t kKind = 5;
// Offsets of the kind-5 records, read without the product's structs.
constexpr size_t kHandle = 4;
// kUser, kDeleteId and kMission all sit at 20 because the login, delete and end records each carry
// a different field there.
constexpr size_t kLoginId = 8;
constexpr size_t kCSeq = 12;
constexpr size_t kUser = 20;
constexpr size_t kDeleteId = 20;
constexpr size_t kMission = 20;

TEST(TalkCascadeService, SubServerRequestsCarryTheOlderEventNumbers) {
  StartTestRuntime();
  QXMsgNotify::create();
  // Captures kind-5 records: for each event, the record's byte size and then the offsets of its
  // texts, e.g. event 10 is 40 bytes with texts at 24 and 32.
  BusCapture records(kKind, {{0, {20}},
                             {1, {88}},
                             {27, {20}},
                             {10, {40, {24, 32}}},
                             {11, {40, {32}}},
                             {17, {32}},
                             {18, {40, {24, 32}}},
                             {19, {32, {24}}}});
  // Binds the listener to loopback; starting on port 0 lets the system choose, and the chosen port
  // is read back for the peer.
  QXCascadeServiceListenerSocket::family().setBindAddress(0x7F000001);
  ASSERT_EQ(tlx_startCascadeService(0), 0);
  const uint16_t port = QXCascadeServiceListenerSocket::family().listenerPort();
  ASSERT_NE(port, 0);
  std::unique_ptr<SimTlxPeer> peer = SimTlxPeer::connectTo(port);
  ASSERT_NE(peer, nullptr);

  // The login record (event 1) carries the Id 7 at 8 and the user "east" at 20. The handle at 4
  // names the session in replies and in every later record.
  ASSERT_TRUE(peer->send(SimTlxWriter::request("LOGIN").header("CSeq", "11").header("Id", "7")
                             .header("User", "east").header("Server", "3").text()));
  auto login = records.next();
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->u16(2), 1);
  EXPECT_EQ(login->u32(kLoginId), 7u);
  EXPECT_EQ(login->text(kUser), "east");
  const uint32_t handle = login->u32(kHandle);
  // Replying through the handle with the login's CSeq "11" is what sends TLX/1.0 200 OK to the
  // peer.
  ASSERT_EQ(tlx_cascadeReplyOk(handle, "11"), 0);
  SimTlxMessage reply;
  ASSERT_TRUE(peer->receive(&reply));
  EXPECT_EQ(reply.startLine, "TLX/1.0 200 OK");

  // DELETE is told apart by its Data header: with Data it posts event 11, without Data it posts
  // 17. Both carry the Id 9.
  const struct {
    const char* name;
    std::string request;
    uint16_t event;
  } rows[] = {
      {"online", SimTlxWriter::request("ONLINE").header("CSeq", "12").text(), 27},
      {"set", SimTlxWriter::request("SET").header("CSeq", "13").header("Data", "Zone")
                  .body("0123").text(), 10},
      {"delete with data", SimTlxWriter::request("DELETE").header("CSeq", "14").header("Id", "9")
                               .header("Type", "IP").header("Data", "Task").text(), 11},
      {"delete without data", SimTlxWriter::request("DELETE").header("CSeq", "15")
                                  .header("Id", "9").header("Type", "IP").text(), 17},
      {"run", SimTlxWriter::request("RUN").header("CSeq", "16").header("Data", "Play")
                  .body("list").text(), 18},
      {"end", SimTlxWriter::request("END").header("CSeq", "17").header("Data", "Play")
                  .header("Mission", "4").text(), 19},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(peer->send(row.request));
    auto record = records.next();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->u16(0), kKind);
    EXPECT_EQ(record->u16(2), row.event);
    EXPECT_EQ(record->u32(kHandle), handle);
    EXPECT_EQ(record->u32(kLoginId), 7u);
    // SET and RUN carry the request body as their second text.
    if (row.event == 10 || row.event == 18) EXPECT_FALSE(record->texts[1].text.empty());
    if (row.event == 11 || row.event == 17) EXPECT_EQ(record->u32(kDeleteId), 9u);
    if (row.event == 19) EXPECT_EQ(record->u32(kMission), 4u);
    EXPECT_EQ(record->text(kCSeq).empty(), false);
  }

  // Closing the peer posts an event-0 record for the session. After the stop the session table
  // empties, which is polled for because it may lag.
  peer->close();
  auto ended = records.next();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->u16(2), 0);
  EXPECT_EQ(tlx_stopCascadeService(), 0);
  EXPECT_TRUE(PollUntil(
      [] { return QXCascadeServiceListenerSocket::family().table()->GetCount() == 0; }));
}

}  // namespace
