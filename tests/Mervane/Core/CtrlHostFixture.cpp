/*
 * Sets up and tears down one terminal-control family per test. SetUp starts the runtime, the
 * message center and the notifier, builds the bus capture, then starts the family on loopback with
 * port 0 and keeps the port its listener got. connect and its callers count each connection as a
 * session. TearDown closes the peers, stops the family and waits for that many logouts and an
 * empty table. headRecord builds the expected 12-byte head.
 */
#include "CtrlHostFixture.h"

#include <cstring>

#include "Mervane/Core/QXMsgNotify.h"
#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TestRuntime.h"
#include "support/SimTlxWriter.h"

CtrlHostFixture::CtrlHostFixture(CtrlFamilyEntries entries, uint16_t kind, uint16_t logoutEvent,
                                 std::map<uint16_t, RecordLayout> layouts)
    : entries_(entries), kind_(kind), logoutEvent_(logoutEvent), layouts_(std::move(layouts)) {}

void CtrlHostFixture::SetUp() {
  StartTestRuntime();
  TLXMessageCenter::create();
  QXMsgNotify::create();
  // Built before the family starts, so it already exists when the first session posts a record.
  records_ = std::make_unique<BusCapture>(kind_, layouts_);
  family().setBindAddress(kLoopback);
  // With port 0 the listener takes a free port, which the next line reads back.
  ASSERT_EQ(entries_.start(0), 0);
  port_ = family().listenerPort();
  ASSERT_NE(port_, 0);
}

void CtrlHostFixture::TearDown() {
  for (auto& peer : peers_) peer->close();
  EXPECT_EQ(entries_.stop(), 0);
  EXPECT_TRUE(records_->waitForCount(logoutEvent_, sessions_))
      << records_->count(logoutEvent_) << " of " << sessions_ << " logouts";
  EXPECT_TRUE(PollUntil([&] { return family().table()->GetCount() == 0; }));
}

SimTlxPeer& CtrlHostFixture::connect() {
  auto peer = SimTlxPeer::connectTo(port_);
  EXPECT_NE(peer, nullptr);
  // connect returns a reference, so a null peer cannot be handed back.
  if (peer == nullptr) std::abort();
  ++sessions_;
  peers_.push_back(std::move(peer));
  return *peers_.back();
}

SimTlxPeer& CtrlHostFixture::loggedIn(uint32_t id, const std::string& type, uint32_t typeCode) {
  SimTlxPeer& peer = connect();
  EXPECT_TRUE(peer.loginOk("1", std::to_string(id), type));
  auto login = records_->next();
  EXPECT_TRUE(login.has_value());
  if (login) {
    EXPECT_EQ(login->bytes, headRecord(1, typeCode, id));
  }
  return peer;
}

void CtrlHostFixture::playLoginRow(const LoginRow& row, size_t logouts) {
  SCOPED_TRACE(row.name);
  SimTlxPeer& peer = connect();
  for (const LoginStep& step : row.steps) {
    ASSERT_TRUE(peer.send(step.send));
    if (!step.reply.empty()) {
      EXPECT_EQ(peer.receiveRaw(step.reply.size()), step.reply);
    }
  }
  if (row.closes) {
    EXPECT_EQ(peer.countUntilClosed(), 0);
  } else {
    // Still open, and nothing came before this reply.
    const std::string okReply = "TLX/1.0 200 OK\r\nCSeq: 99\r\n\r\n";
    ASSERT_TRUE(peer.send(SimTlxWriter::request("ONLINE").header("CSeq", "99").text()));
    EXPECT_EQ(peer.receiveRaw(okReply.size()), okReply);
    peer.close();
  }
  ASSERT_TRUE(records_->waitForCount(0, logouts));
  std::vector<std::vector<uint8_t>> got;
  for (const CapturedRecord& record : records_->takeAll()) got.push_back(record.bytes);
  EXPECT_EQ(got, row.records);
}

std::vector<uint8_t> headRecord(uint16_t event, uint32_t typeCode, uint32_t id) {
  std::vector<uint8_t> bytes(12, 0);
  // Fields are copied in host byte order and bytes 0 and 1 stay zero. On a little-endian host,
  // event 1, type code 2 and id 5 give 00 00 01 00 02 00 00 00 05 00 00 00.
  std::memcpy(&bytes[2], &event, 2);
  std::memcpy(&bytes[4], &typeCode, 4);
  std::memcpy(&bytes[8], &id, 4);
  return bytes;
}
