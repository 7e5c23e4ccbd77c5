// The fixed vocabulary of the TLX/1.0 text protocol over TCP: method, header and
// terminal-type tables, format names, status lines, and the lookups that turn a received
// word into a table index. The order of each table is part of the protocol.
// Stateless; every operation may be called on any thread.
#ifndef MERVANE_CORE_TLXPROTOCOL_H_
#define MERVANE_CORE_TLXPROTOCOL_H_

#include <cstdint>

#include "runtime/StrPtrLen.h"

class StringFormatter;

// Method code of a parsed message: the index in the method table. The talk build's table
// has no QUERY, so its reply token and "not a method" come one lower.
enum TLXMethod : uint32_t {
  kTLXMethodLogin = 0,
  kTLXMethodOnline = 1,
  kTLXMethodSet = 2,
  kTLXMethodGet = 3,
  kTLXMethodDelete = 4,
  kTLXMethodKeep = 5,
  kTLXMethodAdd = 6,
  kTLXMethodRun = 7,
  kTLXMethodEnd = 8,
  kTLXMethodBroadcast = 9,
  kTLXMethodCapture = 10,
  kTLXMethodTalkback = 11,
  kTLXMethodPlay = 12,
  kTLXMethodMove = 13,
  kTLXMethodUpdate = 14,
  kTLXMethodFinish = 15,
#if MERVANE_TALK_BUILD
  kTLXMethodResponse = 16,  // the word "TLX/1.0": the message is a reply
  kTLXMethodUnknown = 17,
#else
  kTLXMethodQuery = 16,
  kTLXMethodResponse = 17,  // the word "TLX/1.0": the message is a reply
  kTLXMethodUnknown = 18,
#endif
};

// Header index: the position in the header table. The talk build's table ends with
// CaptureVol.
enum TLXHeader : uint32_t {
  kTLXHeaderCSeq = 0,
  kTLXHeaderId = 1,
  kTLXHeaderType = 2,
  kTLXHeaderVolume = 3,
  kTLXHeaderPower = 4,
  kTLXHeaderUser = 5,
  kTLXHeaderPasswd = 6,
  kTLXHeaderData = 7,
  kTLXHeaderContextLength = 8,
  kTLXHeaderName = 9,
  kTLXHeaderMission = 10,
  kTLXHeaderButton = 11,
  kTLXHeaderServer = 12,
  kTLXHeaderLatency = 13,
  kTLXHeaderOption = 14,
  kTLXHeaderVer = 15,
  kTLXHeaderSeek = 16,
  kTLXHeaderLength = 17,
  kTLXHeaderSwitch = 18,
  kTLXHeaderVolLock = 19,
  kTLXHeaderFormat = 20,
  kTLXHeaderBCast = 21,
  kTLXHeaderMulticast = 22,
  kTLXHeaderForce = 23,
  kTLXHeaderChannel = 24,
  kTLXHeaderSamplerate = 25,
  kTLXHeaderCaptureVol = 26,
#if MERVANE_TALK_BUILD
  kTLXHeaderUnknown = 27,
#else
  kTLXHeaderMainPower = 27,
  kTLXHeaderRelay = 28,
  kTLXHeaderUnknown = 29,
#endif
};

// Terminal-type code: the index of the type's short name in the terminal-type table.
#if MERVANE_TALK_BUILD
// The talk build's table has 11 names; every other name, the empty one included, gets 11.
enum TLXTermType : uint32_t {
  kTLXTermType01 = 0,
  kTLXTermTypePR = 1,
  kTLXTermTypeIP = 2,
  kTLXTermTypeMIC = 3,
  kTLXTermTypeCAP = 4,
  kTLXTermTypeSW = 5,
  kTLXTermTypeFR = 6,
  kTLXTermTypeBroadcast = 7,
  kTLXTermTypeTalkbackMgr = 8,
  kTLXTermTypeCascadeServer = 9,
  kTLXTermTypeOther = 10,  // "--"
  kTLXTermTypeEmpty = 11,  // no table entry: a name not in the table, or an empty one
};
#else
enum TLXTermType : uint32_t {
  kTLXTermType01 = 0,
  kTLXTermTypePR = 1,
  kTLXTermTypeIP = 2,
  kTLXTermTypeMIC = 3,
  kTLXTermTypeMIC01 = 4,
  kTLXTermTypeMIC02 = 5,
  kTLXTermTypeMIC0102 = 6,
  kTLXTermTypeCAP = 7,
  kTLXTermTypeSW = 8,
  kTLXTermTypeFR = 9,
  kTLXTermTypeBroadcast = 10,
  kTLXTermTypeTalkbackMgr = 11,
  kTLXTermTypeCascadeServer = 12,
  kTLXTermTypeT01 = 13,
  kTLXTermTypeH00 = 14,
  kTLXTermTypeH01 = 15,
  kTLXTermTypeH02 = 16,
  kTLXTermTypeOther = 17,  // "--": a name that is not in the table
  kTLXTermTypeEmpty = 18,  // an empty name; no table entry
};
#endif

// Audio format code: the index in the format-name table.
enum TLXFormat : uint32_t {
  kTLXFormatMP3 = 0,
  kTLXFormatPCM = 1,
  kTLXFormatIMA = 2,
  kTLXFormatCount = 3
};

class TLXProtocol {
 public:
  TLXProtocol() = delete;

  static constexpr const char* kLineEnd = "\r\n";
  static constexpr const char* kHeaderSeparator = ": ";
  static constexpr const char* kProtocolToken = "TLX/1.0";
  static constexpr const char* kOkStatusLine = "TLX/1.0 200 OK\r\n";
  static constexpr const char* kErrorStatusLine = "TLX/1.0 400 Error\r\n";

  static constexpr uint32_t kMethodCount = kTLXMethodUnknown;
  static constexpr uint32_t kHeaderCount = kTLXHeaderUnknown;
  // Names in the terminal-type table, "--" included.
  static constexpr uint32_t kTermTypeCount = kTLXTermTypeOther + 1;
  static constexpr uint32_t kDataKeywordCount = 4;

  // Parser table of the bytes that end a header name: ':', CR and LF.
  static const uint8_t* headerNameEndMask();

  // Return the table word of an index, or null outside the table.
  static const char* methodName(uint32_t method);
  static const char* headerName(uint32_t header);
  static const char* termTypeName(uint32_t code);
  static const char* formatName(uint32_t format);
  // Returns the `Data` keyword at `index` ("Regions", "Terminals", "TerminalCheck",
  // "StopTerminals"), or null outside the table.
  static const char* dataKeyword(uint32_t index);

  // Each lookup compares with every table word in order, ignoring ASCII letter case, and
  // matches only words of equal length; the first match wins.
  // Returns the method index, or kTLXMethodUnknown when no word matches.
  static uint32_t lookupMethod(const StrPtrLen& word);
  // Returns the header index, or kTLXHeaderUnknown when no name matches.
  static uint32_t lookupHeader(const StrPtrLen& name);
  // Returns the code of a matching name. Otherwise 18 for an empty name and 17 for any
  // other; the talk build gives 11 for both.
  static uint32_t lookupTermType(const StrPtrLen& name);

  // Returns 0 when `word` is "TLX/1.0" (case ignored), else 1.
  static uint32_t isVersionToken(const StrPtrLen& word);

  // Returns true only when the text from the message's first word to its end is the single
  // word "TLX/1.0", so false for every complete message.
  static bool isResponseText(const StrPtrLen& message);

  // Append "TLX/1.0 200 OK\r\n" (or the 400 line) and, when `cseq` is not empty, the line
  // "CSeq: <cseq>\r\n". The empty line that ends the header block is the caller's.
  static void putOkStatus(StringFormatter* stream, const StrPtrLen& cseq);
  static void putErrorStatus(StringFormatter* stream, const StrPtrLen& cseq);
};

#endif  // MERVANE_CORE_TLXPROTOCOL_H_
