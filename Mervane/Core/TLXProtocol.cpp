/*
 * Holds the protocol's word tables, one set per build, and answers index-to-word and word-to-index
 * questions against them, plus the status lines written into replies. Lookups compare lengths
 * first, from arrays computed at compile time, then letters ignoring case, and return the table
 * size when nothing matches, which the enums name as the unknown code.
 */
#include "Mervane/Core/TLXProtocol.h"

#include <array>
#include <cstring>
#include <string>

#include "runtime/StringFormatter.h"
#include "runtime/StringParser.h"

namespace {

#if MERVANE_TALK_BUILD
// The talk build lacks QUERY, MainPower, Relay and several terminal types, so later indices shift;
// the enums in TLXProtocol.h follow the same split.
constexpr const char* kMethods[TLXProtocol::kMethodCount] = {
    "LOGIN",     "ONLINE",  "SET",      "GET",  "DELETE", "KEEP",   "ADD",    "RUN",    "END",
    "BROADCAST", "CAPTURE", "TALKBACK", "PLAY", "MOVE",   "UPDATE", "FINISH", "TLX/1.0",
};

constexpr const char* kHeaders[TLXProtocol::kHeaderCount] = {
    "CSeq",    "Id",         "Type",          "Volume",    "Power",     "User",
    "Passwd",  "Data",       "ContextLength", "Name",      "Mission",   "Button",
    "Server",  "Latency",    "Option",        "Ver",       "Seek",      "Length",
    "Switch",  "VolLock",    "Format",        "BCast",     "Multicast", "Force",
    "Channel", "Samplerate", "CaptureVol",
};

constexpr const char* kTermTypes[TLXProtocol::kTermTypeCount] = {
    "01", "PR", "IP", "MIC", "CAP", "SW", "FR", "BROADCAST", "TALKBACKMGR", "CASCADESERVER", "--",
};
#else
constexpr const char* kMethods[TLXProtocol::kMethodCount] = {
    "LOGIN",     "ONLINE",  "SET",      "GET",  "DELETE", "KEEP",   "ADD",    "RUN",   "END",
    "BROADCAST", "CAPTURE", "TALKBACK", "PLAY", "MOVE",   "UPDATE", "FINISH", "QUERY", "TLX/1.0",
};

constexpr const char* kHeaders[TLXProtocol::kHeaderCount] = {
    "CSeq",    "Id",         "Type",          "Volume",    "Power",     "User",
    "Passwd",  "Data",       "ContextLength", "Name",      "Mission",   "Button",
    "Server",  "Latency",    "Option",        "Ver",       "Seek",      "Length",
    "Switch",  "VolLock",    "Format",        "BCast",     "Multicast", "Force",
    "Channel", "Samplerate", "CaptureVol",    "MainPower", "Relay",
};

constexpr const char* kTermTypes[TLXProtocol::kTermTypeCount] = {
    "01", "PR",        "IP",          "MIC",           "MIC01", "MIC02", "MIC0102", "CAP", "SW",
    "FR", "BROADCAST", "TALKBACKMGR", "CASCADESERVER", "T01",   "H00",   "H01",     "H02", "--",
};

#endif

// Shared by both builds; its size comes from kTLXFormatCount rather than a class constant.
constexpr const char* kFormats[kTLXFormatCount] = {"MP3", "PCM", "IMA"};

constexpr const char* kDataKeywords[TLXProtocol::kDataKeywordCount] = {
    "Regions",
    "Terminals",
    "TerminalCheck",
    "StopTerminals",
};

template <size_t N>
const char* entry(const char* const (&table)[N], uint32_t index) {
  // An index past the array yields null instead of reading beyond it; formatName(3) is null.
  return index < N ? table[index] : nullptr;
}

// The lengths of a table's words, so that a lookup compares only words of equal length.
template <size_t N>
constexpr std::array<uint32_t, N> lengthsOf(const char* const (&table)[N]) {
  std::array<uint32_t, N> lengths{};
  for (size_t i = 0; i < N; ++i)
    lengths[i] = static_cast<uint32_t>(std::char_traits<char>::length(table[i]));
  return lengths;
}

constexpr auto kMethodLengths = lengthsOf(kMethods);
constexpr auto kHeaderLengths = lengthsOf(kHeaders);
constexpr auto kTermTypeLengths = lengthsOf(kTermTypes);

// Returns the index of the first table word equal to `word` (case ignored), else N.
template <size_t N>
uint32_t lookup(const char* const (&table)[N], const std::array<uint32_t, N>& lengths,
                const StrPtrLen& word) {
  for (uint32_t i = 0; i < N; ++i) {
    // "get" is compared only with the three-letter words SET and then GET, and matches at index 3
    // without the letters of LOGIN or ONLINE being compared.
    if (lengths[i] == word.Len && word.EqualIgnoreCase(table[i], lengths[i])) return i;
  }
  // Returning N makes the table size the unknown code: kMethodCount equals kTLXMethodUnknown.
  return N;
}

void putStatus(StringFormatter* stream, const char* statusLine, const StrPtrLen& cseq) {
  stream->PutCString(statusLine);
  // The CSeq line is written only when the request gave one.
  if (cseq.Len == 0) return;
  stream->PutCString(TLXProtocol::headerName(kTLXHeaderCSeq));
  stream->PutCString(TLXProtocol::kHeaderSeparator);
  stream->PutString(cseq);
  stream->PutCString(TLXProtocol::kLineEnd);
}

}  // namespace

const uint8_t* TLXProtocol::headerNameEndMask() {
  // Built once at compile time; only ':', CR and LF are 1, so a parser scanning a header name
  // stops at the colon or the line end.
  static constexpr std::array<uint8_t, 256> kMask = [] {
    std::array<uint8_t, 256> mask{};
    mask[':'] = mask['\r'] = mask['\n'] = 1;
    return mask;
  }();
  return kMask.data();
}

const char* TLXProtocol::methodName(uint32_t method) { return entry(kMethods, method); }
const char* TLXProtocol::headerName(uint32_t header) { return entry(kHeaders, header); }
const char* TLXProtocol::termTypeName(uint32_t code) { return entry(kTermTypes, code); }
const char* TLXProtocol::formatName(uint32_t format) { return entry(kFormats, format); }
const char* TLXProtocol::dataKeyword(uint32_t index) { return entry(kDataKeywords, index); }

uint32_t TLXProtocol::lookupMethod(const StrPtrLen& word) {
  return lookup(kMethods, kMethodLengths, word);
}

uint32_t TLXProtocol::lookupHeader(const StrPtrLen& name) {
  return lookup(kHeaders, kHeaderLengths, name);
}

uint32_t TLXProtocol::lookupTermType(const StrPtrLen& name) {
  // In the talk build an unmatched name yields the table size, 11, which is kTLXTermTypeEmpty.
  if constexpr (MERVANE_TALK_BUILD != 0) {
    // No case of its own for the empty name: it is one more name not in the table.
    return lookup(kTermTypes, kTermTypeLengths, name);
  }
  // Otherwise an empty name is 18, and an unmatched one comes back as 18 and is turned into 17,
  // the same code that "--" itself gets.
  if (name.Len == 0) return kTLXTermTypeEmpty;
  const uint32_t code = lookup(kTermTypes, kTermTypeLengths, name);
  return code < kTermTypeCount ? code : kTLXTermTypeOther;
}

uint32_t TLXProtocol::isVersionToken(const StrPtrLen& word) {
  // The inverted result, 0 for a match, is what isResponseText tests for.
  return word.EqualIgnoreCase(kProtocolToken, std::strlen(kProtocolToken)) ? 0 : 1;
}

bool TLXProtocol::isResponseText(const StrPtrLen& message) {
  StrPtrLen text(message);
  StringParser parser(&text);
  // Leading whitespace is skipped; everything from the first word to the message end is then
  // compared with the token as a whole.
  parser.ConsumeUntilMask(nullptr, StringParser::NonWhitespaceMask);
  const StrPtrLen fromFirstWord(parser.GetCurrentPosition(), parser.GetRemaining());
  return isVersionToken(fromFirstWord) == 0;
}

void TLXProtocol::putOkStatus(StringFormatter* stream, const StrPtrLen& cseq) {
  // OK and error replies differ only in the status line handed to putStatus.
  putStatus(stream, kOkStatusLine, cseq);
}

void TLXProtocol::putErrorStatus(StringFormatter* stream, const StrPtrLen& cseq) {
  putStatus(stream, kErrorStatusLine, cseq);
}
