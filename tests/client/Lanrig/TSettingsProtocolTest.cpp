// End-to-end runs of both dialects against a simulated terminal over loopback.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <gtest/gtest.h>

#include "support/LanrigSimTerminal.h"
#include "AutoConfirm.h"
#include "QtPrinters.h"
#include "RecordingMessenger.h"
#include "TFormOptions.h"
#include "TFrmWaitting.h"
#include "TIPEdit.h"
#include "TSettingsProtocol.h"
#include "TUdpServer.h"
#include "TUnitState.h"

namespace {

using Kind = LanrigSimTerminal::Kind;

// Long enough that a loopback reply always beats the next resend, even under sanitizers.
const int kInterval = 1000;

// Renders bytes as uppercase hex so frame comparisons read as byte strings and failures print
// legibly.
std::string Hex(const std::string& bytes) { return QByteArray::fromStdString(bytes).toHex().toUpper().toStdString(); }

std::vector<int> Sockets(const std::vector<LanrigSimTerminal::Datagram>& datagrams) {
  std::vector<int> sockets;
  for (const auto& d : datagrams) sockets.push_back(d.socket);
  return sockets;
}

// Another host on the loopback network that sends one datagram to the tool as soon as the
// wait dialog first shows, before the terminal answers.
class Stranger : public QObject {
 public:
  Stranger(QWidget* wait, quint16 toolPort, QByteArray datagram)
      : wait_(wait), toolPort_(toolPort), datagram_(std::move(datagram)) {
    bound = socket_.bind(QHostAddress(Address()), 0);
    wait_->installEventFilter(this);
  }
  static QString Address() { return QStringLiteral("127.0.0.3"); }
  bool bound = false;

 protected:
  // Sends only on the wait dialog's first Show, and returns false so the dialog still handles the
  // event.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == wait_ && event->type() == QEvent::Show && !sent_) {
      sent_ = true;
      socket_.writeDatagram(datagram_, QHostAddress::LocalHost, toolPort_);
    }
    return false;
  }

 private:
  QWidget* wait_;
  quint16 toolPort_;
  QByteArray datagram_;
  QUdpSocket socket_;
  bool sent_ = false;
};

// The senders of the datagrams the tool received, in the order it handled them.
QStringList Senders(const QSignalSpy& reads) {
  QStringList senders;
  // Argument 1 of each UDPRead emission is the sender's address.
  for (const QList<QVariant>& read : reads) senders << read.at(1).value<QHostAddress>().toString();
  return senders;
}

class TSettingsProtocolTest : public testing::Test {
 protected:
  void SetUp() override {
    // The simulator listens on two loopback addresses so tests can tell sends to the old address
    // from sends to the new one.
    ASSERT_TRUE(sim.Start("127.0.0.1", {"127.0.0.1", "127.0.0.2"}));
    QString error;
    ASSERT_TRUE(udp.Activate(QHostAddress::LocalHost, 0, &error)) << error.toStdString();
    protocol.SetFramePort(sim.FramePort());
    protocol.SetTextPort(sim.TextPort());
    protocol.SetBroadcastHost("127.0.0.1");
    protocol.SetResendInterval(kInterval);
    // Never let a broken exchange hang the suite.
    watchdog.setSingleShot(true);
    // Sixty seconds is longer than any exchange here. On timeout both dialogs are rejected so
    // their modal loops return and the test fails instead of hanging.
    watchdog.setInterval(60000);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
      ADD_FAILURE() << "exchange hung";
      options.reject();
      wait.reject();
    });
    watchdog.start();
  }

  template <typename T>
  T* Get(const char* name) {
    // A missing child records a failure naming it, and the pointer is still returned, null in that
    // case.
    T* child = options.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }

  // Discovers the simulated terminal the way the search does and waits for its domain.
  void Discover() {
    QSignalSpy added(&protocol, &TSettingsProtocol::DeviceAdded);
    // The info query must create the record before the domain query can fill that record's domain.
    ASSERT_TRUE(protocol.SendQueryInfo("127.0.0.1"));
    ASSERT_TRUE(added.wait(10000));
    ASSERT_TRUE(protocol.SendQueryDomain("127.0.0.1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.Clients[0].Domain.isEmpty(); }, 10000));
  }

  // Prepares record 0 for a frame set to its own address and confirms the dialog with
  // the server found by DNS name, number 9 and the MAC kept.
  void PrepareFrameSet() {
    // FrameMode selects the frame dialect, and broadcast false makes the record's own address the
    // target.
    state.FrameMode = true;
    ASSERT_TRUE(protocol.PrepareOptions("0", false, QHostAddress("127.0.0.1")));
    // Choosing the server by DNS name makes the set send the domain before the parameters.
    Get<QRadioButton>("DNSRBox")->click();
    Get<QLineEdit>("Edit3")->setText("new.example");
    Get<QLineEdit>("CIDEdit")->setText("9");
    Get<QCheckBox>("MACCheckBox")->setChecked(false);
    Get<QPushButton>("Button1")->click();
    // On failure, the recorded messages show why the dialog refused.
    ASSERT_EQ(options.result(), QDialog::Accepted) << messenger.messages.join('|').toStdString();
    // Cleared so the tests see only the set's own messages.
    messenger.messages.clear();
  }

  LanrigSimTerminal sim{LanrigSimTerminal::Settings{}};
  TUnitState state;
  RecordingMessenger messenger;
  TUdpServer udp;
  TFrmWaitting wait;
  TFormOptions options{state, messenger};
  TSettingsProtocol protocol{state, udp, wait, options, messenger};
  QTimer watchdog;
};

// The record's fields come from the simulator's default settings, and the query frames are checked
// byte for byte.
TEST_F(TSettingsProtocolTest, DiscoveryFillsTheRecord) {
  Discover();
  ASSERT_EQ(state.Clients.size(), 1);
  const TClientAttr& r = state.Clients[0];
  EXPECT_EQ(r.DevType, 5);
  EXPECT_EQ(r.Ip, "127.0.0.1");
  EXPECT_EQ(r.Mac, "00-E0-12-34-56-78");
  EXPECT_EQ(r.Mask, "255.0.0.0");
  EXPECT_EQ(r.Gateway, "127.0.0.254");
  EXPECT_EQ(r.ServerIp, "127.0.0.100");
  EXPECT_EQ(r.DnsIp, "127.0.0.53");
  EXPECT_EQ(r.Number, 7);
  EXPECT_EQ(r.IdWord, 0x1234);
  EXPECT_EQ(r.Port, 8901);  // sent least significant byte first
  EXPECT_EQ(r.Flags, 0);
  EXPECT_EQ(r.Domain, "pa.example");
  EXPECT_EQ(Hex(sim.ReceivedOf(Kind::QueryInfo).at(0).bytes), "AA020009");
  EXPECT_EQ(Hex(sim.ReceivedOf(Kind::QueryDomain).at(0).bytes), "AA02000B");
}

TEST_F(TSettingsProtocolTest, FrameChainSetsDomainThenParams) {
  Discover();
  QSignalSpy updated(&protocol, &TSettingsProtocol::DeviceUpdated);
  PrepareFrameSet();
  EXPECT_EQ(state.TargetHost, "127.0.0.1");
  EXPECT_TRUE(state.DomainFirst);

  // SendSetFrames returns only once the chain has finished, so the results below are final.
  protocol.SendSetFrames();

  EXPECT_EQ(messenger.messages, QStringList{"参数设置成功完成！"});
  const auto setDomain = sim.ReceivedOf(Kind::SetDomain);
  const auto setParams = sim.ReceivedOf(Kind::SetParams);
  ASSERT_EQ(setDomain.size(), 1u);
  ASSERT_EQ(setParams.size(), 1u);
  // The domain frame reached the simulator before the parameter frame.
  EXPECT_LT(setDomain[0].at, setParams[0].at);
  EXPECT_EQ(Hex(setDomain[0].bytes), "AA12001A" "0700" "3412" + Hex("new.example") + "00");
  EXPECT_EQ(Hex(setParams[0].bytes),
            "AA270005" "0700" "3412" "00E012345678" "7F000001" "FF000000" "0900" "FFFF"
            "7F0000FE" "7F000064" "22C5" "7F000035" "02");

  const LanrigSimTerminal::Settings now = sim.Current();
  EXPECT_EQ(now.domain, "new.example");
  EXPECT_EQ(now.number, 9);
  EXPECT_EQ(now.port, 8901);
  EXPECT_EQ(now.flags, 2);

  const TClientAttr& r = state.Clients[0];
  EXPECT_EQ(r.Number, 9);
  // A finished set marks the record's IdWord as 0xFFFF.
  EXPECT_EQ(r.IdWord, 0xFFFF);
  EXPECT_EQ(r.Domain, "new.example");
  EXPECT_EQ(r.Flags, 2);
  EXPECT_EQ(r.DnsIp, "127.0.0.53");
  ASSERT_EQ(updated.count(), 1);
  EXPECT_EQ(updated.at(0).at(0).toInt(), 0);
  EXPECT_FALSE(wait.isVisible());
}

// Four drops of each frame are still recovered, because the domain and parameter exchanges each
// get their own five transmissions rather than sharing one count.
TEST_F(TSettingsProtocolTest, EachFrameExchangeHasItsOwnFiveTransmissions) {
  Discover();
  sim.DropNext(Kind::SetDomain, 4);
  sim.DropNext(Kind::SetParams, 4);
  PrepareFrameSet();
  protocol.SendSetFrames();
  EXPECT_EQ(messenger.messages, QStringList{"参数设置成功完成！"});
  EXPECT_EQ(sim.ReceivedOf(Kind::SetDomain).size(), 5u);
  EXPECT_EQ(sim.ReceivedOf(Kind::SetParams).size(), 5u);
  EXPECT_EQ(sim.Current().number, 9);
}

TEST_F(TSettingsProtocolTest, UnansweredSetParamsFailsAfterFiveTransmissions) {
  Discover();
  sim.DropNext(Kind::SetParams, 1000);
  PrepareFrameSet();
  // Choosing the server by IP and confirming again clears DomainFirst, so only parameter frames
  // are sent.
  Get<QRadioButton>("SrvIpRBox")->click();
  Get<QPushButton>("Button1")->click();
  ASSERT_FALSE(state.DomainFirst);
  messenger.messages.clear();
  QSignalSpy updated(&protocol, &TSettingsProtocol::DeviceUpdated);

  protocol.SendSetFrames();

  EXPECT_EQ(messenger.messages, QStringList{"参数设置失败。"});
  const auto sent = sim.ReceivedOf(Kind::SetParams);
  ASSERT_EQ(sent.size(), 5u);
  // Every resend repeats the first frame unchanged.
  for (const auto& d : sent) EXPECT_EQ(d.bytes, sent[0].bytes);
  // Four intervals lie between the first and the last transmission.
  EXPECT_GE(sent[4].at - sent[0].at, std::chrono::milliseconds(4 * kInterval * 9 / 10));
  // No domain frame goes out, and the failed set leaves record 0's number at 7 and emits no
  // update.
  EXPECT_TRUE(sim.ReceivedOf(Kind::SetDomain).empty());
  EXPECT_EQ(state.Clients[0].Number, 7);
  EXPECT_EQ(updated.count(), 0);
}

TEST_F(TSettingsProtocolTest, BroadcastFrameSetThroughTheDialog) {
  Discover();
  // AutoConfirm edits the options dialog when it appears, entering number 12 and asking for a
  // fresh MAC.
  AutoConfirm confirm(&options, [](TFormOptions* dialog) {
    dialog->findChild<QLineEdit*>("CIDEdit")->setText("12");
    dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(true);
  });
  // RunFrameSet prepares the record, shows the dialog and runs the chain.
  EXPECT_TRUE(protocol.RunFrameSet("0", true, QHostAddress("127.0.0.1")));
  EXPECT_EQ(confirm.shown, 1);
  EXPECT_EQ(state.TargetHost, "127.0.0.1");  // the broadcast address of this test
  EXPECT_TRUE(messenger.messages.endsWith("参数设置成功完成！"));
  EXPECT_EQ(sim.Current().number, 12);
  const QString mac = options.findChild<QLineEdit*>("MACEdit")->text();
  // The new MAC keeps the 00-E0- prefix, and the same text ends up in the record and in the
  // simulator.
  EXPECT_TRUE(mac.startsWith("00-E0-"));
  EXPECT_EQ(state.Clients[0].Mac, mac);
  EXPECT_EQ(MacText(sim.Current().mac.data()), mac);
}

// The terminal's first acknowledgement is lost and another host acknowledges meanwhile:
// the set goes on until the terminal itself answers the resend.
TEST_F(TSettingsProtocolTest, BroadcastSetIgnoresAcknowledgementsOfOtherHosts) {
  Discover();
  // The first SetParams is dropped, so the terminal's only answer comes after the resend.
  sim.DropNext(Kind::SetParams, 1);
  Stranger stranger(&wait, udp.LocalPort(), QByteArray::fromHex("AA020006"));
  ASSERT_TRUE(stranger.bound);
  QSignalSpy reads(&udp, &TUdpServer::UDPRead);
  AutoConfirm confirm(&options, [](TFormOptions* dialog) {
    dialog->findChild<QRadioButton*>("SrvIpRBox")->click();
    dialog->findChild<QLineEdit*>("CIDEdit")->setText("12");
    dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(false);
  });

  EXPECT_TRUE(protocol.RunFrameSet("0", true, QHostAddress("127.0.0.1")));

  EXPECT_EQ(state.TargetHost, protocol.BroadcastHost());
  // The stranger's ack was handled first, yet a second SetParams still went out, so that ack did
  // not end the set.
  EXPECT_EQ(Senders(reads), QStringList({Stranger::Address(), "127.0.0.1"}));
  EXPECT_EQ(sim.ReceivedOf(Kind::SetParams).size(), 2u);
  EXPECT_EQ(messenger.messages, QStringList{"参数设置成功完成！"});
  EXPECT_EQ(sim.Current().number, 12);
  EXPECT_EQ(state.Clients[0].Number, 12);
}

// Another host's "Read_IP" reply arrives first: the dialog is filled from the target's.
TEST_F(TSettingsProtocolTest, TextReadTakesTheReplyOfItsTargetOnly) {
  // The first read is dropped, so the stranger's reply, sent when the wait shows, is the first
  // Read_IP to arrive.
  sim.DropNext(Kind::ReadIp, 1);
  const QByteArray foreign = "Read_IP" + QByteArray::fromHex("00E04C112233" "0A000005" "FF000000" "0A0000FE"
                                                             "0A000064" "22C5" "6300" "0000" "08080808" "00" "00");
  Stranger stranger(&wait, udp.LocalPort(), foreign);
  ASSERT_TRUE(stranger.bound);
  QSignalSpy reads(&udp, &TUdpServer::UDPRead);
  QString number;
  // Captures the number the dialog was filled with at the moment it appears.
  AutoConfirm confirm(&options, [&](TFormOptions* dialog) { number = dialog->findChild<QLineEdit*>("CIDEdit")->text(); });

  EXPECT_TRUE(protocol.ReadWriteTextDialect("127.0.0.1"));

  ASSERT_GE(reads.count(), 2);
  EXPECT_EQ(Senders(reads).mid(0, 2), QStringList({Stranger::Address(), "127.0.0.1"}));
  // Two reads were sent, so the stranger's reply did not satisfy the read.
  EXPECT_EQ(sim.ReceivedOf(Kind::ReadIp).size(), 2u);
  EXPECT_EQ(number, "7");  // the terminal's number, not 99
}

TEST_F(TSettingsProtocolTest, NoFrameSetAfterAFailedPrepare) {
  Discover();
  state.TargetHost = "127.0.0.1";  // left from an earlier set
  AutoConfirm confirm(&options, [](TFormOptions*) {});
  // "not a row" names no record, so the dialog is never shown and no frame is sent despite the
  // stale target.
  EXPECT_FALSE(protocol.RunFrameSet("not a row", true, QHostAddress("127.0.0.1")));
  EXPECT_EQ(messenger.messages, QStringList{"软件处理数据时出错，请与供应商联系！"});
  EXPECT_EQ(confirm.shown, 0);
  EXPECT_TRUE(sim.ReceivedOf(Kind::SetParams).empty());
  EXPECT_TRUE(sim.ReceivedOf(Kind::SetDomain).empty());
}

// Enters a new address and static settings in the dialog the text read filled.
void EnterNewAddress(TFormOptions* dialog, bool newMac) {
  dialog->findChild<QRadioButton*>("IpRBox")->click();
  dialog->findChild<TIPEdit*>("IPEdit2")->SetIPString("127.0.0.2");
  dialog->findChild<TIPEdit*>("IPEdit5")->SetIPString("127.0.0.1");
  dialog->findChild<QRadioButton*>("SrvIpRBox")->click();
  // setChecked does not emit clicked, so the dialog's click handler is called next to apply the
  // change as a click would.
  dialog->findChild<QCheckBox*>("PortCheckBox")->setChecked(false);
  dialog->PortCheckBoxClick();
  // 300 does not fit in one byte, which tests that the number is sent as two bytes.
  dialog->findChild<QLineEdit*>("CIDEdit")->setText("300");
  dialog->findChild<QCheckBox*>("MACCheckBox")->setChecked(newMac);
}

TEST_F(TSettingsProtocolTest, TextChainWithNewMac) {
  QStringList filled;
  // Records what the text read put into the dialog before the new values are entered.
  AutoConfirm confirm(&options, [&](TFormOptions* dialog) {
    filled << dialog->findChild<QLineEdit*>("CIDEdit")->text() << dialog->findChild<QLineEdit*>("Edit3")->text()
           << (dialog->findChild<QCheckBox*>("PortCheckBox")->isChecked() ? "port" : "default");
    EnterNewAddress(dialog, true);
  });

  EXPECT_TRUE(protocol.ReadWriteTextDialect("127.0.0.1"));

  EXPECT_EQ(messenger.messages, QStringList{"终端属性设置成功！"});
  EXPECT_EQ(confirm.shown, 1);
  EXPECT_EQ(filled, QStringList({"7", "pa.example", "port"}));  // 8901 is not the default 8900
  // The read and SetupMac go to socket 1, the current address 127.0.0.1.
  EXPECT_EQ(Sockets(sim.ReceivedOf(Kind::ReadIp)), std::vector<int>{1});
  EXPECT_EQ(Sockets(sim.ReceivedOf(Kind::SetupMac)), std::vector<int>{1});
  // The first SetupIP4 goes to the new address.
  const auto setup = sim.ReceivedOf(Kind::SetupIP4);
  ASSERT_EQ(Sockets(setup), std::vector<int>{2});
  EXPECT_EQ(Hex(setup[0].bytes), Hex("SetupIP4") + "7F000002" "FF000000" "7F000001" "7F000064" "22C4" "2C01" "FFFF"
                                     "7F000035" "00" "00" + Hex("/*/"));
  // The generated MAC that SetupMac sent starts with the bytes 00 and E0.
  const auto mac = sim.SetupMacBytes();
  EXPECT_EQ(mac[0], 0x00);
  EXPECT_EQ(mac[1], 0xE0);
  EXPECT_EQ(sim.Current().number, 300);
  EXPECT_EQ(sim.Current().ip, (LanrigSimTerminal::Ip{127, 0, 0, 2}));
  // The text chain leaves FrameMode off.
  EXPECT_FALSE(state.FrameMode);
}

TEST_F(TSettingsProtocolTest, TextSetupIP4ResendsGoToTheTarget) {
  sim.DropNext(Kind::SetupIP4, 1);
  AutoConfirm confirm(&options, [](TFormOptions* dialog) { EnterNewAddress(dialog, true); });
  EXPECT_TRUE(protocol.ReadWriteTextDialect("127.0.0.1"));
  EXPECT_EQ(messenger.messages, QStringList{"终端属性设置成功！"});
  EXPECT_EQ(Sockets(sim.ReceivedOf(Kind::SetupIP4)), (std::vector<int>{2, 1}));
}

TEST_F(TSettingsProtocolTest, TextChainWithoutMacSendsSetupIP4) {
  AutoConfirm confirm(&options, [](TFormOptions* dialog) { EnterNewAddress(dialog, false); });
  EXPECT_TRUE(protocol.ReadWriteTextDialect("127.0.0.1"));
  EXPECT_EQ(messenger.messages, QStringList{"终端属性设置成功！"});
  // Without a new MAC, no SetupMac is sent and SetupIP4 goes to the current address on socket 1.
  EXPECT_TRUE(sim.ReceivedOf(Kind::SetupMac).empty());
  EXPECT_EQ(Sockets(sim.ReceivedOf(Kind::SetupIP4)), std::vector<int>{1});
  EXPECT_EQ(wait.Text(), "正在设置终端属性，请稍候...");
}

// The read and the set draw from one retry count instead of each starting afresh.
TEST_F(TSettingsProtocolTest, TextReadAndSetShareTheRetryCount) {
  struct Case {
    int readDrops;
    int macDrops;
    QString message;
    size_t macSent;
    QString waitText;
  } cases[] = {
      // The read took 3 transmissions, the set 3 more: still within 5.
      {2, 2, "终端属性设置成功！", 3, "正在设置终端属性，请稍候..."},
      // A fresh count would have allowed a fourth SetupMac.
      {2, 3, "IP设置失败。", 3, "正在写入网卡硬件地址，请稍候..."},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh simulator, so drop counts and received lists start empty, and the
    // protocol's text port is redirected to it.
    LanrigSimTerminal terminal{LanrigSimTerminal::Settings{}};
    ASSERT_TRUE(terminal.Start("127.0.0.1", {"127.0.0.1", "127.0.0.2"}));
    protocol.SetTextPort(terminal.TextPort());
    terminal.DropNext(Kind::ReadIp, c.readDrops);
    terminal.DropNext(Kind::SetupMac, c.macDrops);
    messenger.messages.clear();
    AutoConfirm confirm(&options, [](TFormOptions* dialog) { EnterNewAddress(dialog, true); });

    EXPECT_TRUE(protocol.ReadWriteTextDialect("127.0.0.1"));

    EXPECT_EQ(messenger.messages, QStringList{c.message}) << c.macDrops;
    EXPECT_EQ(terminal.ReceivedOf(Kind::ReadIp).size(), size_t(c.readDrops + 1)) << c.macDrops;
    // In the failing case only three SetupMac transmissions go out before the failure message, and
    // the wait text stays at the MAC stage.
    EXPECT_EQ(terminal.ReceivedOf(Kind::SetupMac).size(), c.macSent) << c.macDrops;
    EXPECT_EQ(wait.Text(), c.waitText) << c.macDrops;
  }
}

TEST_F(TSettingsProtocolTest, UnansweredTextReadFails) {
  // Every read is dropped, so after five tries the read fails, the dialog never opens and the wait
  // text stays at the read stage.
  sim.DropNext(Kind::ReadIp, 1000);
  AutoConfirm confirm(&options, [](TFormOptions*) {});
  EXPECT_TRUE(protocol.ReadWriteTextDialect("127.0.0.1"));
  EXPECT_EQ(messenger.messages,
            QStringList{"读取终端信息失败，请确认网络连接正常\r且目标终端 IP 地址填写正确，然后再试！"});
  EXPECT_EQ(sim.ReceivedOf(Kind::ReadIp).size(), 5u);
  EXPECT_EQ(confirm.shown, 0);
  EXPECT_EQ(wait.Text(), "正在读取终端信息，请稍候...");
}

TEST_F(TSettingsProtocolTest, TextReadToABadAddressIsRefused) {
  // 300 is not a valid octet, so the address is refused before anything is sent.
  EXPECT_FALSE(protocol.ReadWriteTextDialect("300.1.2.3"));
  EXPECT_EQ(messenger.messages, QStringList{"目标终端IP地址填写有误，无法读取终端信息!"});
  EXPECT_TRUE(sim.Received().empty());
}

}  // namespace
