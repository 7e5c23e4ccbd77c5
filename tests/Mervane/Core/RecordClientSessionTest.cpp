// Recording clients end to end over loopback TCP through a test record service: login by
// Id with a free id only, the kind-7 records, the table of logged-in clients and the
// session's senders.
#include <gtest/gtest.h>

#include <string>

#include "HostSessionSupport.h"
#include "RecordClientFixture.h"

namespace {

// With an empty `id` the Id header is left out, which lets a test send a LOGIN without any Id.
std::string login(const std::string& cseq, const std::string& id) {
  if (id.empty()) return tlxRequest("LOGIN", {{"CSeq", cseq}});
  return tlxRequest("LOGIN", {{"CSeq", cseq}, {"Id", id}});
}

std::string online(const std::string& cseq) { return tlxRequest("ONLINE", {{"CSeq", cseq}}); }

// Sends `request` and returns the record it posts.
CapturedRecord recordOf(BusCapture& records, SimTlxPeer& peer, const std::string& request) {
  EXPECT_TRUE(peer.send(request));
  auto record = records.next();
  if (record) return *record;
  ADD_FAILURE() << "no record for " << request;
  CapturedRecord none;
  none.bytes.assign(64, 0);
  none.texts.resize(2);
  return none;
}

// The first client logs in with id 5 and owns the table entry; a second client with the same id is
// refused, leaves that entry in place, and posts its own records with login id 0; once the owner
// closes, the entry is gone and a third client can take id 5.
TEST_F(RecordClientTest, OneSessionPerIdAndTheIdIsFreeAgainAfterDisconnect) {
  SimTlxPeer& first = connect();
  const CapturedRecord accepted = recordOf(records(), first, login("3", "5"));
  // Each record begins with its kind (7) at offset 0 and its event at offset 2, which is 1 for a
  // login.
  EXPECT_EQ(accepted.u16(0), 7);
  EXPECT_EQ(accepted.u16(2), 1);
  EXPECT_EQ(accepted.u32(kRecordLoginId), 5u);
  EXPECT_EQ(accepted.text(kRecordCSeq), "3");
  QXRecordClientSession* owner = findRecordClient(5);
  ASSERT_NE(owner, nullptr);

  // The second client with that id is refused and stays logged out.
  SimTlxPeer& second = connect();
  ASSERT_TRUE(second.send(login("1", "5")));
  // The refusal is the error reply that carries the CSeq of the refused LOGIN.
  EXPECT_EQ(second.receiveRaw(errorReply("1").size()), errorReply("1"));
  // ONLINE is also refused, because this session never logged in.
  ASSERT_TRUE(second.send(online("2")));
  EXPECT_EQ(second.receiveRaw(errorReply("2").size()), errorReply("2"));
  // SET is still posted by a session that is not logged in, with login id 0.
  const CapturedRecord set = recordOf(records(), second, tlxRequest("SET", {{"CSeq", "4"}, {"Data", "D"}}));
  EXPECT_EQ(set.u16(2), kRecordSetEvent);
  EXPECT_EQ(set.u32(kRecordLoginId), 0u);
  second.close();
  auto refusedBye = records().next();
  ASSERT_TRUE(refusedBye.has_value());
  EXPECT_EQ(refusedBye->u16(2), 0);
  EXPECT_EQ(refusedBye->u32(kRecordLoginId), 0u);
  // The disconnect record carries the CSeq of the session's last request, here the SET's "4".
  EXPECT_EQ(refusedBye->text(kRecordCSeq), "4");
  // The owner's entry outlived the refused session.
  EXPECT_EQ(findRecordClient(5), owner);
  EXPECT_EQ(recordClientTable()->GetCount(), 1u);

  first.close();
  auto bye = records().next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->u16(2), 0);
  EXPECT_EQ(bye->u32(kRecordLoginId), 5u);
  EXPECT_EQ(findRecordClient(5), nullptr);

  SimTlxPeer& third = connect();
  const CapturedRecord again = recordOf(records(), third, login("1", "5"));
  EXPECT_EQ(again.u16(2), 1);
  EXPECT_EQ(again.u32(kRecordLoginId), 5u);
}

TEST_F(RecordClientTest, RequestsBeforeAndAfterLogin) {
  SimTlxPeer& peer = connect();
  ASSERT_TRUE(peer.send(online("1")));
  EXPECT_EQ(peer.receiveRaw(errorReply("1").size()), errorReply("1"));
  // SET before a login is posted with login id 0.
  const CapturedRecord early =
      recordOf(records(), peer, tlxRequest("SET", {{"CSeq", "2"}, {"Data", "Rec"}}, "12345"));
  EXPECT_EQ(early.u16(2), kRecordSetEvent);
  EXPECT_EQ(early.u32(kRecordLoginId), 0u);
  // The body length is the size of the body "12345"; the first text is the Data header and the
  // second is the body.
  EXPECT_EQ(early.u32(kRecordBodyLength), 5u);
  ASSERT_EQ(early.texts.size(), 2u);
  EXPECT_EQ(early.texts[0].text, "Rec");
  EXPECT_EQ(early.texts[1].text, "12345");

  // A LOGIN with no Id and a LOGIN with Id 0 are both refused.
  for (const std::string& bad : {login("3", ""), login("3", "0")}) {
    ASSERT_TRUE(peer.send(bad));
    EXPECT_EQ(peer.receiveRaw(errorReply("3").size()), errorReply("3"));
  }
  const CapturedRecord in = recordOf(records(), peer, login("4", "9"));
  EXPECT_EQ(in.u16(2), 1);
  EXPECT_EQ(in.u32(kRecordLoginId), 9u);
  // A session that is already logged in cannot log in again under another id.
  ASSERT_TRUE(peer.send(login("5", "10")));
  EXPECT_EQ(peer.receiveRaw(errorReply("5").size()), errorReply("5"));

  // BROADCAST posts nothing: the next record is the ONLINE's.
  ASSERT_TRUE(peer.send(tlxRequest("BROADCAST", {{"CSeq", "6"}})));
  const CapturedRecord alive = recordOf(records(), peer, online("7"));
  EXPECT_EQ(alive.u16(2), kRecordOnlineEvent);
  EXPECT_EQ(alive.u32(kRecordLoginId), 9u);
  EXPECT_EQ(alive.text(kRecordCSeq), "7");

  QXRecordClientSession* session = findRecordClient(9);
  ASSERT_NE(session, nullptr);
  // The senders write requests to the client. The three accepted ones number their CSeq 1 to 3,
  // and SET places Data before CSeq.
  ASSERT_EQ(session->sendSet("Rec", "ab"), 0);
  ASSERT_EQ(session->sendEnd("Rec", 3), 0);
  ASSERT_EQ(session->sendRun("Rec", "now"), 0);
  // A CR or LF inside a value, or a null Data, makes a sender return -1. Only the three accepted
  // requests are expected on the wire.
  EXPECT_EQ(session->sendSet("Rec\r\nX: 1", "ab"), -1);
  EXPECT_EQ(session->sendRun("Rec", "now\n"), -1);
  EXPECT_EQ(session->sendEnd(nullptr, 3), -1);
  const std::string sent =
      "SET TLX/1.0\r\nData: Rec\r\nCSeq: 1\r\nContextLength: 2\r\n\r\nab"
      "END TLX/1.0\r\nCSeq: 2\r\nData: Rec\r\nMission: 3\r\n\r\n"
      "RUN TLX/1.0\r\nCSeq: 3\r\nData: Rec\r\nOption: now\r\n\r\n";
  EXPECT_EQ(peer.receiveRaw(sent.size()), sent);
}

TEST(RecordClientTableTest, RemovesOnlyItsOwnEntry) {
  alignas(QXRecordClientSession) unsigned char a[1], b[1];
  auto* first = reinterpret_cast<QXRecordClientSession*>(a);
  auto* other = reinterpret_cast<QXRecordClientSession*>(b);
  uint32_t id = 77;
  // The key is the four bytes of the id as stored in memory, the same key that
  // findRecordClient(77) looks up.
  const StrPtrLen key(reinterpret_cast<char*>(&id), sizeof id);
  ASSERT_EQ(addRecordClient(key, first), 0);
  // A second owner under a taken key is refused, and removing with the wrong owner fails and
  // leaves the entry alone.
  EXPECT_EQ(addRecordClient(key, other), -1);
  EXPECT_EQ(removeRecordClient(key, other), -1);
  EXPECT_EQ(findRecordClient(77), first);
  EXPECT_EQ(findRecordClientByKey(nullptr), nullptr);
  EXPECT_EQ(removeRecordClient(key, first), 0);
  // Removing the same entry a second time fails.
  EXPECT_EQ(removeRecordClient(key, first), -1);
  EXPECT_EQ(findRecordClient(77), nullptr);
}

}  // namespace
