/*
 * Builds and parses the newer terminals' frames. Encode prefixes the start byte, the length and
 * the command most significant byte first, and Decode reverses this. The command builders lay out
 * the payload fields, and DecodeInfoReply reads fixed offsets. Numbers and identification words
 * are little-endian in payloads, but SetParams sends its port big-endian, while InfoReply carries
 * its port little-endian and its device type big-endian.
 */
#include "TerminalFrame.h"

namespace {

const char kFrameStart = '\xAA';
// The length byte is at most 255 and also counts the two command bytes.
const int kMaxPayload = 255 - 2;

void AppendLe16(QByteArray* out, quint16 value) {
  out->append(static_cast<char>(value & 0xFF));
  out->append(static_cast<char>(value >> 8));
}

void AppendBe16(QByteArray* out, quint16 value) {
  out->append(static_cast<char>(value >> 8));
  out->append(static_cast<char>(value & 0xFF));
}


}  // namespace

QByteArray TerminalFrame::Encode(quint16 command, const QByteArray& payload) {
  // A longer payload is cut silently. An empty payload with command 0x0009 gives AA 02 00 09.
  const QByteArray body = payload.left(kMaxPayload);
  QByteArray frame;
  frame.append(kFrameStart);
  frame.append(static_cast<char>(body.size() + 2));
  AppendBe16(&frame, command);
  frame.append(body);
  return frame;
}

bool TerminalFrame::Decode(const QByteArray& datagram, TerminalFrame* frame) {
  if (datagram.size() < 2 || datagram[0] != kFrameStart) return false;
  const int length = static_cast<quint8>(datagram[1]);
  // A frame without room for its command carries nothing we could act on.
  if (length < 2 || datagram.size() < length + 2) return false;
  frame->Command = static_cast<quint16>(static_cast<quint8>(datagram[2]) << 8 | static_cast<quint8>(datagram[3]));
  frame->Payload = datagram.mid(4, length - 2);
  return true;
}

QByteArray TerminalFrame::QueryInfo() { return Encode(kQueryInfo, {}); }

QByteArray TerminalFrame::QueryDomain() { return Encode(kQueryDomain, {}); }

QByteArray TerminalFrame::SetDomain(quint16 number, quint16 idWord, const QString& domain) {
  QByteArray payload;
  AppendLe16(&payload, number);
  AppendLe16(&payload, idWord);
  // The payload is 4 bytes plus the name plus the 0 byte, so a 248-byte name fills exactly 253
  // bytes and gives a length byte of 255.
  payload.append(DomainBytes(domain).left(kMaxDomainBytes));
  payload.append('\0');
  return Encode(kSetDomain, payload);
}

QByteArray TerminalFrame::SetParams(quint16 number, quint16 idWord, const TSetValues& values) {
  QByteArray payload;
  AppendLe16(&payload, number);
  AppendLe16(&payload, idWord);
  AppendFixed(&payload, values.Mac, 6);
  AppendFixed(&payload, values.Ip, 4);
  AppendFixed(&payload, values.Mask, 4);
  AppendLe16(&payload, values.Number);
  // A fixed 0xFFFF field sits between the new number and the gateway.
  AppendBe16(&payload, 0xFFFF);
  AppendFixed(&payload, values.Gateway, 4);
  AppendFixed(&payload, values.ServerIp, 4);
  AppendBe16(&payload, values.Port);
  AppendFixed(&payload, values.DnsIp, 4);
  payload.append(static_cast<char>(values.Flags));
  return Encode(kSetParams, payload);
}

TClientAttr TerminalFrame::DecodeInfoReply(const QByteArray& payload, const QString& sender) {
  // Fixed 35-byte layout; a short reply reads as zeros where it ends.
  QByteArray p = payload.left(35);
  p.append(35 - p.size(), '\0');
  const auto* b = reinterpret_cast<const quint8*>(p.constData());
  TClientAttr record;
  record.Mac = MacText(b);
  // The address comes from the datagram's sender, not from the payload.
  record.Ip = sender;
  record.Mask = IpText(b + 10);
  record.Number = static_cast<quint16>(b[14] | b[15] << 8);
  record.IdWord = static_cast<quint16>(b[16] | b[17] << 8);
  record.Gateway = IpText(b + 18);
  record.ServerIp = IpText(b + 22);
  record.Port = static_cast<quint16>(b[26] | b[27] << 8);
  record.DnsIp = IpText(b + 28);
  record.Flags = b[32];
  // Unlike the little-endian fields before it, the device type is read most significant byte
  // first.
  record.DevType = static_cast<quint16>(b[33] << 8 | b[34]);
  return record;
}

QString TerminalFrame::DecodeDomainReply(const QByteArray& payload) { return DomainText(payload); }
