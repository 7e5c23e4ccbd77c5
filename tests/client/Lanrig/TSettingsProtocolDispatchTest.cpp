// The reply dispatcher and the set preparation, fed directly.
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QUdpSocket>
#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "RecordingMessenger.h"
#include "TFormOptions.h"
#include "TFrmWaitting.h"
#include "TIPEdit.h"
#include "TSettingsProtocol.h"
#include "TUdpServer.h"
#include "TUnitState.h"

namespace {

// Returns true when a datagram waits in the receive queue of the local UDP port `port`.
bool UdpQueued(quint16 port) {
  // Reads the kernel's UDP socket table, so this helper works only on Linux; when the table cannot
  // be opened it answers false.
  QFile table("/proc/net/udp");
  if (!table.open(QIODevice::ReadOnly)) return false;
  // The table shows the local address as hex address, colon, then four uppercase hex digits of the
  // port; port 8900 becomes ":22C4", which is matched against the end of the local_address field.
  const QByteArray local = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
  for (const QByteArray& line : table.readAll().split('\n')) {
    // Collapsing runs of spaces lets a split on one space index the columns. Field 4 holds
    // tx_queue:rx_queue, and only the part after the colon is read, as hex.
    const QList<QByteArray> fields = line.simplified().split(' ');
    // sl local_address rem_address st tx_queue:rx_queue ...
    if (fields.size() > 4 && fields[1].endsWith(local)) return fields[4].split(':').value(1).toUInt(nullptr, 16) > 0;
  }
  return false;
}

// An InfoReply frame of terminal number `number` and device type `type`.
QByteArray InfoReply(quint16 number, quint16 type) {
  // The payload is built in pieces because the number goes in low byte first and the type high
  // byte first, between fixed byte runs.
  QByteArray payload = QByteArray::fromHex("00E04C112233" "0A000005" "FFFFFF00");
  payload += char(number & 0xFF);
  payload += char(number >> 8);
  payload += QByteArray::fromHex("3412" "C0A80101" "C0A80164" "C422" "08080808" "00");
  payload += char(type >> 8);
  payload += char(type & 0xFF);
  // The header's second byte, 0x25, is the frame length: a whole frame is that many bytes plus
  // two, as FramesMustBeWhole asserts.
  return QByteArray::fromHex("AA25000A") + payload;
}

// A real TUdpServer on an ephemeral loopback port is handed to the protocol. A plain QUdpSocket
// plays the terminal so that outgoing datagrams can be captured.
class TSettingsProtocolDispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(udp.Activate(QHostAddress::LocalHost, 0, nullptr));
    ASSERT_TRUE(terminal.bind(QHostAddress::LocalHost, 0));
    protocol.SetFramePort(terminal.localPort());
    protocol.SetTextPort(terminal.localPort());
  }

  // Calls the read handler directly instead of going through a socket, so the test picks the
  // sender address; the sender port is fixed at 8900.
  void Dispatch(const QByteArray& data, const char* sender = "192.168.1.5") {
    protocol.SIdUDPUDPRead(data, QHostAddress(sender), 8900);
  }

  // Builds a complete record whose IdWord is 0x1111, unlike the 0xFFFF a successful set writes, so
  // tests can see whether a record was touched.
  TClientAttr Record(quint16 type, quint16 number, const char* ip) {
    TClientAttr r;
    r.DevType = type;
    r.Number = number;
    r.Ip = ip;
    r.IdWord = 0x1111;
    r.Port = 8900;
    r.Mask = "255.255.255.0";
    r.Gateway = "192.168.1.1";
    r.ServerIp = "192.168.1.100";
    r.DnsIp = "8.8.8.8";
    r.Mac = "00-E0-01-02-03-04";
    return r;
  }

  // Returns the datagrams the "terminal" got, after a marker proves nothing else is on its way.
  QList<QByteArray> TerminalReceived() {
    // The marker is sent last, so once it is read, earlier loopback datagrams from the same sender
    // are already queued ahead of it.
    udp.Send("127.0.0.1", terminal.localPort(), "marker");
    QList<QByteArray> got;
    while (got.isEmpty() || got.back() != "marker") {
      // Gives up after five seconds without data, so a lost marker cannot hang the test.
      if (!terminal.hasPendingDatagrams() && !terminal.waitForReadyRead(5000)) break;
      while (terminal.hasPendingDatagrams()) got << terminal.receiveDatagram().data();
    }
    // Drops the marker itself from the result.
    if (!got.isEmpty()) got.removeLast();
    return got;
  }

  // Members are built in declaration order, so state, messenger, udp and wait exist before options
  // and protocol are constructed from them.
  TUnitState state;
  RecordingMessenger messenger;
  TUdpServer udp;
  TFrmWaitting wait;
  TFormOptions options{state, messenger};
  TSettingsProtocol protocol{state, udp, wait, options, messenger};
  QUdpSocket terminal;
};

// Truncated and undersized frames must add no record; only the complete 39-byte reply adds one.
TEST_F(TSettingsProtocolDispatchTest, FramesMustBeWhole) {
  QSignalSpy added(&protocol, &TSettingsProtocol::DeviceAdded);
  const QByteArray whole = InfoReply(7, 5);
  ASSERT_EQ(whole.size(), 0x25 + 2);
  // This gives 38 bytes, one short of the 39 that the length byte demands, and it must not be
  // parsed.
  Dispatch(whole.left(whole.size() - 1));  // L + 1 bytes
  EXPECT_EQ(added.count(), 0);
  // Frames whose length field is 1 or 0 are too short to hold an info reply.
  Dispatch(QByteArray::fromHex("AA01000A"));
  Dispatch(QByteArray::fromHex("AA00"));
  EXPECT_EQ(added.count(), 0);
  Dispatch(whole);
  ASSERT_EQ(added.count(), 1);
  // The signal carries the index of the new record, which is 0 for the first one.
  EXPECT_EQ(added.at(0).at(0).toInt(), 0);
  // The record's IP and port equal the sender passed to Dispatch.
  EXPECT_EQ(state.Clients[0].Ip, "192.168.1.5");
  EXPECT_EQ(state.Clients[0].Port, 8900);
}

TEST_F(TSettingsProtocolDispatchTest, RepliesAreNotMerged) {
  // Two replies with the same number 7 from the same sender still give two records. Only the type
  // differs, and type 7 has no name.
  Dispatch(InfoReply(7, 5));
  Dispatch(InfoReply(7, 7));
  ASSERT_EQ(state.Clients.size(), 2);
  EXPECT_EQ(DevTypeName(state.Clients[0].DevType), "播放终端");
  EXPECT_EQ(DevTypeName(state.Clients[1].DevType), "未知设备");
}

TEST_F(TSettingsProtocolDispatchTest, DomainReplyFillsTheSendersFirstRecord) {
  // Records 1 and 2 share the sender's address, and only the first of them may take the domain.
  state.Clients = {Record(5, 1, "192.168.1.4"), Record(5, 2, "192.168.1.5"), Record(5, 3, "192.168.1.5")};
  // The length 9 counts every byte after the first two: the 2 header bytes, the 5 characters and 2
  // trailing bytes give 2 + 5 + 2 = 9.
  Dispatch(QByteArray::fromHex("AA09000C") + "pa.cn" + QByteArray::fromHex("0078"));
  // A domain reply from an address that no record holds changes nothing.
  Dispatch(QByteArray::fromHex("AA06000C") + "nope", "192.168.1.9");
  EXPECT_EQ(state.Clients[0].Domain, "");
  EXPECT_EQ(state.Clients[1].Domain, "pa.cn");
  EXPECT_EQ(state.Clients[2].Domain, "");
}

TEST_F(TSettingsProtocolDispatchTest, ReadIpReplyNeedsMoreThan34Bytes) {
  options.SetDefaultPort(8900);
  state.TextHost = "192.168.1.5";
  state.ReadPending = true;
  // The reply starts with the seven-character tag and is 33 bytes long before the padding bytes
  // are added.
  QByteArray reply = "Read_IP" + QByteArray::fromHex("00E04C112233" "0A000005" "FF000000" "0A0000FE" "0A000064" "22C5" "2A00");
  ASSERT_EQ(reply.size(), 33);
  reply += QByteArray::fromHex("FF");
  Dispatch(reply);  // 34 bytes
  // At 34 bytes the reply is still refused: the wait dialog is not accepted and the number field
  // is not filled.
  EXPECT_NE(wait.result(), QDialog::Accepted);
  EXPECT_NE(options.findChild<QLineEdit*>("CIDEdit")->text(), "42");

  reply += QByteArray::fromHex("FF");
  Dispatch(reply);  // 35 bytes: what is missing reads as 0
  EXPECT_EQ(wait.result(), QDialog::Accepted);
  EXPECT_EQ(options.findChild<QLineEdit*>("CIDEdit")->text(), "42");
  EXPECT_EQ(options.findChild<TIPEdit*>("IPEdit2")->IPString(), "10.0.0.5");
  // Edit1 is filled from bytes past the 35th, which the reply lacks, so it shows zeros.
  EXPECT_EQ(options.findChild<TIPEdit*>("Edit1")->IPString(), "0.0.0.0");
  EXPECT_TRUE(options.findChild<QCheckBox*>("PortCheckBox")->isChecked());  // 8901 is not 8900
  EXPECT_EQ(options.findChild<QLineEdit*>("MACEdit")->text(), "00-E0-4C-11-22-33");
}

// A reply is taken only while a read is pending and only from TextHost. The other two cases must
// leave the dialog and the state as they were.
TEST_F(TSettingsProtocolDispatchTest, ReadIpReplyOnlyWhileTheReadWaitsAndFromItsTarget) {
  const QByteArray reply = "Read_IP" + QByteArray::fromHex("00E04C112233" "0A000005" "FF000000" "0A0000FE" "0A000064" "22C5" "2A00"
                                           "0000" "08080808" "00" "00");
  struct Case {
    const char* what;
    bool pending;
    const char* sender;
    bool taken;
  } cases[] = {
      {"no read waits", false, "192.168.1.5", false},
      {"another host", true, "192.168.1.9", false},
      {"the target while its read waits", true, "192.168.1.5", true},
  };
  for (const Case& c : cases) {
    // Each case starts from a known number and a rejected wait result, so a taken reply shows up
    // as a change.
    options.findChild<QLineEdit*>("CIDEdit")->setText("1");
    state.TextHost = "192.168.1.5";
    state.ReadPending = c.pending;
    wait.setResult(QDialog::Rejected);
    Dispatch(reply, c.sender);
    EXPECT_EQ(wait.result() == QDialog::Accepted, c.taken) << c.what;
    EXPECT_EQ(options.findChild<QLineEdit*>("CIDEdit")->text() == "42", c.taken) << c.what;
    EXPECT_EQ(state.ReadPending, c.pending && !c.taken) << c.what;  // one reply per read
  }
}

// An ack that arrives while the wait dialog is hidden is ignored. Once the dialog shows, the same
// ack closes it, copies the dialog's number and IP into the selected record, sets IdWord to 0xFFFF
// and signals one update.
TEST_F(TSettingsProtocolDispatchTest, SetAckOnlyWhileWaiting) {
  state.Clients = {Record(5, 7, "192.168.1.5")};
  state.SelIndex = 0;
  state.TargetHost = "192.168.1.5";
  QSignalSpy updated(&protocol, &TSettingsProtocol::DeviceUpdated);
  Dispatch(QByteArray::fromHex("AA020006"));
  EXPECT_TRUE(messenger.messages.isEmpty());
  EXPECT_EQ(state.Clients[0].IdWord, 0x1111);
  EXPECT_EQ(updated.count(), 0);

  options.FillFrom(Record(5, 9, "192.168.1.6"));
  wait.show();
  Dispatch(QByteArray::fromHex("AA020006"));
  EXPECT_FALSE(wait.isVisible());
  EXPECT_EQ(messenger.messages, QStringList{"参数设置成功完成！"});
  EXPECT_EQ(state.Clients[0].IdWord, 0xFFFF);
  EXPECT_EQ(state.Clients[0].Number, 9);
  EXPECT_EQ(state.Clients[0].Ip, "192.168.1.6");
  EXPECT_EQ(updated.count(), 1);
}

TEST_F(TSettingsProtocolDispatchTest, AcksWithoutAValidSelectionTouchNoRecord) {
  QSignalSpy updated(&protocol, &TSettingsProtocol::DeviceUpdated);
  // Index 0 is tried with the list emptied, 1 and 100 lie past the single record, and -1 lies
  // before it.
  for (int selIndex : {0, 1, -1, 100}) {
    state.Clients = {Record(5, 7, "192.168.1.5")};
    if (selIndex == 0) state.Clients.clear();  // the list was emptied meanwhile
    state.SelIndex = selIndex;
    state.TargetHost = "192.168.1.5";
    messenger.messages.clear();
    wait.show();
    // A domain ack followed by a params ack: neither may touch a record, yet the params ack still
    // reports success.
    Dispatch(QByteArray::fromHex("AA02001B"));
    Dispatch(QByteArray::fromHex("AA020006"));
    EXPECT_EQ(messenger.messages, QStringList{"参数设置成功完成！"}) << selIndex;
    if (!state.Clients.isEmpty()) {
      EXPECT_EQ(state.Clients[0].IdWord, 0x1111) << selIndex;
      EXPECT_EQ(state.Clients[0].Domain, "") << selIndex;
    }
  }
  // No iteration may emit DeviceUpdated.
  EXPECT_EQ(updated.count(), 0);
}

TEST_F(TSettingsProtocolDispatchTest, DomainAckStoresTheDomainButSendsOnlyWhileWaiting) {
  state.Clients = {Record(5, 7, "192.168.1.5")};
  state.SelIndex = 0;
  state.TargetHost = "127.0.0.1";
  state.PendingCommand = "params";
  TClientAttr filled = Record(5, 7, "192.168.1.5");
  filled.Domain = "pa.cn";
  options.FillFrom(filled);

  // With the wait dialog hidden, the ack still stores the dialog's domain in record 0 but sends
  // nothing.
  Dispatch(QByteArray::fromHex("AA02001B"));
  EXPECT_EQ(state.Clients[0].Domain, "pa.cn");
  EXPECT_TRUE(TerminalReceived().isEmpty());

  wait.show();
  // A nonzero retry count shows that the send resets it to start a fresh exchange.
  state.RetryCount = 3;
  Dispatch(QByteArray::fromHex("AA02001B"));
  EXPECT_EQ(TerminalReceived(), QList<QByteArray>{"params"});
  EXPECT_EQ(state.RetryCount, 0);
  EXPECT_EQ(state.SendBuffer, "params");
  // The wait stays up because the parameter exchange that follows the domain ack has not finished.
  EXPECT_TRUE(wait.isVisible());
  wait.hide();
}

TEST_F(TSettingsProtocolDispatchTest, SetConfigOkSendsSetupIP4ToTheNewAddress) {
  TClientAttr filled = Record(5, 7, "127.0.0.1");
  options.FillFrom(filled);
  state.TextHost = "192.168.1.5";
  state.PendingCommand = "SetupMac";
  Dispatch("SetConfigOK");
  EXPECT_TRUE(state.PendingCommand.startsWith("SetupIP4" + QByteArray::fromHex("7F000001")));
  EXPECT_EQ(TerminalReceived(), QList<QByteArray>{state.PendingCommand});
  // The wait text moves on to the attribute-setting stage.
  EXPECT_EQ(wait.Text(), "正在设置终端属性，请稍候...");
}

TEST_F(TSettingsProtocolDispatchTest, SetIpOkEndsTheWait) {
  state.TextHost = "192.168.1.5";
  wait.show();
  // Trailing text after the tag is accepted.
  Dispatch("Set_IP_ok/*/");
  EXPECT_FALSE(wait.isVisible());
  EXPECT_EQ(messenger.messages, QStringList{"终端属性设置成功！"});
  // A truncated tag, unrelated text and an empty datagram add no second message.
  Dispatch("Set_IP_o");
  Dispatch("nothing at all");
  Dispatch("");
  EXPECT_EQ(messenger.messages.size(), 1);
}

// Acceptance is checked per reply kind. Params and text acks close the wait and show one message,
// a domain ack sends the pending command and replaces SendBuffer, and SetConfigOK queues SetupIP4.
TEST_F(TSettingsProtocolDispatchTest, SetsTakeAcknowledgementsOnlyFromTheTarget) {
  // The set writes 192.168.1.6 to the terminal at 192.168.1.5.
  options.FillFrom(Record(5, 7, "192.168.1.6"));
  struct Case {
    const char* reply;
    const char* target;  // frame target or text host
    const char* sender;
    bool accepted;
  } cases[] = {
      {"SetParamsAck", "192.168.1.5", "192.168.1.9", false},
      {"SetParamsAck", "192.168.1.5", "192.168.1.5", true},
      {"SetParamsAck", "192.168.1.5", "192.168.1.6", true},
      // A broadcast set hears only the record's address and the new one.
      {"SetParamsAck", "255.255.255.255", "192.168.1.9", false},
      {"SetParamsAck", "255.255.255.255", "255.255.255.255", false},
      {"SetParamsAck", "255.255.255.255", "192.168.1.5", true},
      {"SetParamsAck", "255.255.255.255", "192.168.1.6", true},
      {"SetDomainAck", "192.168.1.5", "192.168.1.9", false},
      {"SetDomainAck", "192.168.1.5", "192.168.1.6", true},
      {"SetDomainAck", "255.255.255.255", "10.0.0.1", false},
      {"SetDomainAck", "255.255.255.255", "192.168.1.5", true},
      {"Set_IP_ok", "192.168.1.5", "192.168.1.9", false},
      {"Set_IP_ok", "192.168.1.5", "192.168.1.5", true},
      {"Set_IP_ok", "192.168.1.5", "192.168.1.6", true},
      {"Set_IP_ok", "255.255.255.255", "192.168.1.9", false},  // the text dialect never broadcasts
      {"SetConfigOK", "192.168.1.5", "192.168.1.9", false},
      {"SetConfigOK", "192.168.1.5", "192.168.1.5", true},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.reply) + " from " + c.sender + " to " + c.target;
    const QString reply = c.reply;
    state.TargetHost = c.target;
    state.CurIp = "192.168.1.5";  // the record being set
    state.TextHost = c.target;
    state.PendingCommand = "params";
    // "before" changes only when a domain ack is accepted and the pending command is sent.
    state.SendBuffer = "before";
    messenger.messages.clear();
    wait.show();
    if (reply == "SetParamsAck") Dispatch(QByteArray::fromHex("AA020006"), c.sender);
    if (reply == "SetDomainAck") Dispatch(QByteArray::fromHex("AA02001B"), c.sender);
    if (reply == "Set_IP_ok") Dispatch("Set_IP_ok", c.sender);
    if (reply == "SetConfigOK") Dispatch("SetConfigOK", c.sender);

    if (reply == "SetParamsAck" || reply == "Set_IP_ok") {
      EXPECT_EQ(!wait.isVisible(), c.accepted) << what;
      EXPECT_EQ(messenger.messages.size(), c.accepted ? 1 : 0) << what;
    } else if (reply == "SetDomainAck") {
      EXPECT_EQ(state.SendBuffer == "before", !c.accepted) << what;
    } else {
      EXPECT_EQ(state.PendingCommand.startsWith("SetupIP4"), c.accepted) << what;
    }
    wait.hide();
  }
}

// The handler must not run the event loop: a zero timer, a posted key press and a datagram already
// in the kernel queue all stay pending until the test returns to the loop.
TEST_F(TSettingsProtocolDispatchTest, SetConfigOkRunsNoOtherEventMeanwhile) {
  options.FillFrom(Record(5, 7, "127.0.0.1"));
  state.TextHost = "192.168.1.5";
  wait.show();
  QSignalSpy added(&protocol, &TSettingsProtocol::DeviceAdded);
  bool timerRan = false;
  QTimer::singleShot(0, &wait, [&] { timerRan = true; });
  QLineEdit* number = options.findChild<QLineEdit*>("CIDEdit");
  number->setText("7");
  // The key press is posted rather than sent, so it only takes effect, turning 7 into 78, when
  // events are processed.
  QCoreApplication::postEvent(number, new QKeyEvent(QEvent::KeyPress, Qt::Key_8, Qt::NoModifier, "8"));
  QUdpSocket peer;
  ASSERT_TRUE(peer.bind(QHostAddress::LocalHost, 0));
  peer.writeDatagram(InfoReply(3, 5), QHostAddress::LocalHost, udp.LocalPort());
  // Waiting until the kernel's receive queue holds the datagram ensures it would be read if the
  // handler processed events.
  ASSERT_TRUE(QTest::qWaitFor([&] { return UdpQueued(udp.LocalPort()); }, 5000));

  Dispatch("SetConfigOK");

  EXPECT_TRUE(state.PendingCommand.startsWith("SetupIP4"));
  EXPECT_FALSE(timerRan);
  EXPECT_EQ(number->text(), "7");
  EXPECT_EQ(added.count(), 0);
  // The events were there all along: the next turn of the loop runs them.
  EXPECT_TRUE(QTest::qWaitFor([&] { return timerRan && added.count() == 1; }, 5000));
  EXPECT_EQ(number->text(), "78");
  wait.hide();
}

// Adds a broadcast host and a listener that records each CastCheckRequested value and copies it
// into BroadcastSet.
class PrepareOptionsTest : public TSettingsProtocolDispatchTest {
 protected:
  void SetUp() override {
    TSettingsProtocolDispatchTest::SetUp();
    protocol.SetBroadcastHost("255.255.255.255");
    QObject::connect(&protocol, &TSettingsProtocol::CastCheckRequested, [this](bool ticked) {
      castRequests << ticked;
      state.BroadcastSet = ticked;  // what the main window's box handler does
    });
  }
  QList<bool> castRequests;
};

// Empty, non-numeric, past-the-end and negative row texts are each refused with the error message
// and leave TargetHost alone.
TEST_F(PrepareOptionsTest, RefusesAnIndexThatNamesNoRecord) {
  state.Clients = {Record(1, 7, "192.168.1.5")};
  state.SelIndex = 0;
  state.TargetHost = "before";
  for (const char* text : {"", "x", "1", "-1"}) {
    messenger.messages.clear();
    EXPECT_FALSE(protocol.PrepareOptions(text, true, QHostAddress("192.168.1.2"))) << text;
    EXPECT_EQ(messenger.messages, QStringList{"软件处理数据时出错，请与供应商联系！"}) << text;
    EXPECT_EQ(state.TargetHost, "before");
  }
}

TEST_F(PrepareOptionsTest, FillsTheDialogAndPicksTheBroadcastTarget) {
  state.Clients = {Record(5, 3, "192.168.1.4"), Record(1, 7, "192.168.1.5")};
  state.Clients[1].Port = 8907;
  // A broadcast is requested and no numbers are duplicated, so the target becomes the broadcast
  // host and no cast request is made.
  ASSERT_TRUE(protocol.PrepareOptions("1", true, QHostAddress("192.168.1.2")));
  EXPECT_TRUE(messenger.messages.isEmpty());
  EXPECT_TRUE(castRequests.isEmpty());
  EXPECT_EQ(state.SelIndex, 1);
  EXPECT_EQ(state.TargetHost, "255.255.255.255");
  EXPECT_EQ(state.CurNumber, 7);
  EXPECT_EQ(state.CurIdWord, 0x1111);
  // The record's port 8907 becomes the dialog's default, so the port box stays unchecked because
  // the port equals that default.
  EXPECT_EQ(options.DefaultPort(), 8907);
  EXPECT_FALSE(options.findChild<QCheckBox*>("PortCheckBox")->isChecked());
  EXPECT_EQ(options.findChild<QLineEdit*>("CIDEdit")->text(), "7");

  // Without broadcast, the target is the record's own address.
  ASSERT_TRUE(protocol.PrepareOptions("1", false, QHostAddress("192.168.1.2")));
  EXPECT_EQ(state.TargetHost, "192.168.1.5");

  state.Clients[1].DevType = 9;  // unknown: the default port stays
  ASSERT_TRUE(protocol.PrepareOptions("1", false, QHostAddress("192.168.1.2")));
  EXPECT_EQ(options.DefaultPort(), 8907);
}

// Two records share number 7, so the broadcast is refused: the box is unticked through
// CastCheckRequested(false), a warning is shown and the set falls back to the record's address.
TEST_F(PrepareOptionsTest, DuplicateNumbersForbidTheBroadcast) {
  // Different types with one number count as duplicates too.
  state.Clients = {Record(5, 7, "192.168.1.4"), Record(1, 7, "192.168.1.5")};
  state.BroadcastSet = true;
  ASSERT_TRUE(protocol.PrepareOptions("0", true, QHostAddress("192.168.1.2")));
  EXPECT_EQ(castRequests, QList<bool>{false});
  EXPECT_EQ(messenger.messages, QStringList{"列表中有相同终端编号的设备，无法使用广播方式设置参数！"});
  EXPECT_EQ(state.TargetHost, "192.168.1.4");
  // The listener cleared BroadcastSet when the signal fired, so its true value here shows that
  // PrepareOptions restored it.
  EXPECT_TRUE(state.BroadcastSet);  // the box is ticked again after this set
}

TEST_F(PrepareOptionsTest, DuplicateNumbersWarnAboutAnotherSubnet) {
  state.Clients = {Record(5, 7, "192.168.1.4"), Record(1, 7, "192.168.1.5")};
  state.BroadcastSet = false;
  ASSERT_TRUE(protocol.PrepareOptions("0", false, QHostAddress("10.20.30.40")));
  EXPECT_TRUE(castRequests.isEmpty());
  EXPECT_EQ(messenger.messages,
            QStringList{"目标设备的IP地址和本机的IP地址不在同一段上，有可能会造成设置失败！\r建议将本机IP段(10.20.30)"
                        "修改成目标设备的IP段(192.168.1)后再设置参数。"});
  EXPECT_EQ(state.TargetHost, "192.168.1.4");
}

}  // namespace
