#pragma once

#include <string>
#include <vector>

// The lines of a test script file, in file order, each a byte string in the file's own
// encoding without its line end. Owns its lines. Not shared between threads.
class ScriptFile {
 public:
  using const_iterator = std::vector<std::string>::const_iterator;

  ScriptFile() = default;
  // Reads the file at `path` (a local 8-bit path); a file that cannot be opened gives no lines.
  explicit ScriptFile(const std::string& path);

  // Appends the lines of the file at `path`. A CR LF line end counts as LF, a last line
  // without a line end is kept, and a final line end adds no empty line. Returns false
  // when the file cannot be opened (nothing is appended then).
  bool readLines(const std::string& path);

  // Return the lines read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  const_iterator begin() const { return lines_.begin(); }
  const_iterator end() const { return lines_.end(); }
  size_t size() const { return lines_.size(); }

 private:
  std::vector<std::string> lines_;
};
