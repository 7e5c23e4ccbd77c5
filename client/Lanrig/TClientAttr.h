#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The tool's record of one discovered terminal, and the helpers that turn its wire fields
// into text and back. Plain data; no thread restrictions.
struct TClientAttr {
  quint16 DevType = 0;
  QString Mac;  // six upper-case hex bytes joined by "-"
  QString Ip;   // the address the reply came from
  QString Mask;
  quint16 IdWord = 0;
  quint16 Number = 0;
  QString Gateway;
  QString DnsIp;
  quint8 Flags = 0;  // bit 0 DHCP, bit 1 server found by DNS name
  QString ServerIp;
  quint16 Port = 0;
  QString Domain;
};

using TClientAttrs = QVector<TClientAttr>;

// Returns the list name of device type `type`, "未知设备" for an unknown one.
QString DevTypeName(quint16 type);

// Returns the default server port of `type`, or `previous` for an unknown type.
int DevTypeDefaultPort(quint16 type, int previous);

// Returns the dotted text of the four bytes at `p`.
QString IpText(const quint8* p);

// Returns the four octets of dotted text `ip`; a part that is missing or not an octet is 0.
QByteArray IpBytes(const QString& ip);

// Returns the MAC text ("00-E0-01-02-03-04") of the six bytes at `p`.
QString MacText(const quint8* p);

// Returns the six bytes of MAC text `mac`: every "-" dropped, then pairs of hex digits;
// a pair that is missing or not hexadecimal gives 0.
QByteArray MacBytes(const QString& mac);

// Returns the bytes of domain text as the terminals carry it (one byte per character).
QByteArray DomainBytes(const QString& domain);

// Returns the domain text of `bytes` up to the first 0 byte or their end.
QString DomainText(const QByteArray& bytes);

// Appends exactly `width` bytes of `bytes` to `out`, cut or padded with zeros.
void AppendFixed(QByteArray* out, const QByteArray& bytes, int width);
