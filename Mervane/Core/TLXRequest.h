// The parsed form of one TLX/1.0 message that a session received: its method (or, for a
// reply, the protocol token and the status code), the values of the known headers and a map
// of the headers that the table does not know (the talk build refuses such a header
// instead). A session owns one and reuses it for every
// message; it also writes the plain "200 OK" and "400 Error" replies.
//
// Slices returned by the accessors point into the message given to setFullRequest and are
// valid until that message is consumed, except the kept fields (server, version, type text,
// mission text), which are owned copies and stay valid until a later message replaces them.
// Used by one thread at a time (the session's Run).
#ifndef MERVANE_CORE_TLXREQUEST_H_
#define MERVANE_CORE_TLXREQUEST_H_

#include <cstdint>
#include <map>
#include <string>

#include "Mervane/Core/TLXProtocol.h"
#include "runtime/StrPtrLen.h"

class StringParser;
class TLXResponseStream;

#if !MERVANE_TALK_BUILD
// The request line's method and status, and the headers that the table does not know.
struct TLXExtraHeaders {
  uint16_t method = 0;
  uint32_t status = 0;
  std::map<std::string, std::string> headers;  // a later header of a name replaces the earlier
};
#endif

class TLXRequest {
 public:
  static constexpr uint8_t kNoVolume = 255;
  static constexpr uint16_t kNoPower = 255;
  static constexpr uint32_t kNoSwitch = 255;

  // `replyStream` receives sendOk and sendError; it is not owned and may be null when those
  // are not used.
  explicit TLXRequest(TLXResponseStream* replyStream);
  TLXRequest(const TLXRequest&) = delete;
  TLXRequest& operator=(const TLXRequest&) = delete;

  // Sets every field to its value before a message: empty, 0 or "none"; the kept fields
  // keep what an earlier message gave them.
  void reset();
  // Sets the message to parse.
  void setFullRequest(const StrPtrLen& message) { fullRequest_ = message; }
  // Returns 0, or -1 when the message is malformed (the fields read so far stay set). In the
  // talk build a header that the table does not know is malformed too.
  int parse();

  // Append "TLX/1.0 200 OK" (or "TLX/1.0 400 Error"), the CSeq line when a CSeq was read, and
  // the empty line to the reply stream.
  void sendOk();
  void sendError();

  // Returns true when the current message carried the header `index` (a TLXHeader).
  bool carried(uint32_t index) const { return index < 32 && (carried_ & (1u << index)) != 0; }

  const StrPtrLen& getFullRequest() const { return fullRequest_; }
  uint32_t getMethod() const { return method_; }
  const StrPtrLen& getCSeq() const { return cseq_; }
  uint32_t getId() const { return id_; }
  uint32_t getTypeCode() const { return typeCode_; }
  const StrPtrLen& getUser() const { return user_; }
  const StrPtrLen& getPasswd() const { return password_; }
  const StrPtrLen& getData() const { return data_; }
  uint8_t getVolume() const { return volume_; }
  uint16_t getPower() const { return power_; }
  uint32_t getContentLength() const { return contentLength_; }
  uint32_t getSwitch() const { return switch_; }
  const StrPtrLen& getName() const { return name_; }
  uint32_t getMission() const { return missionNumber_; }
  uint32_t getButton() const { return button_; }
  const StrPtrLen& getOption() const { return option_; }
  // Kept fields: the last value that a message on this session gave.
  const StrPtrLen& getServer() const { return server_.slice; }
  const StrPtrLen& getVersion() const { return version_.slice; }
  const StrPtrLen& getTypeText() const { return typeText_.slice; }
  const StrPtrLen& getMissionText() const { return missionText_.slice; }
  uint32_t getSeek() const { return seek_; }
  uint32_t getLength() const { return length_; }
  uint32_t getStatus() const { return status_; }
#if !MERVANE_TALK_BUILD
  const TLXExtraHeaders& getExtraHeaders() const { return extra_; }
#endif

 private:
  // An owned copy of a header value that must outlive the message buffer.
  struct KeptText {
    void assign(const StrPtrLen& value);
    std::string text;
    StrPtrLen slice;
  };

  int parseRequestLine(StringParser* parser);
  int parseHeaders(StringParser* parser);
  // Stores one header by its storage rule; returns -1 when the rule refuses the value.
  int storeHeader(uint32_t index, const StrPtrLen& name, const StrPtrLen& value);

  TLXResponseStream* const replyStream_;
  StrPtrLen fullRequest_;
  uint32_t method_ = kTLXMethodUnknown;
  uint32_t id_ = 0;
  uint32_t typeCode_ = kTLXTermTypeEmpty;
  StrPtrLen cseq_;
  StrPtrLen user_;
  StrPtrLen password_;
  StrPtrLen data_;
  KeptText server_;
  KeptText version_;
  KeptText typeText_;
  uint8_t volume_ = kNoVolume;
  uint16_t power_ = kNoPower;
  uint32_t contentLength_ = 0;
  uint32_t seek_ = 0;
  uint32_t length_ = 0;
  uint32_t switch_ = kNoSwitch;
  StrPtrLen name_;
  uint32_t missionNumber_ = 0;
  KeptText missionText_;
  uint32_t button_ = 0;
  uint32_t status_ = 0;
  StrPtrLen option_;
#if !MERVANE_TALK_BUILD
  TLXExtraHeaders extra_;
#endif
  uint32_t carried_ = 0;  // bit i: the current message carried header i
};

#endif  // MERVANE_CORE_TLXREQUEST_H_
