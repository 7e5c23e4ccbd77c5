/*
 * Runs the terminal settings dialog. FillFrom loads a terminal's record into the address, server,
 * port, number and MAC controls, and the radio buttons enable the controls that match.
 * Button1Click validates the entries through CheckEntries, then builds one pending command into
 * the shared unit state and accepts. FrameMode and the MAC box decide which command is built: a
 * parameter frame, a MAC text command or an IPv4 text command, each filled from Values or a random
 * MAC. StoreInto copies the entries back into a record, and an event filter keeps the port and
 * number boxes to digits.
 */
#include "TFormOptions.h"

#include <QKeyEvent>

#include <algorithm>

#include "TIPEdit.h"
#include "TIPFieldEdit.h"
#include "TMessenger.h"
#include "TUnitState.h"
#include "Unit_Public.h"
#include "TerminalFrame.h"
#include "TextCommand.h"
#include "ui_TFormOptions.h"

namespace {

const int kMaxNumber = 65535;
const int kMaxPort = 65535;

// Builds the four address bytes in field order, first octet first, each field value cast to one
// byte.
QByteArray Octets(const TIPEdit* edit) {
  QByteArray bytes;
  for (int i = 0; i < 4; ++i) bytes.append(static_cast<char>(edit->Field(i)->Value()));
  return bytes;
}

bool HasOctet(const TIPEdit* edit, quint8 value) {
  for (int i = 0; i < 4; ++i) {
    if (edit->Field(i)->Value() == value) return true;
  }
  return false;
}

// CheckStaticAddress uses this to refuse the address, gateway and server edits.
bool FirstOrLastOctetZero(const TIPEdit* edit) { return edit->Field(0)->Value() == 0 || edit->Field(3)->Value() == 0; }

// A whole decimal number within [low, high], or -1.
int WholeNumber(const QString& text, int low, int high) {
  bool ok = false;
  const int number = text.toInt(&ok);
  // For the range 1 to 65535, "0", "70000" and "12a" all give -1, while "42" gives 42.
  return (ok && number >= low && number <= high) ? number : -1;
}

}  // namespace

TFormOptions::TFormOptions(TUnitState& state, TMessenger& messenger, QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TFormOptions>()), m_state(state), m_messenger(messenger),
      m_random(std::random_device{}()) {
  ui->setupUi(this);
  setFixedSize(365, 447);
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  ui->Label9->setVisible(false);

  ui->IPEdit2->SetIPString(QStringLiteral("192.168.1.99"));
  ui->IPEdit4->SetIPString(QStringLiteral("255.255.255.0"));
  ui->IPEdit5->SetIPString(QStringLiteral("192.168.1.99"));
  ui->IPEdit3->SetIPString(QStringLiteral("192.168.1.100"));
  ui->Edit1->SetIPString(QStringLiteral("221.4.8.1"));

  connect(ui->DHCPRBox, &QRadioButton::clicked, this, &TFormOptions::DHCPRBoxClick);
  connect(ui->IpRBox, &QRadioButton::clicked, this, &TFormOptions::IpRBoxClick);
  connect(ui->SrvIpRBox, &QRadioButton::clicked, this, &TFormOptions::SrvIpRBoxClick);
  connect(ui->DNSRBox, &QRadioButton::clicked, this, &TFormOptions::DNSRBoxClick);
  connect(ui->PortCheckBox, &QCheckBox::clicked, this, &TFormOptions::PortCheckBoxClick);
  connect(ui->IPEdit4, &TIPEdit::OnEnter, this, &TFormOptions::IPEdit4Enter);
  connect(ui->XP_Button2, &QPushButton::clicked, this, &TFormOptions::XP_Button2Click);
  connect(ui->Button1, &QPushButton::clicked, this, &TFormOptions::Button1Click);
  connect(ui->XP_Button1, &QPushButton::clicked, this, &QDialog::reject);
  // Key presses in the port and number boxes go to eventFilter, which drops non-digits.
  ui->Edit2->installEventFilter(this);
  ui->CIDEdit->installEventFilter(this);
}

TFormOptions::~TFormOptions() = default;

void TFormOptions::FillFrom(const TClientAttr& settings) {
  ui->IPEdit2->SetIPString(settings.Ip);
  ui->IPEdit4->SetIPString(settings.Mask);
  ui->IPEdit5->SetIPString(settings.Gateway);
  ui->IPEdit3->SetIPString(settings.ServerIp);
  ui->Edit2->setText(QString::number(settings.Port));
  // A port equal to m_defaultPort leaves the box unticked, and PortCheckBoxClick then disables the
  // edit to match.
  ui->PortCheckBox->setChecked(ui->Edit2->text() != QString::number(m_defaultPort));
  PortCheckBoxClick();
  ui->CIDEdit->setText(QString::number(settings.Number));
  ui->Edit1->SetIPString(settings.DnsIp);
  // Checking a radio button from code emits no clicked signal, so each branch calls its click
  // handler itself to enable the matching edits.
  if (settings.Flags & 1) {
    ui->DHCPRBox->setChecked(true);
    DHCPRBoxClick();
  } else {
    ui->IpRBox->setChecked(true);
    IpRBoxClick();
  }
  if (settings.Flags & 2) {
    ui->DNSRBox->setChecked(true);
    DNSRBoxClick();
  } else {
    ui->SrvIpRBox->setChecked(true);
    SrvIpRBoxClick();
  }
  // The MAC box is ticked on every fill. In frame mode BuildSetFrame therefore replaces the MAC
  // with a random one, and in text mode the MAC command is built, unless the user unticks the box.
  ui->MACCheckBox->setChecked(true);
  ui->MACEdit->setText(settings.Mac);
  ui->Edit3->setText(settings.Domain);
}

void TFormOptions::StoreInto(TClientAttr* record) const {
  // A number out of range gives -1 from WholeNumber, and max turns that into a stored 0.
  record->Number = static_cast<quint16>(std::max(0, WholeNumber(ui->CIDEdit->text(), 0, kMaxNumber)));
  // Both branches assign Flags afresh, so bit 1 from the earlier record is cleared before the
  // server choice sets it again; with DHCP the address fields keep their old values.
  if (ui->IpRBox->isChecked()) {
    record->Ip = ui->IPEdit2->IPString();
    record->Mask = ui->IPEdit4->IPString();
    record->Gateway = ui->IPEdit5->IPString();
    record->Flags = 0;
  } else {
    record->Flags = 1;
  }
  if (ui->SrvIpRBox->isChecked()) {
    record->ServerIp = ui->IPEdit3->IPString();
  } else {
    record->DnsIp = ui->Edit1->IPString();
    record->Flags |= 2;
  }
  record->Port = ServerPort();
  // An unticked MAC box leaves the record's MAC as it was.
  if (ui->MACCheckBox->isChecked()) record->Mac = ui->MACEdit->text();
}

QString TFormOptions::DomainText() const { return ui->Edit3->text(); }

QString TFormOptions::TerminalIp() const { return ui->IPEdit2->IPString(); }

bool TFormOptions::MacBoxTicked() const { return ui->MACCheckBox->isChecked(); }

QString TFormOptions::RandomMac() {
  // Random bytes run from 0x01 to 0xFD after the fixed 00-E0 prefix, giving for example
  // "00-E0-3A-01-FD-7C".
  std::uniform_int_distribution<int> byte(0x01, 0xFD);
  QString mac = QStringLiteral("00-E0");
  for (int i = 0; i < 4; ++i) mac += QStringLiteral("-%1").arg(byte(m_random), 2, 16, QLatin1Char('0')).toUpper();
  return mac;
}

void TFormOptions::BuildSetFrame() {
  // The random MAC is written into the edit first, so Values picks it up for the frame.
  if (ui->MACCheckBox->isChecked()) ui->MACEdit->setText(RandomMac());
  // The frame is addressed with the current number and id word held in the state, while Values
  // carries the new ones.
  m_state.PendingCommand = TerminalFrame::SetParams(m_state.CurNumber, m_state.CurIdWord, Values());
  m_state.DomainFirst = ui->DNSRBox->isChecked();
}

void TFormOptions::BuildSetupIP4() { m_state.PendingCommand = TextCommand::SetupIP4(Values()); }

// A fresh random MAC is used here, not the edit's text, and the edit is left unchanged.
void TFormOptions::BuildSetupMac() { m_state.PendingCommand = TextCommand::SetupMac(MacBytes(RandomMac())); }

void TFormOptions::DHCPRBoxClick() {
  ui->IPEdit2->setEnabled(false);
  ui->IPEdit4->setEnabled(false);
  ui->IPEdit5->setEnabled(false);
}

void TFormOptions::IpRBoxClick() {
  ui->IPEdit2->setEnabled(true);
  ui->IPEdit4->setEnabled(true);
  ui->IPEdit5->setEnabled(true);
}

void TFormOptions::SrvIpRBoxClick() {
  ui->Edit1->setEnabled(false);
  ui->Edit3->setEnabled(false);
  ui->IPEdit3->setEnabled(true);
}

void TFormOptions::DNSRBoxClick() {
  ui->Edit1->setEnabled(true);
  ui->Edit3->setEnabled(true);
  ui->IPEdit3->setEnabled(false);
}

void TFormOptions::PortCheckBoxClick() { ui->Edit2->setEnabled(ui->PortCheckBox->isChecked()); }

void TFormOptions::IPEdit4Enter() {
  if (ui->IPEdit4->IPString() == QLatin1String("0.0.0.0")) ui->IPEdit4->SetIPString(QStringLiteral("255.255.255.0"));
}

void TFormOptions::XP_Button2Click() {
  ui->IpRBox->setChecked(true);  // the group unchecks DHCPRBox
  IpRBoxClick();
  ui->IPEdit2->SetIPString(QStringLiteral("192.168.1.99"));
  ui->IPEdit4->SetIPString(QStringLiteral("255.255.255.0"));
  ui->IPEdit5->SetIPString(QStringLiteral("192.168.1.1"));
  ui->IPEdit3->SetIPString(QStringLiteral("192.168.1.2"));
  ui->SrvIpRBox->setChecked(true);  // the group unchecks DNSRBox
  SrvIpRBoxClick();
  ui->PortCheckBox->setChecked(false);
  // Unticking from code emits no clicked signal, so the edit is disabled here directly.
  ui->Edit2->setEnabled(false);
  ui->Edit2->setText(QStringLiteral("8900"));
  ui->MACCheckBox->setChecked(true);
}

void TFormOptions::Button1Click() {
  // The checks come first, so a refused entry leaves PendingCommand untouched and the dialog open.
  if (!CheckEntries()) return;
  if (m_state.FrameMode) {
    BuildSetFrame();
  } else if (ui->MACCheckBox->isChecked()) {
    BuildSetupMac();
  } else {
    BuildSetupIP4();
  }
  accept();
}

bool TFormOptions::CheckEntries() {
  if (ui->IpRBox->isChecked() && !CheckStaticAddress()) return false;

  // A domain is required whenever the server is not given by address.
  if (!ui->SrvIpRBox->isChecked() && ui->Edit3->text().isEmpty()) {
    return Refuse(tr("域名不能为空！"), ui->Edit3);
  }
  // The confirmation comes before the port check, so the operator is asked even about a port that
  // is then refused.
  if (ui->PortCheckBox->isChecked()) {
    if (!m_messenger.Confirm(
            this, tr("您勾选了“指定服务器端口”，这样可能会造成设备无法连接服务器，确认要继续操作吗？"))) {
      return false;
    }
    // The port travels in 16 bits.
    if (WholeNumber(ui->Edit2->text(), 0, kMaxPort) < 0) return Refuse(tr("服务器端口输入有误！"), ui->Edit2);
  }
  // Numbers run from 1 to 65535, as the dialog's label says, and travel in 16 bits.
  if (WholeNumber(ui->CIDEdit->text(), 1, kMaxNumber) < 0) return Refuse(tr("终端编号输入有误！"), ui->CIDEdit);
  return true;
}

bool TFormOptions::CheckStaticAddress() {
  const QString ip = ui->IPEdit2->IPString();
  const QString mask = ui->IPEdit4->IPString();
  const QString gateway = ui->IPEdit5->IPString();
  const QLatin1String none("0.0.0.0");
  // Checks run in order and stop at the first refusal, which focuses the edit concerned: a zero
  // address, a mask of all zeros or all ones, a zero gateway, then the combined check.
  if (ip == none) return Refuse(tr("IP有错误，地址范围不正确！"), ui->IPEdit2);
  if (mask == none || mask == QLatin1String("255.255.255.255")) {
    return Refuse(tr("子网掩码有错误，地址范围不正确！"), ui->IPEdit4);
  }
  if (gateway == none) return Refuse(tr("网关有错误，地址范围不正确！"), ui->IPEdit5);
  if (!CheckIpMaskGateway(ip, mask, gateway)) return Refuse(tr("子网掩码或网关有错误，地址范围不正确！"), ui->IPEdit5);

  // The server edit is checked in both loops whether the server is given by address or by DNS
  // name.
  for (TIPEdit* edit : {ui->IPEdit2, ui->IPEdit5, ui->IPEdit3}) {
    if (HasOctet(edit, 255)) return Refuse(tr("IP地址设置不允许有255！"), edit);
  }
  for (TIPEdit* edit : {ui->IPEdit2, ui->IPEdit5, ui->IPEdit3}) {
    if (FirstOrLastOctetZero(edit)) return Refuse(tr("IP地址的首位和未位不允许为0！"), edit);
  }

  // The selected row is skipped so a terminal may keep its own address; any other row with the
  // same address text is a clash.
  for (int i = 0; i < m_state.Clients.size(); ++i) {
    if (i != m_state.SelIndex && m_state.Clients[i].Ip == ip) return Refuse(tr("IP地址与列表中的设备冲突！"), ui->IPEdit2);
  }
  if (m_state.HasSelection()) {
    bool ok = false;
    int number = ui->CIDEdit->text().toInt(&ok);
    // A number that does not parse counts as 1 here; the number check in CheckEntries, which runs
    // after this, refuses it.
    if (!ok) number = 1;
    const quint16 type = m_state.Clients[m_state.SelIndex].DevType;
    for (int i = 0; i < m_state.Clients.size(); ++i) {
      const TClientAttr& other = m_state.Clients[i];
      // Only the same device type clashes, so two terminals of different types may both use number
      // 5.
      if (i != m_state.SelIndex && other.DevType == type && other.Number == number) {
        return Refuse(tr("已有同类型的设备(IP：") + other.Ip + tr(")使用此数字终端编号，请重新设置。"), ui->CIDEdit);
      }
    }
  }
  return true;
}

bool TFormOptions::Refuse(const QString& message, QWidget* focus) {
  m_messenger.ShowMessage(this, message);
  // Returns false so that callers can return its result directly.
  focus->setFocus(Qt::OtherFocusReason);
  return false;
}

TSetValues TFormOptions::Values() const {
  TSetValues values;
  values.Mac = MacBytes(ui->MACEdit->text());
  values.Ip = Octets(ui->IPEdit2);
  values.Mask = Octets(ui->IPEdit4);
  values.Gateway = Octets(ui->IPEdit5);
  values.ServerIp = Octets(ui->IPEdit3);
  values.DnsIp = Octets(ui->Edit1);
  // As in StoreInto, a bad number is sent as 0.
  values.Number = static_cast<quint16>(std::max(0, WholeNumber(ui->CIDEdit->text(), 0, kMaxNumber)));
  values.Port = ServerPort();
  values.Flags = FlagsByte();
  values.Domain = ui->Edit3->text();
  return values;
}

quint16 TFormOptions::ServerPort() const {
  // When unticked, the default port is used whatever Edit2 shows; when ticked, bad text gives -1,
  // which max turns into 0.
  const int port = ui->PortCheckBox->isChecked() ? WholeNumber(ui->Edit2->text(), 0, kMaxPort) : m_defaultPort;
  return static_cast<quint16>(std::max(0, port));
}

quint8 TFormOptions::FlagsByte() const {
  quint8 flags = 0;
  if (ui->DHCPRBox->isChecked()) flags |= 1;
  if (ui->DNSRBox->isChecked()) flags |= 2;
  return flags;
}

bool TFormOptions::eventFilter(QObject* watched, QEvent* event) {
  // Both boxes share one key handler, and a true result swallows the key.
  if (event->type() == QEvent::KeyPress && (watched == ui->Edit2 || watched == ui->CIDEdit)) {
    return Edit2KeyPress(static_cast<QKeyEvent*>(event));
  }
  return QDialog::eventFilter(watched, event);
}

bool TFormOptions::Edit2KeyPress(const QKeyEvent* event) const {
  const QString typed = event->text();
  // Keys that do not produce exactly one printable character pass through, so editing and
  // navigation keys still work.
  if (typed.size() != 1 || !typed[0].isPrint()) return false;  // Backspace, arrows, shortcuts
  // Keys pressed with Ctrl, Alt or Meta pass through, so shortcuts keep working.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  // Returns true, swallowing the key, for any other printable character: "5" reaches the edit,
  // while "a" and "-" do not.
  return !(typed[0] >= QLatin1Char('0') && typed[0] <= QLatin1Char('9'));
}
