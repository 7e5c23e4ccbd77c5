#pragma once

#include <QByteArray>
#include <QString>

#include "TClientAttr.h"
#include "TSetValues.h"

// Frame commands on a terminal's UDP port 8900.
enum TFrameCommand : quint16 {
  kSetParams = 0x0005,
  kSetParamsAck = 0x0006,
  kQueryInfo = 0x0009,
  kInfoReply = 0x000A,
  kQueryDomain = 0x000B,
  kDomainReply = 0x000C,
  kSetDomain = 0x001A,
  kSetDomainAck = 0x001B,
};

// One frame of the newer terminals' dialect: 0xAA, a length byte counting the bytes after
// it, the command most significant byte first, then the payload. Plain data.
struct TerminalFrame {
  quint16 Command = 0;
  QByteArray Payload;

  // Longest domain name a SetDomain frame carries: its length byte is the name's length + 7.
  static constexpr int kMaxDomainBytes = 255 - 7;

  // Returns the frame of `command` with `payload` (at most 253 bytes).
  static QByteArray Encode(quint16 command, const QByteArray& payload);

  // Returns true and fills *frame when `datagram` holds a whole frame with a command;
  // bytes after the frame are ignored.
  static bool Decode(const QByteArray& datagram, TerminalFrame* frame);

  // Returns the QueryInfo frame AA 02 00 09.
  static QByteArray QueryInfo();

  // Returns the QueryDomain frame AA 02 00 0B.
  static QByteArray QueryDomain();

  // Returns the SetDomain frame addressed by number and identification word; the name is
  // cut to kMaxDomainBytes bytes.
  static QByteArray SetDomain(quint16 number, quint16 idWord, const QString& domain);

  // Returns the SetParams frame addressed by number and identification word.
  static QByteArray SetParams(quint16 number, quint16 idWord, const TSetValues& values);

  // Returns the record of an InfoReply payload from `sender`; bytes missing at the end
  // of a short payload read as 0.
  static TClientAttr DecodeInfoReply(const QByteArray& payload, const QString& sender);

  // Returns the domain name of a DomainReply payload: its bytes up to the first 0 byte or
  // the payload's end.
  static QString DecodeDomainReply(const QByteArray& payload);
};
