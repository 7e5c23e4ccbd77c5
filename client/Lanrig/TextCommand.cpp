/*
 * Builds the byte commands of the terminals' text dialect and recognises and decodes their
 * replies. SetupIP4 writes the same 33-byte block after its word that DecodeReadIpReply reads
 * after "Read_IP", so the offsets in both must change together.
 */
#include "TextCommand.h"

namespace {

const QByteArray kEnd = QByteArrayLiteral("/*/");
const QByteArray kReadIp = QByteArrayLiteral("Read_IP");
// The fields of a "Read_IP" reply up to the domain name.
const int kReadIpFixed = 33;

}  // namespace

QByteArray TextCommand::ReadIp() { return kReadIp + kEnd; }

QByteArray TextCommand::SetupMac(const QByteArray& mac) {
  QByteArray command = QByteArrayLiteral("SetupMac");
  AppendFixed(&command, mac, 6);
  return command + kEnd;
}

QByteArray TextCommand::SetupIP4(const TSetValues& values) {
  QByteArray command = QByteArrayLiteral("SetupIP4");
  AppendFixed(&command, values.Ip, 4);
  AppendFixed(&command, values.Mask, 4);
  AppendFixed(&command, values.Gateway, 4);
  AppendFixed(&command, values.ServerIp, 4);
  // Port goes high byte first and Number low byte first: Port 0x1F90 gives 0x1F 0x90 and Number
  // 0x0102 gives 0x02 0x01. The decoder at offsets 22 to 25 mirrors this.
  command.append(static_cast<char>(values.Port >> 8));
  command.append(static_cast<char>(values.Port & 0xFF));
  command.append(static_cast<char>(values.Number & 0xFF));
  command.append(static_cast<char>(values.Number >> 8));
  // These two bytes fill offsets 26 and 27 of the block, which the decoder skips.
  command.append('\xFF');
  command.append('\xFF');
  AppendFixed(&command, values.DnsIp, 4);
  command.append(static_cast<char>(values.Flags));
  if (values.Flags & 2) command.append(DomainBytes(values.Domain));
  command.append('\0');
  return command + kEnd;
}

bool TextCommand::IsSetIpOk(const QByteArray& datagram) { return datagram.startsWith("Set_IP_ok"); }

bool TextCommand::IsSetConfigOk(const QByteArray& datagram) { return datagram.startsWith("SetConfigOK"); }

bool TextCommand::IsReadIpReply(const QByteArray& datagram) {
  return datagram.startsWith(kReadIp) && datagram.size() > 34;
}

TClientAttr TextCommand::DecodeReadIpReply(const QByteArray& datagram) {
  // The name runs from the fixed fields to the first 0 byte, short of the last byte.
  const qsizetype nameStart = kReadIp.size() + kReadIpFixed;
  // "Read_IP" (7 bytes) plus 33 puts the name at byte 40. A 50-byte reply gives a 9-byte name at
  // bytes 40 to 48, and a reply of 41 bytes or fewer gives none.
  const qsizetype nameLength = datagram.size() - 1 - nameStart;
  const QByteArray name = nameLength > 0 ? datagram.mid(nameStart, nameLength) : QByteArray();

  QByteArray fixed = datagram.mid(kReadIp.size(), kReadIpFixed);
  // Pads a short reply with zeros to the full 33 bytes, so every offset read below stays inside
  // the buffer.
  fixed.append(kReadIpFixed - fixed.size(), '\0');
  const auto* b = reinterpret_cast<const quint8*>(fixed.constData());

  TClientAttr record;
  record.Mac = MacText(b);
  record.Ip = IpText(b + 6);
  record.Mask = IpText(b + 10);
  record.Gateway = IpText(b + 14);
  record.ServerIp = IpText(b + 18);
  record.Port = static_cast<quint16>(b[22] << 8 | b[23]);
  record.Number = static_cast<quint16>(b[24] | b[25] << 8);
  record.DnsIp = IpText(b + 28);
  record.Flags = b[32];
  record.Domain = DomainText(name);
  return record;
}
