/*
 * Tests the settings dialog through its named child controls, with a RecordingMessenger taking the
 * message boxes and a TUnitState receiving the built command. EnterValidStatic fills every field
 * with entries that pass all checks. Each test then changes one thing, presses Button1 through
 * Confirm, and reads back whether the dialog accepted, the recorded messages, the focused control
 * and state.PendingCommand. The command tests pin the exact bytes built in text mode (SetupIP4,
 * SetupMac) and in frame mode. The check table pins the order and text of the validation messages,
 * and the remaining tests cover the defaults button, field enabling, input filtering and
 * FillFrom/StoreInto.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "QtPrinters.h"

#include "RecordingMessenger.h"
#include "TFormOptions.h"
#include "TIPEdit.h"
#include "TIPFieldEdit.h"
#include "TUnitState.h"

namespace {

// Turns a hex literal into raw bytes; "04D2" gives the two bytes 0x04 0xD2.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

class TFormOptionsTest : public testing::Test {
 public:  // the check table's entries work on the fixture
  template <typename T>
  T* Get(const char* name) {
    // Finds the control by object name among the dialog's descendants; a missing name records a
    // test failure that names it.
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  TIPEdit* Ip(const char* name) { return Get<TIPEdit>(name); }
  QLineEdit* Edit(const char* name) { return Get<QLineEdit>(name); }
  QCheckBox* Box(const char* name) { return Get<QCheckBox>(name); }

  // Picks radio button `name` the way the operator does.
  void Choose(const char* name) { Get<QRadioButton>(name)->click(); }

  // Entries that pass every check with the static choice.
  void EnterValidStatic() {
    Choose("IpRBox");
    Ip("IPEdit2")->SetIPString("192.168.1.99");
    Ip("IPEdit4")->SetIPString("255.255.255.0");
    Ip("IPEdit5")->SetIPString("192.168.1.1");
    Ip("IPEdit3")->SetIPString("192.168.1.100");
    Ip("Edit1")->SetIPString("192.168.1.53");
    Choose("SrvIpRBox");
    // With the box unticked, the command carries the default port instead of Edit2's text:
    // TextModeBuildsSetupMacOrSetupIP4 gets 22C4 (8900) although Edit2 holds "8901".
    SetPortBox(false);
    Edit("Edit2")->setText("8901");
    // The duplicate cases reuse 258; Edit3 stays empty because only the DNS choice demands a
    // domain.
    Edit("CIDEdit")->setText("258");
    Edit("Edit3")->setText("");
    // Unticked, the MAC box lets MACEdit's own text go into frame-mode commands, as 001122334455.
    Box("MACCheckBox")->setChecked(false);
    Edit("MACEdit")->setText("00-11-22-33-44-55");
  }

  // Ticks or unticks the port box as the fillers do, with its handler.
  void SetPortBox(bool ticked) {
    Box("PortCheckBox")->setChecked(ticked);
    // setChecked emits no clicked signal, so the handler that enables or disables Edit2 is called
    // directly.
    dialog.PortCheckBoxClick();
  }

  // Presses 确认; returns true when the dialog accepted.
  bool Confirm() {
    // 0 is QDialog::Rejected; resetting first stops an Accepted left over from an earlier press
    // from counting for this one.
    dialog.setResult(0);
    Get<QPushButton>("Button1")->click();
    return dialog.result() == QDialog::Accepted;
  }

  // Name of the control holding the dialog's focus (an IP edit for its fields).
  QString FocusName() {
    QWidget* focus = dialog.focusWidget();
    // Focus inside an IP edit sits on one of its TIPFieldEdit children, so the parent's name is
    // reported instead.
    if (auto* field = qobject_cast<TIPFieldEdit*>(focus)) focus = field->parentWidget();
    return focus ? focus->objectName() : QString();
  }

  static TClientAttr Record(quint16 type, quint16 number, const char* ip) {
    TClientAttr r;
    r.DevType = type;
    r.Number = number;
    r.Ip = ip;
    return r;
  }

  // Members are built in declaration order, so state and messenger exist before the dialog that is
  // given them.
  TUnitState state;
  RecordingMessenger messenger;
  TFormOptions dialog{state, messenger};
};

TEST_F(TFormOptionsTest, ValidEntriesBuildAndAccept) {
  EnterValidStatic();
  EXPECT_TRUE(Confirm());
  EXPECT_TRUE(messenger.messages.isEmpty());
  EXPECT_TRUE(state.PendingCommand.startsWith("SetupIP4"));
}

TEST_F(TFormOptionsTest, ChecksRunInOrderWithTheirMessages) {
  struct Case {
    const char* what;
    std::function<void(TFormOptionsTest*)> enter;
    QString message;
    QString focus;
  };
  const QString sameType = "已有同类型的设备(IP：192.168.1.21)使用此数字终端编号，请重新设置。";
  // Each case breaks exactly one entry of the valid set. The focus column names the control the
  // failing check moves to: for a mask with a hole, that is the gateway edit, not the mask.
  const std::vector<Case> cases = {
      {"address 0.0.0.0", [](auto* t) { t->Ip("IPEdit2")->SetIPString("0.0.0.0"); }, "IP有错误，地址范围不正确！", "IPEdit2"},
      {"mask 0.0.0.0", [](auto* t) { t->Ip("IPEdit4")->SetIPString("0.0.0.0"); }, "子网掩码有错误，地址范围不正确！", "IPEdit4"},
      {"mask all ones", [](auto* t) { t->Ip("IPEdit4")->SetIPString("255.255.255.255"); }, "子网掩码有错误，地址范围不正确！", "IPEdit4"},
      {"gateway 0.0.0.0", [](auto* t) { t->Ip("IPEdit5")->SetIPString("0.0.0.0"); }, "网关有错误，地址范围不正确！", "IPEdit5"},
      {"mask with a hole", [](auto* t) { t->Ip("IPEdit4")->SetIPString("255.255.0.255"); }, "子网掩码或网关有错误，地址范围不正确！", "IPEdit5"},
      {"gateway elsewhere", [](auto* t) { t->Ip("IPEdit5")->SetIPString("192.168.2.1"); }, "子网掩码或网关有错误，地址范围不正确！", "IPEdit5"},
      {"255 in the address", [](auto* t) { t->Ip("IPEdit2")->SetIPString("192.168.1.255"); }, "IP地址设置不允许有255！", "IPEdit2"},
      {"255 in the gateway", [](auto* t) { t->Ip("IPEdit5")->SetIPString("192.168.1.255"); }, "IP地址设置不允许有255！", "IPEdit5"},
      {"255 in the server", [](auto* t) { t->Ip("IPEdit3")->SetIPString("192.255.1.100"); }, "IP地址设置不允许有255！", "IPEdit3"},
      {"address ends in 0",
       [](auto* t) {
         t->Ip("IPEdit2")->SetIPString("10.0.0.0");
         t->Ip("IPEdit4")->SetIPString("255.0.0.0");
         t->Ip("IPEdit5")->SetIPString("10.0.0.1");
       },
       "IP地址的首位和未位不允许为0！", "IPEdit2"},
      {"gateway ends in 0", [](auto* t) { t->Ip("IPEdit5")->SetIPString("192.168.1.0"); }, "IP地址的首位和未位不允许为0！", "IPEdit5"},
      {"server starts with 0", [](auto* t) { t->Ip("IPEdit3")->SetIPString("0.1.2.3"); }, "IP地址的首位和未位不允许为0！", "IPEdit3"},
      {"address of another device",
       [](auto* t) {
         t->state.Clients = {Record(5, 1, "192.168.1.20"), Record(5, 2, "192.168.1.99")};
         t->state.SelIndex = 0;
       },
       "IP地址与列表中的设备冲突！", "IPEdit2"},
      {"number of another device of the type",
       [](auto* t) {
         // Record 1 has the same type 5 and CIDEdit's number 258.
         t->state.Clients = {Record(5, 3, "192.168.1.20"), Record(5, 258, "192.168.1.21")};
         t->state.SelIndex = 0;
       },
       sameType, "CIDEdit"},
      {"not a number counts as 1 there",
       [](auto* t) {
         // The duplicate check, which runs before the number check, reads an empty CIDEdit as 1,
         // so the duplicate message comes first.
         t->state.Clients = {Record(5, 3, "192.168.1.20"), Record(5, 1, "192.168.1.21")};
         t->state.SelIndex = 0;
         t->Edit("CIDEdit")->setText("");
       },
       sameType, "CIDEdit"},
      {"empty domain with DNS",
       [](auto* t) { t->Choose("DNSRBox"); },
       "域名不能为空！", "Edit3"},
      {"empty domain with DHCP and DNS, nothing else checked",
       [](auto* t) {
         t->Ip("IPEdit2")->SetIPString("0.0.0.0");
         t->Choose("DHCPRBox");
         t->Choose("DNSRBox");
       },
       "域名不能为空！", "Edit3"},
      {"port not a number",
       [](auto* t) {
         t->SetPortBox(true);
         t->Edit("Edit2")->setText("");
       },
       "服务器端口输入有误！", "Edit2"},
      {"port over 65535",
       [](auto* t) {
         t->SetPortBox(true);
         // 65536 is one past the 16-bit range.
         t->Edit("Edit2")->setText("65536");
       },
       "服务器端口输入有误！", "Edit2"},
      {"number empty", [](auto* t) { t->Edit("CIDEdit")->setText(""); }, "终端编号输入有误！", "CIDEdit"},
      {"number 0", [](auto* t) { t->Edit("CIDEdit")->setText("0"); }, "终端编号输入有误！", "CIDEdit"},
      {"number over 65535", [](auto* t) { t->Edit("CIDEdit")->setText("65536"); }, "终端编号输入有误！", "CIDEdit"},
  };
  // Every case starts afresh: new state, no messages, valid entries, and focus parked on the port
  // box so that any wrong focus move shows up.
  for (const Case& c : cases) {
    state = TUnitState();
    messenger.messages.clear();
    EnterValidStatic();
    Box("PortCheckBox")->setFocus();  // somewhere the checks never send it
    c.enter(this);
    // A failed check must leave the pending command as it was.
    state.PendingCommand = "untouched";
    EXPECT_FALSE(Confirm()) << c.what;
    EXPECT_EQ(messenger.messages, QStringList{c.message}) << c.what;
    EXPECT_EQ(FocusName(), c.focus) << c.what;
    EXPECT_EQ(state.PendingCommand, "untouched") << c.what;
  }
}

TEST_F(TFormOptionsTest, DuplicatesThatDoNotCount) {
  EnterValidStatic();
  // Its own record, and another type with the same number.
  state.Clients = {Record(5, 258, "192.168.1.99"), Record(4, 258, "192.168.1.21")};
  // Index 0 is the selected device itself, so its matching address and number are not clashes, and
  // the type-4 record's 258 does not clash across types.
  state.SelIndex = 0;
  EXPECT_TRUE(Confirm()) << messenger.messages.join("|").toStdString();
}

TEST_F(TFormOptionsTest, DhcpSkipsTheAddressChecks) {
  EnterValidStatic();
  // Address, mask and server are all invalid here, yet the DHCP choice lets the confirm pass
  // without a message.
  Ip("IPEdit2")->SetIPString("0.0.0.0");
  Ip("IPEdit4")->SetIPString("255.255.0.255");
  Ip("IPEdit3")->SetIPString("255.255.255.255");
  Choose("DHCPRBox");
  EXPECT_TRUE(Confirm());
  EXPECT_TRUE(messenger.messages.isEmpty());
}

TEST_F(TFormOptionsTest, PortQuestionCanCancel) {
  EnterValidStatic();
  SetPortBox(true);
  Edit("Edit2")->setText("1234");
  // A No answer to the port question gives neither a command nor an error message.
  messenger.confirmAnswer = false;
  state.PendingCommand = "untouched";
  EXPECT_FALSE(Confirm());
  EXPECT_EQ(messenger.questions,
            QStringList{"您勾选了“指定服务器端口”，这样可能会造成设备无法连接服务器，确认要继续操作吗？"});
  EXPECT_TRUE(messenger.messages.isEmpty());
  EXPECT_EQ(state.PendingCommand, "untouched");

  messenger.confirmAnswer = true;
  EXPECT_TRUE(Confirm());
  // The 8-byte "SetupIP4" is followed by four 4-byte addresses (16 bytes), then the port.
  EXPECT_EQ(state.PendingCommand.mid(8 + 16, 2), Hex("04D2"));  // 1234, MSB first
}

TEST_F(TFormOptionsTest, FrameModeBuildsSetParams) {
  EnterValidStatic();
  state.FrameMode = true;
  // Frame mode writes these two values low byte first: 0x0A0B appears as 0B0A and 0xC0DE as DEC0.
  state.CurNumber = 0x0A0B;
  state.CurIdWord = 0xC0DE;
  dialog.SetDefaultPort(8907);
  ASSERT_TRUE(Confirm());
  EXPECT_EQ(state.PendingCommand.toHex().toUpper(),
            QByteArray("AA270005" "0B0A" "DEC0" "001122334455" "C0A80163" "FFFFFF00" "0201" "FFFF"
                       "C0A80101" "C0A80164" "22CB" "C0A80135" "00"));
  EXPECT_FALSE(state.DomainFirst);

  // DHCP with DNS sets DomainFirst and makes the last byte 3, the same value FillFrom reads as
  // those two choices; static gave 0.
  Choose("DHCPRBox");
  Choose("DNSRBox");
  Edit("Edit3")->setText("pa.cn");
  ASSERT_TRUE(Confirm());
  EXPECT_TRUE(state.DomainFirst);
  EXPECT_EQ(static_cast<quint8>(state.PendingCommand.back()), 3);
  EXPECT_EQ(dialog.DomainText(), "pa.cn");
}

TEST_F(TFormOptionsTest, FrameModeGivesAFreshMacOnEveryConfirm) {
  EnterValidStatic();
  state.FrameMode = true;
  // Ticked, the box makes each confirm draw a new MAC, show it in MACEdit and write its six bytes
  // after the command's first eight.
  Box("MACCheckBox")->setChecked(true);
  QSet<QString> seen;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(Confirm());
    const QString mac = Edit("MACEdit")->text();
    EXPECT_TRUE(mac.startsWith("00-E0-")) << mac.toStdString();
    EXPECT_EQ(state.PendingCommand.mid(8, 6), MacBytes(mac));
    seen.insert(mac);
  }
  EXPECT_EQ(seen.size(), 20);
}

TEST_F(TFormOptionsTest, TextModeBuildsSetupMacOrSetupIP4) {
  EnterValidStatic();
  // In text mode a ticked box builds SetupMac with a random 00-E0 address, and MACEdit keeps its
  // old text.
  Box("MACCheckBox")->setChecked(true);
  ASSERT_TRUE(Confirm());
  EXPECT_EQ(Edit("MACEdit")->text(), "00-11-22-33-44-55");  // not shown for this command
  ASSERT_EQ(state.PendingCommand.size(), 8 + 6 + 3);
  EXPECT_TRUE(state.PendingCommand.startsWith("SetupMac" + Hex("00E0")));
  EXPECT_TRUE(state.PendingCommand.endsWith("/*/"));

  Box("MACCheckBox")->setChecked(false);
  // Unticked, the box gives SetupIP4; the default 8900 becomes 22C4 right after the four
  // addresses.
  dialog.SetDefaultPort(8900);
  ASSERT_TRUE(Confirm());
  EXPECT_EQ(state.PendingCommand, "SetupIP4" + Hex("C0A80163" "FFFFFF00" "C0A80101" "C0A80164" "22C4" "0201" "FFFF"
                                                   "C0A80135" "00" "00") + "/*/");
}

TEST_F(TFormOptionsTest, RandomMacForm) {
  QSet<QString> seen;
  for (int i = 0; i < 200; ++i) {
    const QString mac = dialog.RandomMac();
    // 17 characters: six two-digit hex parts joined by five dashes.
    ASSERT_EQ(mac.size(), 17);
    EXPECT_TRUE(mac.startsWith("00-E0-"));
    const QStringList parts = mac.split('-');
    ASSERT_EQ(parts.size(), 6);
    for (int p = 2; p < 6; ++p) {
      EXPECT_EQ(parts[p], parts[p].toUpper());
      bool ok = false;
      const int byte = parts[p].toInt(&ok, 16);
      // The four random bytes stay within 0x01..0xFD, so none is 00, FE or FF.
      EXPECT_TRUE(ok && byte >= 0x01 && byte <= 0xFD) << mac.toStdString();
    }
    seen.insert(mac);
  }
  // Identical back-to-back draws would leave fewer than 200 distinct entries in the set.
  EXPECT_EQ(seen.size(), 200);  // back-to-back draws differ
}

TEST_F(TFormOptionsTest, DefaultsLeaveNumberDnsAndDomain) {
  Edit("CIDEdit")->setText("77");
  Ip("Edit1")->SetIPString("1.2.3.4");
  Edit("Edit3")->setText("keep.cn");
  Choose("DHCPRBox");
  Choose("DNSRBox");
  Box("PortCheckBox")->click();
  Box("MACCheckBox")->setChecked(false);
  // The defaults button resets the address choices, addresses, port and MAC box, but keeps the
  // number, the DNS address and the domain text.
  Get<QPushButton>("XP_Button2")->click();

  EXPECT_EQ(Edit("CIDEdit")->text(), "77");
  EXPECT_EQ(Ip("Edit1")->IPString(), "1.2.3.4");
  EXPECT_EQ(Edit("Edit3")->text(), "keep.cn");
  EXPECT_TRUE(Get<QRadioButton>("IpRBox")->isChecked());
  EXPECT_FALSE(Get<QRadioButton>("DHCPRBox")->isChecked());
  EXPECT_TRUE(Get<QRadioButton>("SrvIpRBox")->isChecked());
  EXPECT_FALSE(Get<QRadioButton>("DNSRBox")->isChecked());
  EXPECT_EQ(Ip("IPEdit2")->IPString(), "192.168.1.99");
  EXPECT_EQ(Ip("IPEdit4")->IPString(), "255.255.255.0");
  EXPECT_EQ(Ip("IPEdit5")->IPString(), "192.168.1.1");
  EXPECT_EQ(Ip("IPEdit3")->IPString(), "192.168.1.2");
  EXPECT_TRUE(Ip("IPEdit2")->isEnabled());
  EXPECT_TRUE(Ip("IPEdit3")->isEnabled());
  EXPECT_FALSE(Ip("Edit1")->isEnabled());
  EXPECT_FALSE(Edit("Edit3")->isEnabled());
  EXPECT_FALSE(Box("PortCheckBox")->isChecked());
  EXPECT_FALSE(Edit("Edit2")->isEnabled());
  EXPECT_EQ(Edit("Edit2")->text(), "8900");
  EXPECT_TRUE(Box("MACCheckBox")->isChecked());
}

TEST_F(TFormOptionsTest, ChoicesEnableTheirFields) {
  Choose("DHCPRBox");
  EXPECT_FALSE(Ip("IPEdit2")->isEnabled());
  EXPECT_FALSE(Ip("IPEdit4")->isEnabled());
  EXPECT_FALSE(Ip("IPEdit5")->isEnabled());
  Choose("IpRBox");
  EXPECT_TRUE(Ip("IPEdit5")->isEnabled());
  Choose("DNSRBox");
  EXPECT_TRUE(Ip("Edit1")->isEnabled());
  EXPECT_TRUE(Edit("Edit3")->isEnabled());
  // Choosing DNS disables the server-IP edit and enables the DNS address and domain edits.
  EXPECT_FALSE(Ip("IPEdit3")->isEnabled());
  // click(), unlike setChecked, reaches the box's handler, so Edit2 follows each tick.
  Box("PortCheckBox")->click();
  EXPECT_TRUE(Edit("Edit2")->isEnabled());
  Box("PortCheckBox")->click();
  EXPECT_FALSE(Edit("Edit2")->isEnabled());
}

TEST_F(TFormOptionsTest, NumberAndPortFieldsTakeDigitsOnly) {
  Box("PortCheckBox")->click();
  for (const char* name : {"CIDEdit", "Edit2"}) {
    QLineEdit* edit = Edit(name);
    edit->clear();
    // Only the digits 1, 2 and 3 get through.
    QTest::keyClicks(edit, "1a2.-x3");
    EXPECT_EQ(edit->text(), "123") << name;
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), "12") << name;
    QTest::keyClicks(edit, "4567");
    EXPECT_EQ(edit->text(), "12456") << name;  // five characters at most
  }
}

TEST_F(TFormOptionsTest, MaskFieldFillsInWhenEntered) {
  // The window must be active for setFocus to deliver focus-in events to the fields.
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  Choose("IpRBox");
  Ip("IPEdit4")->SetIPString("0.0.0.0");
  Ip("IPEdit2")->Field(0)->setFocus();
  Ip("IPEdit4")->Field(2)->setFocus();
  EXPECT_EQ(Ip("IPEdit4")->IPString(), "255.255.255.0");
  Ip("IPEdit4")->SetIPString("255.255.0.0");
  Ip("IPEdit2")->Field(0)->setFocus();
  Ip("IPEdit4")->Field(0)->setFocus();
  EXPECT_EQ(Ip("IPEdit4")->IPString(), "255.255.0.0");
}

TEST_F(TFormOptionsTest, FillFromAndStoreInto) {
  TClientAttr settings;
  settings.Ip = "10.0.0.5";
  settings.Mask = "255.0.0.0";
  settings.Gateway = "10.0.0.1";
  settings.ServerIp = "10.0.0.100";
  settings.DnsIp = "10.0.0.53";
  settings.Port = 8900;
  settings.Number = 42;
  settings.Flags = 3;
  settings.Mac = "00-E0-01-02-03-04";
  settings.Domain = "pa.cn";
  // The port box follows the default port: 8900 equals it and leaves the box unticked, and the
  // later 8901 ticks it.
  dialog.SetDefaultPort(8900);
  Box("MACCheckBox")->setChecked(false);
  // Flags 3 selects DHCP and DNS, Flags 0 the static address and server IP; a set Mac ticks the
  // MAC box and fills MACEdit.
  dialog.FillFrom(settings);
  EXPECT_FALSE(Box("PortCheckBox")->isChecked());
  EXPECT_FALSE(Edit("Edit2")->isEnabled());
  EXPECT_TRUE(Get<QRadioButton>("DHCPRBox")->isChecked());
  EXPECT_TRUE(Get<QRadioButton>("DNSRBox")->isChecked());
  EXPECT_FALSE(Ip("IPEdit2")->isEnabled());
  EXPECT_FALSE(Ip("IPEdit3")->isEnabled());
  EXPECT_TRUE(Box("MACCheckBox")->isChecked());
  EXPECT_EQ(Edit("MACEdit")->text(), "00-E0-01-02-03-04");
  EXPECT_EQ(Edit("CIDEdit")->text(), "42");
  EXPECT_EQ(Ip("IPEdit2")->IPString(), "10.0.0.5");
  EXPECT_EQ(Ip("Edit1")->IPString(), "10.0.0.53");
  EXPECT_EQ(dialog.DomainText(), "pa.cn");

  settings.Port = 8901;
  settings.Flags = 0;
  dialog.FillFrom(settings);
  EXPECT_TRUE(Box("PortCheckBox")->isChecked());
  EXPECT_TRUE(Edit("Edit2")->isEnabled());
  EXPECT_TRUE(Get<QRadioButton>("IpRBox")->isChecked());
  EXPECT_TRUE(Get<QRadioButton>("SrvIpRBox")->isChecked());

  // With the static address and server IP chosen, StoreInto writes the address fields but leaves
  // DnsIp alone.
  TClientAttr stored;
  stored.DnsIp = "untouched";
  dialog.StoreInto(&stored);
  EXPECT_EQ(stored.Number, 42);
  EXPECT_EQ(stored.Ip, "10.0.0.5");
  EXPECT_EQ(stored.Mask, "255.0.0.0");
  EXPECT_EQ(stored.Gateway, "10.0.0.1");
  EXPECT_EQ(stored.ServerIp, "10.0.0.100");
  EXPECT_EQ(stored.DnsIp, "untouched");
  EXPECT_EQ(stored.Flags, 0);
  EXPECT_EQ(stored.Port, 8901);
  EXPECT_EQ(stored.Mac, "00-E0-01-02-03-04");

  Choose("DHCPRBox");
  Choose("DNSRBox");
  SetPortBox(false);
  Box("MACCheckBox")->setChecked(false);
  // Under DHCP with DNS it works the other way round: Ip is kept and DnsIp is written. The
  // unticked port box stores the default 8900, and the unticked MAC box stores an empty Mac.
  TClientAttr dhcp;
  dhcp.Ip = "kept";
  dialog.StoreInto(&dhcp);
  EXPECT_EQ(dhcp.Flags, 3);
  EXPECT_EQ(dhcp.Ip, "kept");
  EXPECT_EQ(dhcp.DnsIp, "10.0.0.53");
  EXPECT_EQ(dhcp.Port, 8900);
  EXPECT_EQ(dhcp.Mac, "");
}

}  // namespace
