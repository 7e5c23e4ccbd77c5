/*
 * Writes TLX/1.0 messages into a response stream. Each build method writes a method line, a CSeq
 * from this writer's counter and its headers. It then ends with either the empty line, or a
 * ContextLength header, the empty line and the body. The reply methods start with a status line
 * from TLXProtocol that echoes the peer's CSeq. Every header line is the table name, the
 * separator, the value and a line end. parseResponse checks a received reply held in reply_: it
 * needs a status starting with 2 and only known, non-empty headers.
 */
#include "Mervane/Core/TLXRequestWriter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Mervane/Core/TLXProtocol.h"
#include "Mervane/Core/TLXResponseStream.h"
#include "runtime/StringParser.h"

namespace {

// Files are copied through a stack buffer in chunks of this size.
constexpr uint32_t kFileChunk = 512;
constexpr size_t kShortTextSize = 32;  // formatted values are cut to 31 characters

// strnlen bounds a fixed array that has no NUL inside its size; for example, a 16-byte field
// holding 16 characters yields length 16.
StrPtrLen boundedText(const char* text, size_t size) {
  return StrPtrLen(text, static_cast<uint32_t>(strnlen(text, size)));
}

bool atLineEnd(const StringParser& parser) {
  if (parser.GetRemaining() == 0) return false;
  const char c = parser.CharAt(0);
  return c == '\r' || c == '\n';
}

}  // namespace

TLXRequestWriter::TLXRequestWriter(TLXResponseStream* stream) : stream_(stream) {}

// Every write appends to this one stream, so consecutive calls build a message in order.
StringFormatter* TLXRequestWriter::out() const { return stream_; }

// The header name comes from the protocol table by index; the value is written unchanged, line
// ends included.
void TLXRequestWriter::writeHeader(uint32_t header, const StrPtrLen& value) {
  out()->PutCString(TLXProtocol::headerName(header));
  out()->PutCString(TLXProtocol::kHeaderSeparator);
  out()->PutString(value);
  out()->PutCString(TLXProtocol::kLineEnd);
}

void TLXRequestWriter::writeNumber(uint32_t header, int32_t value) {
  out()->PutCString(TLXProtocol::headerName(header));
  out()->PutCString(TLXProtocol::kHeaderSeparator);
  out()->PutInteger(value);
  out()->PutCString(TLXProtocol::kLineEnd);
}

void TLXRequestWriter::writeMethodLine(uint32_t method) {
  out()->PutCString(TLXProtocol::methodName(method));
  out()->PutChar(' ');
  out()->PutCString(TLXProtocol::kProtocolToken);
  out()->PutCString(TLXProtocol::kLineEnd);
}

void TLXRequestWriter::writeCSeq() {
  // The counter is incremented before writing, so the first message carries CSeq 1. When it wraps
  // to 0 it is set to 1 again, so 0 is never written.
  ++cseq_;
  if (cseq_ == 0) cseq_ = 1;
  writeNumber(kTLXHeaderCSeq, cseq_);
}

// A bare line end; after the last header line it ends the header block.
void TLXRequestWriter::writeEnd() { out()->PutCString(TLXProtocol::kLineEnd); }

void TLXRequestWriter::writeVolume(uint8_t volume) { writeNumber(kTLXHeaderVolume, volume); }
void TLXRequestWriter::writePower(uint16_t power) { writeNumber(kTLXHeaderPower, power); }
void TLXRequestWriter::writeVolLock(uint8_t lock) { writeNumber(kTLXHeaderVolLock, lock); }
void TLXRequestWriter::writeBCast(uint16_t value) { writeNumber(kTLXHeaderBCast, value); }
void TLXRequestWriter::writeForce(uint8_t value) { writeNumber(kTLXHeaderForce, value); }
void TLXRequestWriter::writeChannel(uint8_t channel) { writeNumber(kTLXHeaderChannel, channel); }
void TLXRequestWriter::writeSamplerate(uint16_t rate) { writeNumber(kTLXHeaderSamplerate, rate); }
void TLXRequestWriter::writeCaptureVol(uint8_t volume) {
  writeNumber(kTLXHeaderCaptureVol, volume);
}
#if !MERVANE_TALK_BUILD
void TLXRequestWriter::writeMainPower(uint8_t value) { writeNumber(kTLXHeaderMainPower, value); }
void TLXRequestWriter::writeRelay(uint8_t value) { writeNumber(kTLXHeaderRelay, value); }
#endif
void TLXRequestWriter::writeServer(const StrPtrLen& server) {
  writeHeader(kTLXHeaderServer, server);
}
void TLXRequestWriter::writeMulticast(const StrPtrLen& multicast) {
  writeHeader(kTLXHeaderMulticast, multicast);
}
void TLXRequestWriter::writeId(const StrPtrLen& id) { writeHeader(kTLXHeaderId, id); }
void TLXRequestWriter::writeType(const StrPtrLen& type) { writeHeader(kTLXHeaderType, type); }
void TLXRequestWriter::writeMission(const StrPtrLen& mission) {
  writeHeader(kTLXHeaderMission, mission);
}
void TLXRequestWriter::writeOption(const StrPtrLen& option) {
  writeHeader(kTLXHeaderOption, option);
}
void TLXRequestWriter::writeData(const StrPtrLen& data) { writeHeader(kTLXHeaderData, data); }
void TLXRequestWriter::writeVer(const StrPtrLen& version) { writeHeader(kTLXHeaderVer, version); }

void TLXRequestWriter::writeFormat(const TermBroadcastInfo& info) {
  // A format outside the table writes no Format header at all.
  if (info.format >= kTLXFormatCount) return;
  char value[kShortTextSize];
  // With a sample rate the value is the format name, a comma and the rate, for example ",48000"
  // after the name; the whole value is cut to 31 characters.
  if (info.sampleRate != 0) {
    std::snprintf(value, sizeof value, "%s,%d", TLXProtocol::formatName(info.format),
                  static_cast<int>(info.sampleRate));
  } else {
    std::snprintf(value, sizeof value, "%s", TLXProtocol::formatName(info.format));
  }
  writeHeader(kTLXHeaderFormat, StrPtrLen(value));
}

void TLXRequestWriter::writeBody(const StrPtrLen& body) {
  // ContextLength is the body's byte count, followed by the empty line and then the bytes, with no
  // trailing line end.
  writeNumber(kTLXHeaderContextLength, static_cast<int32_t>(body.Len));
  writeEnd();
  out()->PutString(body);
}

void TLXRequestWriter::writeFileBody(FILE* file) {
  // The size comes from seeking to the end. A null file or a failed ftell announces 0 and writes
  // no body.
  long size = 0;
  if (file != nullptr) {
    std::fseek(file, 0, SEEK_END);
    size = std::ftell(file);
    if (size < 0) size = 0;
    std::fseek(file, 0, SEEK_SET);
  }
  writeNumber(kTLXHeaderContextLength, static_cast<int32_t>(size));
  writeEnd();
  // Never more than announced, so a file that grows meanwhile cannot corrupt the stream.
  long left = size;
  char chunk[kFileChunk];
  while (file != nullptr && left > 0) {
    const size_t n = std::fread(chunk, 1, std::min<long>(left, kFileChunk), file);
    // A read of 0 bytes, at the end of the file or on an error, stops the copy.
    if (n == 0) break;
    out()->PutBytes(chunk, static_cast<uint32_t>(n));
    left -= static_cast<long>(n);
  }
}

// Every build that uses this starts with the method line and a fresh CSeq.
void TLXRequestWriter::beginRequest(uint32_t method) {
  writeMethodLine(method);
  writeCSeq();
}

// Writes host, ':' and port, or the port alone when the host field is empty; for example, an empty
// host with port 5000 gives the value "5000".
void TLXRequestWriter::writeServerAndPort(const char* host, size_t hostSize, uint16_t port) {
  const StrPtrLen hostText = boundedText(host, hostSize);
  out()->PutCString(TLXProtocol::headerName(kTLXHeaderServer));
  out()->PutCString(TLXProtocol::kHeaderSeparator);
  if (hostText.Len != 0) {
    out()->PutString(hostText);
    out()->PutChar(':');
  }
  out()->PutInteger(port);
  out()->PutCString(TLXProtocol::kLineEnd);
}

void TLXRequestWriter::buildSetVolume(uint8_t volume) {
  beginRequest(kTLXMethodSet);
  writeVolume(volume);
  writeEnd();
}

void TLXRequestWriter::buildSetVolumeLock(uint8_t volume, uint8_t lock) {
  beginRequest(kTLXMethodSet);
  writeVolume(volume);
  writeVolLock(lock);
  writeEnd();
}

void TLXRequestWriter::buildSetPower(uint16_t power) {
  beginRequest(kTLXMethodSet);
  writePower(power);
  writeEnd();
}

// This takes a signed power and writes it as is; buildSetPower narrows to uint16 first.
void TLXRequestWriter::buildSetPowerValue(int32_t power) {
  beginRequest(kTLXMethodSet);
  writeNumber(kTLXHeaderPower, power);
  writeEnd();
}

void TLXRequestWriter::buildSetBCast(uint16_t value) {
  beginRequest(kTLXMethodSet);
  writeBCast(value);
  writeEnd();
}

void TLXRequestWriter::buildSetForce(uint8_t value) {
  beginRequest(kTLXMethodSet);
  writeForce(value);
  writeEnd();
}

#if !MERVANE_TALK_BUILD
void TLXRequestWriter::buildSetMainPower(uint8_t value) {
  beginRequest(kTLXMethodSet);
  writeCSeq();
  writeMainPower(value);
  writeEnd();
}

void TLXRequestWriter::buildSetRelay(uint8_t value) {
  beginRequest(kTLXMethodSet);
  writeCSeq();
  writeRelay(value);
  writeEnd();
}
#endif

void TLXRequestWriter::buildBroadcast(const TermBroadcastInfo& info) {
  beginRequest(kTLXMethodBroadcast);
  writeServerAndPort(info.server, sizeof info.server, info.port);
  // Multicast is written only when the group field is not empty, as group:port cut to 31
  // characters, using the same port as Server.
  const StrPtrLen group = boundedText(info.multicast, sizeof info.multicast);
  if (group.Len != 0) {
    char value[kShortTextSize];
    std::snprintf(value, sizeof value, "%.*s:%d", static_cast<int>(group.Len), group.Ptr,
                  static_cast<int>(info.port));
    writeMulticast(StrPtrLen(value));
  }
  // VolLock, Format and Latency are written for every broadcast, whatever the fields hold.
  writeVolLock(info.volumeLock);
  writeFormat(info);
  writeNumber(kTLXHeaderLatency, info.latency);
  writeEnd();
}

void TLXRequestWriter::buildPlay(const TermBroadcastInfo& info) {
  beginRequest(kTLXMethodPlay);
  writeServerAndPort(info.server, sizeof info.server, info.port);
  writeNumber(kTLXHeaderLatency, info.latency);
  writeEnd();
}

void TLXRequestWriter::buildCapture(const TermCaptureInfo& info) {
  beginRequest(kTLXMethodCapture);
  if constexpr (MERVANE_TALK_BUILD != 0) {
    // Written as it goes, so a long host is not cut.
    writeServerAndPort(info.server, sizeof info.server, info.port);
  } else {
    // The value is formatted into 32 bytes here, so host, ':' and port together are cut to 31
    // characters.
    const StrPtrLen host = boundedText(info.server, sizeof info.server);
    char value[kShortTextSize];
    if (host.Len != 0) {
      std::snprintf(value, sizeof value, "%.*s:%d", static_cast<int>(host.Len), host.Ptr,
                    static_cast<int>(info.port));
    } else {
      std::snprintf(value, sizeof value, "%d", static_cast<int>(info.port));
    }
    writeServer(StrPtrLen(value));
  }
  writeChannel(info.channel);
  writeSamplerate(info.sampleRate);
  writeCaptureVol(info.captureVolume);
  writeEnd();
}

// The body is written straight after the CSeq, so no other header comes before ContextLength.
void TLXRequestWriter::buildSetBody(const StrPtrLen& body) {
  beginRequest(kTLXMethodSet);
  writeBody(body);
}

void TLXRequestWriter::buildBroadcastData(const StrPtrLen& data, const StrPtrLen& body) {
  beginRequest(kTLXMethodBroadcast);
  writeData(data);
  writeBody(body);
}

// Unlike the builds that use beginRequest, this one writes Data before the CSeq.
void TLXRequestWriter::buildSetData(const StrPtrLen& data, const StrPtrLen& body) {
  writeMethodLine(kTLXMethodSet);
  writeData(data);
  writeCSeq();
  writeBody(body);
}

void TLXRequestWriter::buildSetTypeId(const StrPtrLen& type, const StrPtrLen& id,
                                      const StrPtrLen& body) {
  writeMethodLine(kTLXMethodSet);
  writeType(type);
  writeId(id);
  writeCSeq();
  writeBody(body);
}

// Nothing is written after rest, so the empty line ending the header block has to come from rest
// itself.
void TLXRequestWriter::buildRaw(const StrPtrLen& method, const StrPtrLen& rest) {
  out()->PutString(method);
  out()->PutChar(' ');
  out()->PutCString(TLXProtocol::kProtocolToken);
  out()->PutCString(TLXProtocol::kLineEnd);
  writeCSeq();
  out()->PutString(rest);
}

void TLXRequestWriter::buildDeleteTerminal(const StrPtrLen& type, const StrPtrLen& id) {
  beginRequest(kTLXMethodDelete);
  writeId(id);
  writeType(type);
  writeEnd();
}

// A null or empty option leaves the GET with only its CSeq.
void TLXRequestWriter::buildGetOption(const StrPtrLen* option) {
  beginRequest(kTLXMethodGet);
  if (option != nullptr && option->Len != 0) writeOption(*option);
  writeEnd();
}

void TLXRequestWriter::buildGetData(const StrPtrLen& data) {
  beginRequest(kTLXMethodGet);
  writeData(data);
  writeEnd();
}

void TLXRequestWriter::buildSetDataMissionOption(const StrPtrLen& data, const StrPtrLen& mission,
                                                 const StrPtrLen& option) {
  beginRequest(kTLXMethodSet);
  writeData(data);
  writeMission(mission);
  writeOption(option);
  writeEnd();
}

// rest is placed between Data and the empty line, so it needs line ends of its own.
void TLXRequestWriter::buildSetDataRaw(const StrPtrLen& data, const StrPtrLen& rest) {
  beginRequest(kTLXMethodSet);
  writeData(data);
  out()->PutString(rest);
  writeEnd();
}

void TLXRequestWriter::buildSetDataOption(const StrPtrLen& data, const StrPtrLen& option) {
  beginRequest(kTLXMethodSet);
  writeData(data);
  writeOption(option);
  writeEnd();
}

// Both texts are read as NUL-terminated strings.
void TLXRequestWriter::buildSetDataOptionText(const char* data, const char* option) {
  buildSetDataOption(StrPtrLen(data), StrPtrLen(option));
}

void TLXRequestWriter::buildSetRegions(const char* const texts[kRegionCount]) {
  // The option is built as index:text pairs joined by commas, with a blank for a null text. For
  // example, the texts "a" and null give "0:a,1: ".
  std::string option;
  for (uint32_t i = 0; i < kRegionCount; ++i) {
    if (i != 0) option += ',';
    option += std::to_string(i);
    option += ':';
    option += texts[i] != nullptr ? texts[i] : " ";
  }
  beginRequest(kTLXMethodSet);
  writeData(StrPtrLen(TLXProtocol::dataKeyword(0)));
  writeOption(StrPtrLen(option.data(), static_cast<uint32_t>(option.size())));
  writeEnd();
}

void TLXRequestWriter::buildTalkback(const TLXTalkbackInfo& info) {
  beginRequest(kTLXMethodTalkback);
  writeData(boundedText(info.data, sizeof info.data));
  // Id is info.id in decimal. Name is that id, ",: " and the name, which is empty when null; for
  // example, id 7 and name "x" give "7,: x".
  const std::string id = std::to_string(info.id);
  writeId(StrPtrLen(id.c_str()));
  const std::string name = id + ",: " + (info.name != nullptr ? info.name : "");
  writeHeader(kTLXHeaderName, StrPtrLen(name.c_str()));
  writeEnd();
}

void TLXRequestWriter::buildEndMission(const StrPtrLen& data, int32_t mission) {
  beginRequest(kTLXMethodEnd);
  writeData(data);
  // Mission is written as a signed decimal of the int, not as text.
  writeNumber(kTLXHeaderMission, mission);
  writeEnd();
}

void TLXRequestWriter::buildRunDataBody(const StrPtrLen& data, const StrPtrLen& body) {
  beginRequest(kTLXMethodRun);
  writeData(data);
  writeBody(body);
}

void TLXRequestWriter::buildRunDataOption(const StrPtrLen& data, const StrPtrLen& option) {
  beginRequest(kTLXMethodRun);
  writeData(data);
  writeOption(option);
  writeEnd();
}

// Login carries Id and User. The variant with a server adds Server before them.
void TLXRequestWriter::buildLogin(const StrPtrLen& id, const StrPtrLen& user) {
  beginRequest(kTLXMethodLogin);
  writeId(id);
  writeHeader(kTLXHeaderUser, user);
  writeEnd();
}

void TLXRequestWriter::buildLoginWithServer(const StrPtrLen& server, const StrPtrLen& id,
                                            const StrPtrLen& user) {
  beginRequest(kTLXMethodLogin);
  writeServer(server);
  writeId(id);
  writeHeader(kTLXHeaderUser, user);
  writeEnd();
}

void TLXRequestWriter::buildOnline() {
  beginRequest(kTLXMethodOnline);
  writeEnd();
}

namespace {
// The name of a type code; a code outside the table is written as "--".
StrPtrLen typeName(uint32_t code) {
  const char* name = TLXProtocol::termTypeName(code);
  return StrPtrLen(name != nullptr ? name : TLXProtocol::termTypeName(kTLXTermTypeOther));
}
}  // namespace

void TLXRequestWriter::buildSetTerminalVolume(int32_t id, uint32_t typeCode, uint8_t volume) {
  beginRequest(kTLXMethodSet);
  writeNumber(kTLXHeaderId, id);
  writeType(typeName(typeCode));
  writeVolume(volume);
  writeEnd();
}

// Forwards to the int32 version; the uint16 power widens without any change.
void TLXRequestWriter::buildSetTerminalPower(int32_t id, uint32_t typeCode, uint16_t power) {
  buildSetTerminalPowerValue(id, typeCode, power);
}

void TLXRequestWriter::buildSetTerminalPowerValue(int32_t id, uint32_t typeCode, int32_t power) {
  beginRequest(kTLXMethodSet);
  writeNumber(kTLXHeaderId, id);
  writeType(typeName(typeCode));
  writeNumber(kTLXHeaderPower, power);
  writeEnd();
}

void TLXRequestWriter::buildUpdate(const StrPtrLen& type, const StrPtrLen& version) {
  beginRequest(kTLXMethodUpdate);
  writeType(type);
  writeVer(version);
  writeEnd();
}

void TLXRequestWriter::buildFinish() {
  beginRequest(kTLXMethodFinish);
  writeEnd();
}

// Writes a status line with the given code and the fixed reason "OK", followed by this writer's
// next CSeq rather than a peer's.
void TLXRequestWriter::buildStatusLine(uint16_t code) {
  out()->PutCString(TLXProtocol::kProtocolToken);
  out()->PutChar(' ');
  out()->PutInteger(code);
  out()->PutCString(" OK");
  out()->PutCString(TLXProtocol::kLineEnd);
  writeCSeq();
  writeEnd();
}

void TLXRequestWriter::replyOk(const StrPtrLen& cseq) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeEnd();
}

// A null cseq still writes a CSeq line, with an empty value.
void TLXRequestWriter::replyError(const StrPtrLen* cseq) {
  out()->PutCString(TLXProtocol::kErrorStatusLine);
  writeHeader(kTLXHeaderCSeq, cseq != nullptr ? *cseq : StrPtrLen());
  writeEnd();
}

void TLXRequestWriter::replyOkBody(const StrPtrLen& cseq, const StrPtrLen& body) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeBody(body);
}

void TLXRequestWriter::replyOkDataBody(const StrPtrLen& cseq, const StrPtrLen& data,
                                       const StrPtrLen& body) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeData(data);
  writeCSeq();
  writeBody(body);
}

void TLXRequestWriter::replyOkMission(const StrPtrLen& cseq, const StrPtrLen& mission) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeMission(mission);
  writeEnd();
}

void TLXRequestWriter::replyOkMissionOption(const StrPtrLen& cseq, const StrPtrLen& mission,
                                            const StrPtrLen& option) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeMission(mission);
  writeOption(option);
  writeEnd();
}

void TLXRequestWriter::replyOkDataOption(const StrPtrLen& cseq, const StrPtrLen& data,
                                         const StrPtrLen* option) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeData(data);
  if (option != nullptr && option->Len != 0) writeOption(*option);
  writeEnd();
}

void TLXRequestWriter::replyOkDataRaw(const StrPtrLen& cseq, const StrPtrLen& data,
                                      const StrPtrLen& rest) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeData(data);
  out()->PutString(rest);
  writeEnd();
}

// The file's size becomes ContextLength, and the body follows the empty line.
void TLXRequestWriter::replyOkFile(const StrPtrLen& cseq, FILE* file) {
  TLXProtocol::putOkStatus(out(), cseq);
  writeFileBody(file);
}

int TLXRequestWriter::parseResponse() {
  if (reply_.Ptr == nullptr || reply_.Len == 0) return -1;
  StrPtrLen text(reply_);
  StringParser parser(&text);
  parser.ConsumeUntilWhitespace(nullptr);
  parser.ConsumeUntilMask(nullptr, StringParser::NonWhitespaceMask);
  // The status is checked only by its first digit, so any code starting with 2 passes. The token
  // before it is skipped without being checked.
  if (parser.GetRemaining() == 0 || parser.CharAt(0) != '2') return -1;
  parser.ConsumeUntilMask(nullptr, StringParser::LineEndMask);
  if (!parser.ExpectLineEnd()) return -1;
  for (;;) {
    if (atLineEnd(parser)) {
      parser.ExpectLineEnd();
      return 0;
    }
    StrPtrLen name;
    parser.ConsumeUntilMask(&name, TLXProtocol::headerNameEndMask());
    if (!parser.ExpectChar(':')) return -1;
    name.TrimLeadingWhitespace();
    name.TrimTrailingWhitespace();
    // Here any unknown header makes the reply malformed, whichever build this is.
    if (TLXProtocol::lookupHeader(name) == kTLXHeaderUnknown) return -1;
    StrPtrLen value;
    parser.ConsumeUntilMask(&value, StringParser::LineEndMask);
    value.TrimLeadingWhitespace();
    value.TrimTrailingWhitespace();
    // Values are checked after trimming, so one of blanks only is refused too.
    if (value.Len == 0 || !parser.ExpectLineEnd()) return -1;
  }
}
