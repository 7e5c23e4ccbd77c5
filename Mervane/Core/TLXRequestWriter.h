// Formats the TLX/1.0 messages that a session sends on its own initiative, and the replies
// that carry more than a bare status, straight into the session's outgoing stream. Each build
// or reply operation appends one complete message; the session flushes it. Requests are
// numbered with the writer's own CSeq counter (1 to 65535, then 1 again). The writer also
// validates a reply (parseResponse), storing nothing.
//
// Used under the owning session's mutex; not thread-safe by itself.
#ifndef MERVANE_CORE_TLXREQUESTWRITER_H_
#define MERVANE_CORE_TLXREQUESTWRITER_H_

#include <cstdint>
#include <cstdio>

#include "Mervane/Core/TermBroadcastInfo.h"
#include "Mervane/Core/TermCaptureInfo.h"
#include "runtime/StrPtrLen.h"

class StringFormatter;
class TLXResponseStream;

// Argument record of the TALKBACK request.
struct TLXTalkbackInfo {
  uint32_t id;
  char data[32];     // zero-terminated unless all 32 bytes are used
  const char* name;  // may be null
};

class TLXRequestWriter {
 public:
  static constexpr uint32_t kRegionCount = 10;

  // Writes into `stream` (not owned).
  explicit TLXRequestWriter(TLXResponseStream* stream);
  TLXRequestWriter(const TLXRequestWriter&) = delete;
  TLXRequestWriter& operator=(const TLXRequestWriter&) = delete;

  // Returns the CSeq number written last (0 before the first).
  uint16_t lastCSeq() const { return cseq_; }

  // Line writers; each appends one line. Numbers are written in signed decimal.
  void writeMethodLine(uint32_t method);
  // Takes the next CSeq number (after 65535 comes 1) and writes its line.
  void writeCSeq();
  void writeEnd();
  void writeVolume(uint8_t volume);
  void writePower(uint16_t power);
  void writeVolLock(uint8_t lock);
  void writeBCast(uint16_t value);
  void writeForce(uint8_t value);
  void writeChannel(uint8_t channel);
  void writeSamplerate(uint16_t rate);
  void writeCaptureVol(uint8_t volume);
#if !MERVANE_TALK_BUILD
  void writeMainPower(uint8_t value);
  void writeRelay(uint8_t value);
#endif
  void writeServer(const StrPtrLen& server);
  void writeMulticast(const StrPtrLen& multicast);
  void writeId(const StrPtrLen& id);
  void writeType(const StrPtrLen& type);
  void writeMission(const StrPtrLen& mission);
  void writeOption(const StrPtrLen& option);
  void writeData(const StrPtrLen& data);
  void writeVer(const StrPtrLen& version);
  // Writes `Format` with the format name, and "," and the rate when it is not 0; nothing
  // for a format code of 3 or more.
  void writeFormat(const TermBroadcastInfo& info);
  // Writes `ContextLength`, the empty line and the body bytes.
  void writeBody(const StrPtrLen& body);
  // Writes the file's size as `ContextLength`, the empty line and the file's bytes; a null
  // file gives a length of 0.
  void writeFileBody(FILE* file);

  // Requests: the method line, the CSeq line, the lines named, the end (or the body).
  void buildSetVolume(uint8_t volume);
  void buildSetVolumeLock(uint8_t volume, uint8_t lock);
  void buildSetPower(uint16_t power);
  void buildSetPowerValue(int32_t power);
  void buildSetBCast(uint16_t value);
  void buildSetForce(uint8_t value);
#if !MERVANE_TALK_BUILD
  // Both take two CSeq numbers: the request carries two CSeq lines.
  void buildSetMainPower(uint8_t value);
  void buildSetRelay(uint8_t value);
#endif
  void buildBroadcast(const TermBroadcastInfo& info);
  void buildPlay(const TermBroadcastInfo& info);
  void buildCapture(const TermCaptureInfo& info);
  void buildSetBody(const StrPtrLen& body);
  void buildBroadcastData(const StrPtrLen& data, const StrPtrLen& body);
  // SET with `Data` before the CSeq line, then the body.
  void buildSetData(const StrPtrLen& data, const StrPtrLen& body);
  // SET with `Type` and `Id` before the CSeq line, then the body.
  void buildSetTypeId(const StrPtrLen& type, const StrPtrLen& id, const StrPtrLen& body);
  // `method` TLX/1.0, the CSeq line, then `rest` as given (it carries its own end).
  void buildRaw(const StrPtrLen& method, const StrPtrLen& rest);
  void buildDeleteTerminal(const StrPtrLen& type, const StrPtrLen& id);
  // GET, with `Option` when `option` is given and not empty.
  void buildGetOption(const StrPtrLen* option);
  void buildGetData(const StrPtrLen& data);
  void buildSetDataMissionOption(const StrPtrLen& data, const StrPtrLen& mission,
                                 const StrPtrLen& option);
  void buildSetDataRaw(const StrPtrLen& data, const StrPtrLen& rest);
  void buildSetDataOption(const StrPtrLen& data, const StrPtrLen& option);
  void buildSetDataOptionText(const char* data, const char* option);
  // SET with `Data` "Regions" and `Option` "0:<text 0>,1:<text 1>,...,9:<text 9>"; a null
  // text is written as a blank.
  void buildSetRegions(const char* const texts[kRegionCount]);
  void buildTalkback(const TLXTalkbackInfo& info);
  void buildEndMission(const StrPtrLen& data, int32_t mission);
  void buildRunDataBody(const StrPtrLen& data, const StrPtrLen& body);
  void buildRunDataOption(const StrPtrLen& data, const StrPtrLen& option);
  void buildLogin(const StrPtrLen& id, const StrPtrLen& user);
  void buildLoginWithServer(const StrPtrLen& server, const StrPtrLen& id, const StrPtrLen& user);
  void buildOnline();
  // SET with `Id`, `Type` (the name of `typeCode`) and `Volume` or `Power`.
  void buildSetTerminalVolume(int32_t id, uint32_t typeCode, uint8_t volume);
  void buildSetTerminalPower(int32_t id, uint32_t typeCode, uint16_t power);
  void buildSetTerminalPowerValue(int32_t id, uint32_t typeCode, int32_t power);
  void buildUpdate(const StrPtrLen& type, const StrPtrLen& version);
  void buildFinish();
  // "TLX/1.0 <code> OK", a CSeq line with a new number, the end.
  void buildStatusLine(uint16_t code);

  // Replies echo the peer's CSeq (no line when it is empty) and take no number, except
  // replyOkDataBody.
  void replyOk(const StrPtrLen& cseq);
  // "TLX/1.0 400 Error", then a CSeq line even when `cseq` is null (empty value), the end.
  void replyError(const StrPtrLen* cseq);
  void replyOkBody(const StrPtrLen& cseq, const StrPtrLen& body);
  void replyOkDataBody(const StrPtrLen& cseq, const StrPtrLen& data, const StrPtrLen& body);
  void replyOkMission(const StrPtrLen& cseq, const StrPtrLen& mission);
  void replyOkMissionOption(const StrPtrLen& cseq, const StrPtrLen& mission,
                            const StrPtrLen& option);
  // `Option` only when `option` is given and not empty.
  void replyOkDataOption(const StrPtrLen& cseq, const StrPtrLen& data, const StrPtrLen* option);
  void replyOkDataRaw(const StrPtrLen& cseq, const StrPtrLen& data, const StrPtrLen& rest);
  void replyOkFile(const StrPtrLen& cseq, FILE* file);

  // The reply to validate.
  void setResponse(const StrPtrLen& reply) { reply_ = reply; }
  void resetResponse() { reply_ = StrPtrLen(); }
  // Returns 0 when the reply is a 2xx status line followed by known, non-empty header lines
  // and the empty line; else -1.
  int parseResponse();

 private:
  StringFormatter* out() const;
  void writeHeader(uint32_t header, const StrPtrLen& value);
  void writeNumber(uint32_t header, int32_t value);
  void writeServerAndPort(const char* host, size_t hostSize, uint16_t port);
  void beginRequest(uint32_t method);  // method line and CSeq

  TLXResponseStream* const stream_;
  StrPtrLen reply_;
  uint16_t cseq_ = 0;
};

#endif  // MERVANE_CORE_TLXREQUESTWRITER_H_
