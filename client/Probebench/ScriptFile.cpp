#include "ScriptFile.h"

#include <fstream>

ScriptFile::ScriptFile(const std::string& path) { readLines(path); }

bool ScriptFile::readLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    bool endedByLf = !in.eof();
    // Read as text: CR LF is a line end, a lone CR is data.
    if (endedByLf && !line.empty() && line.back() == '\r') line.pop_back();
    lines_.push_back(line);
  }
  return true;
}
