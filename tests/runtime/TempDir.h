// A fresh directory under the system's temporary directory, removed with its contents at
// the end of the scope.
#ifndef MERVANE_TESTS_RUNTIME_TEMPDIR_H_
#define MERVANE_TESTS_RUNTIME_TEMPDIR_H_

#include <filesystem>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mervane-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Returns the path of `name` inside the directory.
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

#endif  // MERVANE_TESTS_RUNTIME_TEMPDIR_H_
