/*
 * Carries out the query, frame-set and text read/write flows over the shared UDP socket. Commands
 * go out through m_udp, and every reply comes back through SIdUDPUDPRead. That dispatcher checks
 * for text-dialect replies first, then decodes frames, and calls handlers that end the wait,
 * update records in m_state or send the next command. Timer1 repeats PendingCommand to TextHost on
 * the text port, and Timer2 repeats SendBuffer to TargetHost on the frame port. Both timers share
 * RetryCount, which each flow resets before its first send. Each flow blocks in m_wait.exec(),
 * whose nested event loop delivers the replies and timer ticks.
 */
#include "TSettingsProtocol.h"

#include <QStringList>
#include <QTimer>

#include "TFormOptions.h"
#include "TFrmWaitting.h"
#include "TMessenger.h"
#include "TUdpServer.h"
#include "TUnitState.h"
#include "TerminalFrame.h"
#include "TextCommand.h"

namespace {

// Pads to three parts with "0" and keeps only the first three, so "10.1" gives 10,1,0. The parts
// are not checked to be numbers.
QStringList FirstThreeOctets(const QString& dotted) {
  QStringList octets = dotted.split(QLatin1Char('.'));
  while (octets.size() < 3) octets << QStringLiteral("0");
  return octets.mid(0, 3);
}

QStringList FirstThreeOctets(const QHostAddress& address) {
  const quint32 v4 = address.toIPv4Address();
  return {QString::number(v4 >> 24), QString::number((v4 >> 16) & 0xFF), QString::number((v4 >> 8) & 0xFF)};
}

// Host text that does not parse never matches. An IPv4-mapped IPv6 peer compares as its IPv4 form.
bool SameAddress(const QHostAddress& peer, const QString& host) {
  const QHostAddress address(host);
  return !address.isNull() && peer.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

}  // namespace

TSettingsProtocol::TSettingsProtocol(TUnitState& state, TUdpServer& udp, TFrmWaitting& wait, TFormOptions& options,
                                     TMessenger& messenger, QObject* parent)
    : QObject(parent), m_state(state), m_udp(udp), m_wait(wait), m_options(options), m_messenger(messenger),
      m_timer1(new QTimer(this)), m_timer2(new QTimer(this)) {
  m_timer1->setObjectName(QStringLiteral("Timer1"));
  m_timer2->setObjectName(QStringLiteral("Timer2"));
  // Precise timers keep the resend interval at millisecond accuracy.
  for (QTimer* timer : {m_timer1, m_timer2}) timer->setTimerType(Qt::PreciseTimer);
  SetResendInterval(kResendInterval);
  connect(m_timer1, &QTimer::timeout, this, &TSettingsProtocol::Timer1Timer);
  connect(m_timer2, &QTimer::timeout, this, &TSettingsProtocol::Timer2Timer);
  // Every datagram the socket receives reaches the dispatcher, whatever flow is running.
  connect(&m_udp, &TUdpServer::UDPRead, this, &TSettingsProtocol::SIdUDPUDPRead);
}

void TSettingsProtocol::SetResendInterval(int milliseconds) {
  m_timer1->setInterval(milliseconds);
  m_timer2->setInterval(milliseconds);
}

bool TSettingsProtocol::SendQueryInfo(const QString& host) {
  return m_udp.Send(host, m_framePort, TerminalFrame::QueryInfo());
}

bool TSettingsProtocol::SendQueryDomain(const QString& host) {
  return m_udp.Send(host, m_framePort, TerminalFrame::QueryDomain());
}

bool TSettingsProtocol::PrepareOptions(const QString& indexText, bool castTicked, const QHostAddress& localAddress) {
  bool ok = false;
  const int index = indexText.toInt(&ok);
  // A text that is not a number, or is out of range, leaves SelIndex and the target untouched. For
  // example, "3" fails with three records.
  if (!ok || index < 0 || index >= m_state.Clients.size()) {
    ShowMessage(tr("软件处理数据时出错，请与供应商联系！"));
    return false;
  }
  m_state.SelIndex = index;
  // Taken as a copy because the message boxes below run nested loops in which AddDevice may append
  // to Clients.
  const TClientAttr record = m_state.Clients[index];

  bool duplicate = false;
  // Stops at the first other record with the same terminal number.
  for (int i = 0; i < m_state.Clients.size() && !duplicate; ++i) {
    duplicate = i != index && m_state.Clients[i].Number == record.Number;
  }
  if (duplicate) {
    if (m_state.BroadcastSet) {
      emit CastCheckRequested(false);
      // Clearing the local flag makes the target below the record's own address rather than the
      // broadcast host.
      castTicked = false;
      ShowMessage(tr("列表中有相同终端编号的设备，无法使用广播方式设置参数！"));
      m_state.BroadcastSet = true;  // ticks the box again after this set
    }
    const QStringList own = FirstThreeOctets(localAddress);
    const QStringList device = FirstThreeOctets(record.Ip);
    if (own != device) {
      ShowMessage(tr("目标设备的IP地址和本机的IP地址不在同一段上，有可能会造成设置失败！\r建议将本机IP段(") +
                  own.join(QLatin1Char('.')) + tr(")修改成目标设备的IP段(") + device.join(QLatin1Char('.')) +
                  tr(")后再设置参数。"));
    }
  }

  m_state.TargetHost = castTicked ? m_broadcastHost : record.Ip;
  m_state.CurIdWord = record.IdWord;
  m_state.CurNumber = record.Number;
  m_state.CurIp = record.Ip;
  m_options.SetDefaultPort(DevTypeDefaultPort(record.DevType, m_options.DefaultPort()));
  m_options.FillFrom(record);
  return true;
}

bool TSettingsProtocol::RunFrameSet(const QString& indexText, bool castTicked, const QHostAddress& localAddress) {
  // Set before the prepare, so the dialog serves the frame dialect even when the prepare fails.
  m_state.FrameMode = true;
  // After a failed prepare the target is still the previous one: nothing may go there.
  if (!PrepareOptions(indexText, castTicked, localAddress)) return false;
  // Cancelling the dialog sends nothing and still counts as success.
  if (m_options.exec() == QDialog::Accepted) SendSetFrames();
  return true;
}

void TSettingsProtocol::SendSetFrames() {
  m_state.RetryCount = 0;
  // With DomainFirst, SetDomain goes out first, and OnDomainSetAck later switches SendBuffer to
  // PendingCommand.
  m_state.SendBuffer = m_state.DomainFirst
                           ? TerminalFrame::SetDomain(m_state.CurNumber, m_state.CurIdWord, m_options.DomainText())
                           : m_state.PendingCommand;
  m_udp.Send(m_state.TargetHost, m_framePort, m_state.SendBuffer);
  // RetryCount starts at 0, so Timer2 fires at 3, 6, 9 and 12 s with counts 1 to 4 and resends
  // each time. At 15 s the count reaches 5 and the set fails, which makes five transmissions in
  // all.
  m_timer2->start();
  m_wait.SetText(tr("正在设置终端属性，请稍候..."));
  m_wait.exec();
  // Stopped here whether an acknowledgement, the last resend or the operator ended the wait.
  m_timer2->stop();
}

bool TSettingsProtocol::ReadWriteTextDialect(const QString& target) {
  m_state.FrameMode = false;
  m_state.RetryCount = 0;
  m_options.SetDefaultPort(kFramePort);
  m_wait.SetText(tr("正在读取终端信息，请稍候..."));
  // Timer1Timer compares PendingCommand with ReadIp() to tell a failed read from a failed write.
  m_state.PendingCommand = TextCommand::ReadIp();
  m_state.TextHost = target;
  // Send fails when the target text is not an IPv4 address, before any timer starts.
  if (!m_udp.Send(m_state.TextHost, m_textPort, m_state.PendingCommand)) {
    ShowMessage(tr("目标终端IP地址填写有误，无法读取终端信息!"));
    return false;
  }
  m_timer1->start();
  // Only while this flag is set does the dispatcher accept a "Read_IP" reply, and then only one.
  m_state.ReadPending = true;
  const int read = m_wait.exec();
  m_state.ReadPending = false;
  m_timer1->stop();
  // A timeout or a closed wait dialog ends the flow without the settings dialog.
  if (read != QDialog::Accepted) return true;

  if (m_options.exec() != QDialog::Accepted) return true;
  // The write reuses RetryCount as the read left it, because nothing resets it here.
  m_udp.Send(m_state.TextHost, m_textPort, m_state.PendingCommand);
  m_timer1->start();
  m_wait.SetText(m_options.MacBoxTicked() ? tr("正在写入网卡硬件地址，请稍候...") : tr("正在设置终端属性，请稍候..."));
  m_wait.exec();
  m_timer1->stop();
  return true;
}

void TSettingsProtocol::SIdUDPUDPRead(const QByteArray& data, const QHostAddress& peer, quint16 /*peerPort*/) {
  // Text-dialect replies are recognised before any frame decoding, and the peer port plays no
  // part.
  if (TextCommand::IsSetIpOk(data)) {
    if (FromTextTarget(peer)) OnSetIpOk();
    return;
  }
  if (TextCommand::IsSetConfigOk(data)) {
    if (FromTextTarget(peer)) OnSetConfigOk();
    return;
  }
  if (TextCommand::IsReadIpReply(data)) {
    // Its fields are written back to the target later: take one reply, from the target.
    if (!m_state.ReadPending || !SameAddress(peer, m_state.TextHost)) return;
    m_state.ReadPending = false;
    m_timer1->stop();
    ParseReadIpReply(data);
    // Makes the wait's exec() in ReadWriteTextDialect return Accepted, which opens the settings
    // dialog.
    m_wait.done(QDialog::Accepted);
    return;
  }
  TerminalFrame frame;
  // Datagrams that are neither a text reply nor a whole frame are dropped.
  if (!TerminalFrame::Decode(data, &frame)) return;
  switch (frame.Command) {
    case kSetParamsAck:
      if (FromFrameTarget(peer)) OnSetAck();
      break;
    case kInfoReply:
      // Any sender's InfoReply appends a new record, even from an address already listed.
      AddDevice(peer.toString(), frame.Payload);
      break;
    case kDomainReply:
      // The reply is matched to a record by sender text, and a sender with no record is ignored.
      SetDeviceDomain(peer.toString(), frame.Payload);
      break;
    case kSetDomainAck:
      if (FromFrameTarget(peer)) OnDomainSetAck();
      break;
    default:
      break;
  }
}

void TSettingsProtocol::OnSetIpOk() {
  m_timer1->stop();
  m_wait.close();
  ShowMessage(tr("终端属性设置成功！"));
}

void TSettingsProtocol::OnSetConfigOk() {
  m_wait.SetText(tr("正在设置终端属性，请稍候..."));
  // Paint the new text now, without running the event loop: a nested loop here could
  // dispatch the next datagram, a timer or the operator's input in the middle of this one.
  m_wait.repaint();
  // The write chains on: after the config acknowledgement, the IP part is built and sent.
  m_options.BuildSetupIP4();
  // The first SetupIP4 goes to the new address; the resends keep going to the target.
  m_udp.Send(m_options.TerminalIp(), m_textPort, m_state.PendingCommand);
}

void TSettingsProtocol::ParseReadIpReply(const QByteArray& data) {
  m_options.FillFrom(TextCommand::DecodeReadIpReply(data));
}

void TSettingsProtocol::AddDevice(const QString& sender, const QByteArray& payload) {
  m_state.Clients.append(TerminalFrame::DecodeInfoReply(payload, sender));
  // The new record is always the last one, so its index is size minus one.
  emit DeviceAdded(static_cast<int>(m_state.Clients.size() - 1));
}

void TSettingsProtocol::SetDeviceDomain(const QString& sender, const QByteArray& payload) {
  const int index = FindDeviceByIp(sender);
  if (index >= 0) m_state.Clients[index].Domain = TerminalFrame::DecodeDomainReply(payload);
}

int TSettingsProtocol::FindDeviceByIp(const QString& ip) const {
  for (int i = 0; i < m_state.Clients.size(); ++i) {
    // Exact text comparison; TUdpServer hands over IPv4 peers as plain dotted text.
    if (m_state.Clients[i].Ip == ip) return i;
  }
  return -1;
}

void TSettingsProtocol::OnSetAck() {
  // An acknowledgement arriving after the wait ended, for example after the last resend failed,
  // changes nothing.
  if (!m_wait.isVisible()) return;
  m_timer2->stop();
  m_wait.close();
  ShowMessage(tr("参数设置成功完成！"));
  // The list may have been emptied or the selection gone stale meanwhile.
  if (!m_state.HasSelection()) return;
  TClientAttr& record = m_state.Clients[m_state.SelIndex];
  // The record's identification word becomes 0xFFFF before the dialog's values are stored into it.
  record.IdWord = 0xFFFF;
  m_options.StoreInto(&record);
  emit DeviceUpdated(m_state.SelIndex);
}

void TSettingsProtocol::OnDomainSetAck() {
  // The domain is stored even when the wait has already ended.
  if (m_state.HasSelection()) m_state.Clients[m_state.SelIndex].Domain = m_options.DomainText();
  if (!m_wait.isVisible()) return;
  m_timer2->stop();
  // Resets the count so the SetParams frame gets its own five transmissions.
  m_state.RetryCount = 0;
  m_state.SendBuffer = m_state.PendingCommand;
  m_udp.Send(m_state.TargetHost, m_framePort, m_state.SendBuffer);
  m_timer2->start();
}

void TSettingsProtocol::Timer1Timer() {
  // Stopped and restarted on each tick, so the timer acts as a single shot re-armed per resend.
  m_timer1->stop();
  ++m_state.RetryCount;
  if (m_state.RetryCount < kMaxTransmissions) {
    m_udp.Send(m_state.TextHost, m_textPort, m_state.PendingCommand);
    m_timer1->start();
    return;
  }
  if (m_state.PendingCommand == TextCommand::ReadIp()) {
    m_state.ReadPending = false;
    // Rejected makes the read in ReadWriteTextDialect return without opening the settings dialog.
    m_wait.done(QDialog::Rejected);
    ShowMessage(tr("读取终端信息失败，请确认网络连接正常\r且目标终端 IP 地址填写正确，然后再试！"));
  } else {
    m_wait.close();
    ShowMessage(tr("IP设置失败。"));
  }
}

void TSettingsProtocol::Timer2Timer() {
  m_timer2->stop();
  ++m_state.RetryCount;
  if (m_state.RetryCount < kMaxTransmissions) {
    m_udp.Send(m_state.TargetHost, m_framePort, m_state.SendBuffer);
    m_timer2->start();
    return;
  }
  m_wait.close();
  ShowMessage(tr("参数设置失败。"));
}

bool TSettingsProtocol::FromFrameTarget(const QHostAddress& peer) const {
  // A broadcast set still has one terminal as its target: it answers from the record's
  // address or from the new one, also when it sits on another subnet.
  const bool fromTargetHost = m_state.TargetHost != m_broadcastHost && SameAddress(peer, m_state.TargetHost);
  return fromTargetHost || SameAddress(peer, m_state.CurIp) || SameAddress(peer, m_options.TerminalIp());
}

bool TSettingsProtocol::FromTextTarget(const QHostAddress& peer) const {
  // Accepts the address that was read or the new address typed in the settings dialog.
  return SameAddress(peer, m_state.TextHost) || SameAddress(peer, m_options.TerminalIp());
}

// Boxes take the wait dialog's parent, so they can still be shown after the wait has closed.
void TSettingsProtocol::ShowMessage(const QString& text) { m_messenger.ShowMessage(m_wait.parentWidget(), text); }
