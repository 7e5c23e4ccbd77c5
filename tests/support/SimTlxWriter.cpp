/*
 * Builds TLX/1.0 text for simulated peers: a factory sets the start line, header() appends lines
 * in call order, and text() adds ContextLength, the blank line and the body.
 */
#include "support/SimTlxWriter.h"

SimTlxWriter SimTlxWriter::request(const std::string& method) {
  return SimTlxWriter(method + " TLX/1.0");
}

SimTlxWriter SimTlxWriter::reply(int code, const std::string& reason) {
  return SimTlxWriter("TLX/1.0 " + std::to_string(code) + " " + reason);
}

SimTlxWriter& SimTlxWriter::header(const std::string& name, const std::string& value) {
  lines_ += name + ": " + value + "\r\n";
  return *this;
}

SimTlxWriter& SimTlxWriter::body(const std::string& bytes) {
  body_ = bytes;
  hasBody_ = true;
  return *this;
}

std::string SimTlxWriter::text() const {
  std::string out = lines_;
  if (hasBody_) out += "ContextLength: " + std::to_string(body_.size()) + "\r\n";
  out += "\r\n";
  out += body_;
  return out;
}
