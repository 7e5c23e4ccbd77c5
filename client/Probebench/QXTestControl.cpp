/*
 * Sends the test protocol's requests through the control client and reads its replies on the
 * scheduler thread. Each request registers its CSeq, sends, and blocks in waitResponse. Meanwhile
 * poll() reads a reply, handleReply() classifies it and derives a status, and reportReply() offers
 * that status to the request named by the last CSeq seen. checkTerminal() and handleReply() share
 * the awaited CHECK CSeq and its first answer under foundMutex_. sendRequest() and
 * cancelRequests() share the in-flight set under waitMutex_.
 */
#include "QXTestControl.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "ScanfReader.h"
#include "TerminalAddress.h"

namespace {

constexpr const char* kCheckLine = "CHECK TLX/1.0\r\n";
constexpr const char* kEndOfMessage = "\r\n";

// Returns the reply class; `number` receives the CSeq of a Success, Failure or Void answer.
int classify(const char* text, int* number) {
  if (text == nullptr) return QXTestControl::kUnrecognised;
  // Reads at most one byte past the limit, so an unterminated or overlong text is rejected without
  // scanning further.
  size_t length = strnlen(text, QXTestControl::kLongestReply + 1);
  if (length > QXTestControl::kLongestReply) return QXTestControl::kUnrecognised;
  const std::string_view reply(text, length);
  int value = 0;
  // Forms are tried in this order, and a text that matches an earlier form never reaches a later
  // one.
  if (ScanfReader s(reply); s.literal("Id:") && s.number(&value)) return QXTestControl::kIdAnswer;
  // This is the echo of a script line, which begins with its CSeq and a dot, as in "12.ABC".
  if (ScanfReader s(reply); s.number(&value) && s.literal(".") && s.word()) return QXTestControl::kLineEcho;
  if (ScanfReader s(reply); s.literal("Success:") && s.number(number)) return QXTestControl::kSuccessAnswer;
  if (ScanfReader s(reply); s.literal("Failure:") && s.number(number)) return QXTestControl::kFailureAnswer;
  if (ScanfReader s(reply); s.literal("Void:") && s.number(number)) return QXTestControl::kVoidAnswer;
  if (ScanfReader s(reply); s.literal("TLX/1.0") && s.number(&value) && s.word()) return QXTestControl::kControlReply;
  return QXTestControl::kUnrecognised;
}

}  // namespace

QXTestControl::QXTestControl(QXSchedule& schedule) : QXNetControl(schedule) {
  setDeadlineSeconds(kDeadlineSeconds);
  setReplyWait(kReplyWait);
}

QXTestControl::~QXTestControl() { detachFromSchedule(); }

int QXTestControl::checkTerminal() {
  uint16_t cseq = nextCSeq();
  {
    std::lock_guard<std::mutex> hold(foundMutex_);
    // Cleared before the CSeq is published, so only an answer to this CHECK gets recorded.
    found_ = false;
    checkAnswered_ = false;
  }
  // Published before sending, so handleReply can match answers that arrive during the wait.
  checkCSeq_.store(cseq);
  std::string text = kCheckLine;
  text += "CSeq: " + std::to_string(cseq) + "\r\n";
  text += kEndOfMessage;
  // Any terminal may answer the broadcast; the first one becomes the terminal tested.
  int status = sendRequest(cseq, text, broadcastAddress(), controlPort(), ReplySources::any());
  // From here on, answers that carry this CSeq are no longer taken as CHECK answers.
  checkCSeq_.store(-1);
  // Fixed here, so that later datagrams from elsewhere cannot redirect the test.
  std::lock_guard<std::mutex> hold(foundMutex_);
  if (status == kStatusOk && checkAnswered_) {
    found_ = true;
    foundTerminal_ = checkAnswer_;
  }
  return status;
}

int QXTestControl::setTestMode(uint32_t id, const char* address, uint16_t port) {
  uint32_t ip = 0;
  if (!parseTerminalAddress(address, &ip)) return kNotSent;
  uint16_t cseq = nextCSeq();
  return sendRequest(cseq, buildTestRequest(cseq, id, port), ip, controlPort(), ReplySources::only(ip));
}

int QXTestControl::enterFoundTerminal() {
  uint32_t id = 0;
  uint32_t ip = 0;
  if (!foundTerminal(&id, &ip)) return kNotSent;
  uint16_t cseq = nextCSeq();
  return sendRequest(cseq, buildTestRequest(cseq, id, testPort_), ip, controlPort(), ReplySources::only(ip));
}

int QXTestControl::sendScriptLine(std::string_view line) {
  uint32_t id = 0;
  uint32_t ip = 0;
  if (!foundTerminal(&id, &ip)) return kNotSent;
  uint16_t cseq = nextCSeq();
  std::string text = std::to_string(cseq) + ".";
  text.append(line);
  text += "\r\n";
  return sendRequest(cseq, text, ip, testPort_, ReplySources::only(ip));
}

std::string QXTestControl::buildTestRequest(uint16_t cseq, uint32_t id, uint16_t port) const {
  // For id 5, CSeq 7 and port 61166 the lines are "5 TLX/1.0", "CSeq: 7" and "Test: <code>,61166",
  // each ending in CR LF, followed by the empty line of kEndOfMessage.
  std::string text = std::to_string(id) + " TLX/1.0\r\n";
  text += "CSeq: " + std::to_string(cseq) + "\r\n";
  text += "Test: " + settings().testModeCode + "," + std::to_string(port) + "\r\n";
  text += kEndOfMessage;
  return text;
}

int QXTestControl::sendRequest(uint16_t cseq, const std::string& text, uint32_t ip, uint16_t port,
                               ReplySources sources) {
  addRequest(cseq, sources);  // before sending, so that a quick answer finds it
  {
    std::lock_guard<std::mutex> hold(waitMutex_);
    // The check and the insert share one lock with cancelRequests, so either it sees this CSeq in
    // inFlight_ or this call sees cancelled_.
    if (cancelled_) {
      removeRequest(cseq);
      return kStatusTimeout;
    }
    inFlight_.insert(cseq);
  }
  int status = sendTo(ip, text.data(), text.size(), port) ? waitResponse(cseq) : kNotSent;
  // A failed send leaves no wait to consume the registration, so it is removed here.
  if (status == kNotSent) removeRequest(cseq);
  std::lock_guard<std::mutex> hold(waitMutex_);
  inFlight_.erase(cseq);
  return status;
}

void QXTestControl::cancelRequests() {
  std::lock_guard<std::mutex> hold(waitMutex_);
  cancelled_ = true;
  // Setting the status ends each waiting waitResponse. cancelled_ is never cleared, so every later
  // request returns kStatusTimeout.
  for (uint16_t cseq : inFlight_) setStatus(cseq, kStatusTimeout);
}

bool QXTestControl::foundTerminal(uint32_t* id, uint32_t* ip) const {
  std::lock_guard<std::mutex> hold(foundMutex_);
  if (!found_) return false;
  *id = foundTerminal_.id;
  *ip = foundTerminal_.ip;
  return true;
}

int QXTestControl::classifyReply(const char* text) {
  int number = 0;
  return classify(text, &number);
}

int QXTestControl::handleReply(const char* text) {
  int number = 0;
  switch (classify(text, &number)) {
    case kIdAnswer:
    case kLineEcho:
      return kStatusOk;
    case kSuccessAnswer:
    case kFailureAnswer:
    case kVoidAnswer:
      // Remembered so that later Id answers, echoes and control replies without a CSeq count for
      // this request.
      lastCSeq_ = static_cast<uint16_t>(number);
      return kStatusOk;
    case kControlReply: {
      TerminalNetInfo reply{};
      reply.cseq = lastCSeq_;  // a reply without a CSeq header names no new request
      // An error reply completes its request as an error, not as a success.
      int status = parseResponse(text, &reply) == kStatusError ? kStatusError : kStatusOk;
      lastCSeq_ = reply.cseq;
      // Only a successful reply to the CHECK now awaited names a terminal.
      if (status == kStatusOk && reply.cseq == checkCSeq_.load()) {
        std::lock_guard<std::mutex> hold(foundMutex_);
        if (!checkAnswered_) {  // the first terminal that answers is the one tested
          checkAnswered_ = true;
          checkAnswer_ = Terminal{reply.id, currentReply().ip};
        }
      }
      return status;
    }
    default:
      return kStatusError;
  }
}

void QXTestControl::reportReply(int status, const char* text, uint32_t sender) {
  offerStatus(lastCSeq_, status, sender);
  std::lock_guard<std::mutex> hold(callbackMutex_);
  // Runs under callbackMutex_, so setTextCallback cannot return while a call into the old context
  // is still running.
  if (callback_ != nullptr && context_ != nullptr) callback_(context_, text);
}

int QXTestControl::poll() {
  if (receiveReply(receiveBuffer_, sizeof receiveBuffer_) != kReceived) return 0;
  // reportReply uses lastCSeq_ as handleReply left it, so handleReply must run first.
  reportReply(handleReply(receiveBuffer_), receiveBuffer_, currentReply().ip);
  return 0;
}

void QXTestControl::setTextCallback(TextCallback callback, void* context) {
  std::lock_guard<std::mutex> hold(callbackMutex_);
  callback_ = callback;
  context_ = context;
}

void QXTestControl::setScript(std::vector<std::string> lines) {
  std::lock_guard<std::mutex> hold(scriptMutex_);
  script_ = std::move(lines);
  cursor_ = 0;
}

bool QXTestControl::nextScriptText(std::string* text) {
  std::lock_guard<std::mutex> hold(scriptMutex_);
  if (cursor_ >= script_.size()) return false;
  *text = script_[cursor_++];
  return true;
}
