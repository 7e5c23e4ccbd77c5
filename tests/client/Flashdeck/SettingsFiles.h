// Settings files as a power cut, a disk fault or a hand edit may leave them, and what the
// password setting must take each for. The valid record is of the password kSettingsPassword.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "PasswordSetting.h"

inline constexpr char kSettingsPassword[] = "abcdef";

struct SettingsFile {
  const char* name;
  bool present;       // false: no file at all
  std::string bytes;  // the file's content when present
  PasswordSetting::State state;
};

// Names a case in test output.
inline void PrintTo(const SettingsFile& file, std::ostream* out) { *out << file.name; }

// The record as Qt writes it: the '=' of the base64 texts make it quote the value.
inline const std::string kValidSettingsText =
    "[General]\n"
    "password=\"pbkdf2-sha256$100000$bWVydmFuZS1zZXR0aW5ncw==$"
    "cnOFvRwyOTlLFdAWRO2PGF3NaizsuJAaQVmwuQfDIsA=\"\n";

inline std::string randomSettingsBytes(size_t count) {
  std::mt19937 generator(39);
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes.push_back(static_cast<char>(generator() & 0xFF));
  return bytes;
}

inline std::vector<SettingsFile> settingsFiles() {
  using State = PasswordSetting::State;
  const std::string record = kValidSettingsText.substr(kValidSettingsText.find("password="));
  std::string crLf;
  for (char c : kValidSettingsText) crLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return {
      {"Missing", false, "", State::kAbsent},
      {"Empty", true, "", State::kAbsent},
      {"OtherSettingsOnly", true,
       "; a comment\n\n[General]\nother=1\n[Other]\npassword=not the tool's key\n",
       State::kAbsent},
      {"Valid", true, kValidSettingsText, State::kValid},
      {"ValidWithLineEndsOfCrLf", true, crLf, State::kValid},
      {"ValidWithoutSectionHeader", true, record, State::kValid},
      {"RandomBytes", true, randomSettingsBytes(300), State::kDamaged},
      {"NulBytes", true, std::string(140, '\0'), State::kDamaged},
      {"NulBytesAfterAValidRecord", true, kValidSettingsText + std::string(64, '\0'),
       State::kDamaged},
      {"LinesWithoutEquals", true, "alpha\nbeta\n", State::kDamaged},
      {"UnclosedSectionHeaderThenAValidRecord", true, "[General\n" + record, State::kDamaged},
      {"StrayLineThenAValidRecord", true, "this line is not ini\n" + kValidSettingsText,
       State::kDamaged},
      {"InvalidUtf8", true, "[General]\nother=\xC3\x28\n" + record, State::kDamaged},
      {"TwoRecords", true, kValidSettingsText + "[general]\n" + record, State::kDamaged},
      {"RecordThatDoesNotParse", true, "[General]\npassword=abcdef\n", State::kDamaged},
      // About twenty minutes of work to check: no record the tool can have written.
      {"RecordOfTooManyIterations", true,
       "[General]\npassword=\"pbkdf2-sha256$2000000000$c2FsdHNhbHQ=$"
       "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\"\n",
       State::kDamaged},
  };
}

// Settings paths that are not regular files, as a mistyped --settings may name them: the
// tool must neither open them in a way that can block nor replace them.
struct SpecialSettingsPath {
  const char* name;
  bool needsRoot;
  // Makes the node at `path`; false when that failed.
  bool (*make)(const std::string& path);
};

inline void PrintTo(const SpecialSettingsPath& path, std::ostream* out) { *out << path.name; }

inline std::vector<SpecialSettingsPath> specialSettingsPaths() {
  return {
      {"Fifo", false, [](const std::string& path) { return mkfifo(path.c_str(), 0600) == 0; }},
      // A copy of the null device.
      {"CharacterDevice", true,
       [](const std::string& path) {
         return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
       }},
      {"Socket", false,
       [](const std::string& path) {
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         if (path.size() >= sizeof(address.sun_path)) return false;
         std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
         close(fd);
         return bound;
       }},
      {"Folder", false, [](const std::string& path) { return mkdir(path.c_str(), 0700) == 0; }},
      {"LinkToAFifo", false,
       [](const std::string& path) {
         const std::string target = path + ".fifo";
         return mkfifo(target.c_str(), 0600) == 0 && symlink(target.c_str(), path.c_str()) == 0;
       }},
  };
}

// Describes the node at `path` without following a link: its type and device, and for a
// link the node it points at. Equal descriptions: the node was left as it was.
inline std::string describeNode(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::string text = std::to_string(info.st_mode & S_IFMT) + "/" + std::to_string(info.st_rdev);
  if (S_ISLNK(info.st_mode)) {
    char target[4096];
    const ssize_t size = readlink(path.c_str(), target, sizeof(target));
    if (size <= 0) return text;
    text += " -> " + describeNode(std::string(target, static_cast<size_t>(size)));
  }
  return text;
}
