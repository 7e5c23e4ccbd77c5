/*
 * TempDir creates a unique directory with mkdtemp and removes it, with everything inside, in its
 * destructor. file() builds paths within it. writeBytes and readBytes move whole binary files and
 * throw std::runtime_error when a file cannot be written or opened.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// A fresh directory under the system's temporary directory, removed with its contents
// when the object goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "mervane-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing inside the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that only one object removes the directory.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the check reports a failed write here, not silently at close.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // istreambuf_iterator reads raw bytes, whitespace included.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
