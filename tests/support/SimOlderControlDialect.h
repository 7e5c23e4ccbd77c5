#pragma once

#include <string>
#include <utility>
#include <vector>

// The older TLX/1.0 control dialect as a simulated terminal reads and writes it, apart from
// the product's builder and parser: a request line "<id> <type> TLX/1.0", "Name: value"
// header lines and an empty line.
namespace SimOlderControlDialect {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::vector<std::string> lineTokens;  // the request line split at blanks
  std::vector<Header> headers;          // in the order received
  bool complete = false;                // the empty line that ends it was seen

  // Returns the values of every header named `name` (exact case), in order.
  std::vector<std::string> values(const std::string& name) const;
  bool has(const std::string& name) const { return !values(name).empty(); }
};

// Reads a request text; a line without ": " ends the reading with complete false.
Request readRequest(const std::string& text);

// Writes a reply: "TLX/1.0 <status> <reason>", the headers, the empty line.
std::string writeReply(int status, const std::string& reason, const std::vector<Header>& headers);

}  // namespace SimOlderControlDialect
