/*
 * Parses one TLX/1.0 message into fields. parse reads the request line, then each header line up
 * to the empty line, handing every header to storeHeader, which sets a bit in carried_ and stores
 * the value by the header's index. Most values are slices into the message; Type, Mission, Server
 * and Ver are copied into KeptText so they outlive the buffer. reset belongs before each parse,
 * because parse only overwrites what the message carries. sendOk and sendError echo the stored
 * CSeq to the reply stream.
 */
#include "Mervane/Core/TLXRequest.h"

#include "Mervane/Core/TLXResponseStream.h"
#include "runtime/StringParser.h"

namespace {

// The decimal number at the start of `value`, modulo 2^32; 0 when there are no digits.
uint32_t leadingNumber(const StrPtrLen& value, StrPtrLen* digits = nullptr) {
  // The parse works on a copy, so the caller's slice keeps its position; digits, when given,
  // receives the digit run itself.
  StrPtrLen text(value);
  StringParser parser(&text);
  return parser.ConsumeInteger(digits);
}

void trim(StrPtrLen* text) {
  text->TrimLeadingWhitespace();
  text->TrimTrailingWhitespace();
}

// This returns false at the end of input, so a message without its closing empty line fails in the
// header loop on the missing ':' instead.
bool atLineEnd(const StringParser& parser) {
  if (parser.GetRemaining() == 0) return false;
  const char c = parser.CharAt(0);
  return c == '\r' || c == '\n';
}

}  // namespace

void TLXRequest::KeptText::assign(const StrPtrLen& value) {
  text.assign(value.Ptr, value.Len);
  // The slice points into text's own storage, so it stays valid until the next assign replaces the
  // text.
  slice.Set(text.data(), static_cast<uint32_t>(text.size()));
}

TLXRequest::TLXRequest(TLXResponseStream* replyStream) : replyStream_(replyStream) { reset(); }

void TLXRequest::reset() {
  fullRequest_ = StrPtrLen();
  method_ = kTLXMethodUnknown;
  id_ = 0;
  typeCode_ = kTLXTermTypeEmpty;
  cseq_ = StrPtrLen();
  user_ = StrPtrLen();
  password_ = StrPtrLen();
  data_ = StrPtrLen();
  volume_ = kNoVolume;
  power_ = kNoPower;
  contentLength_ = 0;
  switch_ = kNoSwitch;
  name_ = StrPtrLen();
  missionNumber_ = 0;
  button_ = 0;
  option_ = StrPtrLen();
#if !MERVANE_TALK_BUILD
  extra_.method = 0;
  extra_.status = 0;
  extra_.headers.clear();
#endif
  carried_ = 0;
}

int TLXRequest::parse() {
  // An unset or empty message counts as malformed.
  if (fullRequest_.Ptr == nullptr || fullRequest_.Len == 0) return -1;
  StrPtrLen text(fullRequest_);
  StringParser parser(&text);
  if (parseRequestLine(&parser) != 0) return -1;
  return parseHeaders(&parser);
}

int TLXRequest::parseRequestLine(StringParser* parser) {
  StrPtrLen word;
  parser->ConsumeUntilChar(&word, ' ');
  method_ = TLXProtocol::lookupMethod(word);
  if (method_ == kTLXMethodUnknown) return -1;
  // Skips the blanks between the first word and the next token.
  parser->ConsumeUntilMask(nullptr, StringParser::NonWhitespaceMask);
  // For a reply the first word is the protocol token, so the status code comes next; for example,
  // "TLX/1.0 200 OK" gives status 200, and the reason text is dropped below.
  if (method_ == kTLXMethodResponse) {
    status_ = parser->ConsumeInteger();
  } else {
    StrPtrLen version;
    parser->ConsumeUntilMask(&version, StringParser::LineEndMask);
    if (TLXProtocol::isVersionToken(version) != 0) return -1;
  }
  // Drops whatever remains on the line, such as a reply's reason text, before the line end is
  // required.
  parser->ConsumeUntilMask(nullptr, StringParser::LineEndMask);
  if (!parser->ExpectLineEnd()) return -1;
#if !MERVANE_TALK_BUILD
  extra_.method = static_cast<uint16_t>(method_);
  extra_.status = status_;
#endif
  return 0;
}

int TLXRequest::parseHeaders(StringParser* parser) {
  for (;;) {
    // An empty line closes the header block; any body after it is left for the caller.
    if (atLineEnd(*parser)) {
      parser->ExpectLineEnd();
      return 0;
    }
    // A name ends at ':'; a line without one is malformed.
    StrPtrLen name;
    parser->ConsumeUntilMask(&name, TLXProtocol::headerNameEndMask());
    if (!parser->ExpectChar(':')) return -1;
    trim(&name);
    StrPtrLen value;
    parser->ConsumeUntilMask(&value, StringParser::LineEndMask);
    // Nothing after the colon is refused before trimming. A value of blanks only passes this check
    // and reaches storeHeader with length 0.
    if (value.Len == 0) return -1;
    trim(&value);
    if (storeHeader(TLXProtocol::lookupHeader(name), name, value) != 0) return -1;
    if (!parser->ExpectLineEnd()) return -1;
  }
}

int TLXRequest::storeHeader(uint32_t index, [[maybe_unused]] const StrPtrLen& name,
                            const StrPtrLen& value) {
  if (index == kTLXHeaderUnknown) {
#if MERVANE_TALK_BUILD
    return -1;
#else
    extra_.headers[std::string(name.Ptr, name.Len)] = std::string(value.Ptr, value.Len);
    return 0;
#endif
  }
  // Each known index sets one bit, which carried() reads back for indices below 32.
  carried_ |= 1u << index;
  switch (index) {
    case kTLXHeaderCSeq:
      // Only the digit run is kept as the CSeq, and the replies echo that; for example, "12abc"
      // stores "12".
      leadingNumber(value, &cseq_);
      return 0;
    case kTLXHeaderId:
      id_ = leadingNumber(value);
      return 0;
    case kTLXHeaderType:
      typeCode_ = TLXProtocol::lookupTermType(value);
      // A value of blanks only; the talk build's code cannot tell it from an unknown name.
      if (value.Len == 0) return -1;
      typeText_.assign(value);
      return 0;
    // Latency is only marked as carried; its value is not stored.
    case kTLXHeaderLatency:
      return 0;
    default:
      break;
  }
  // Indices from kTLXHeaderVolLock on are marked and dropped, even when blank; below them, a blank
  // value is malformed.
  if (index >= kTLXHeaderVolLock) return 0;  // accepted and ignored
  if (value.Len == 0) return -1;
  switch (index) {
    case kTLXHeaderVolume:
      // The cast keeps the low 8 bits, so "300" stores 44.
      volume_ = static_cast<uint8_t>(leadingNumber(value));
      break;
    case kTLXHeaderPower:
      // The cast keeps the low 16 bits, so "70000" stores 4464.
      power_ = static_cast<uint16_t>(leadingNumber(value));
      break;
    case kTLXHeaderUser:
      user_ = value;
      break;
    case kTLXHeaderPasswd:
      password_ = value;
      break;
    case kTLXHeaderData:
      data_ = value;
      break;
    case kTLXHeaderContextLength:
      contentLength_ = leadingNumber(value);
      break;
    case kTLXHeaderName:
      name_ = value;
      break;
    case kTLXHeaderMission:
      // Both the text and its number are kept, and the text survives the message buffer.
      missionText_.assign(value);
      missionNumber_ = leadingNumber(value);
      break;
    case kTLXHeaderButton:
      button_ = leadingNumber(value);
      break;
    case kTLXHeaderServer:
      server_.assign(value);
      break;
    case kTLXHeaderOption:
      option_ = value;
      break;
    case kTLXHeaderVer:
      version_.assign(value);
      break;
    case kTLXHeaderSeek:
      seek_ = leadingNumber(value);
      break;
    case kTLXHeaderLength:
      length_ = leadingNumber(value);
      break;
    case kTLXHeaderSwitch:
      switch_ = leadingNumber(value);
      break;
  }
  return 0;
}

void TLXRequest::sendOk() {
  // The status line is followed by the empty line that ends the reply.
  TLXProtocol::putOkStatus(replyStream_, cseq_);
  replyStream_->PutCString(TLXProtocol::kLineEnd);
}

void TLXRequest::sendError() {
  TLXProtocol::putErrorStatus(replyStream_, cseq_);
  replyStream_->PutCString(TLXProtocol::kLineEnd);
}
