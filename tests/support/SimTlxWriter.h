// A small TLX/1.0 writer for simulated peers: a start line, "Name: value" header lines, the
// empty line and an optional body announced by ContextLength.
#ifndef MERVANE_TESTS_SUPPORT_SIMTLXWRITER_H_
#define MERVANE_TESTS_SUPPORT_SIMTLXWRITER_H_

#include <string>

class SimTlxWriter {
 public:
  // Starts a request "<method> TLX/1.0".
  static SimTlxWriter request(const std::string& method);
  // Starts a reply "TLX/1.0 <code> <reason>".
  static SimTlxWriter reply(int code, const std::string& reason);

  // Appends one header line; returns the writer for chaining.
  SimTlxWriter& header(const std::string& name, const std::string& value);
  // Sets the body; a ContextLength line is added when the text is built.
  SimTlxWriter& body(const std::string& bytes);

  // Returns the whole message.
  std::string text() const;

 private:
  explicit SimTlxWriter(std::string startLine) : lines_(std::move(startLine) + "\r\n") {}

  std::string lines_;
  std::string body_;
  bool hasBody_ = false;
};

#endif  // MERVANE_TESTS_SUPPORT_SIMTLXWRITER_H_
