/*
 * Free helpers for text slices, the NAT open message, path and time conversion, and small file and
 * table tasks; none keeps state between calls. Path work is done on a std::string and written back
 * over the caller's buffer. removeParentSegment is applied until no whole "/.." segment remains.
 */
#include "Mervane/Core/CoreUtils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "Mervane/Core/MpegFrameHeader.h"
#include "runtime/SocketUtils.h"
#include "runtime/StringFormatter.h"

namespace {

const char kNatOpen[] = "nat_open";
constexpr uint32_t kNatOpenTextSize = 8;
constexpr size_t kFilePiece = 512;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  // The search resumes at `at`, not past the replacement, so runs join up: "///" becomes "//" and
  // then "/".
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at)) {
    text->replace(at, from.size(), to);
  }
}

bool isDrive(const std::string& text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// Removes the first "/.." segment together with the segment before it; false when none.
bool removeParentSegment(std::string* path) {
  size_t at = 0;
  for (at = path->find("/.."); at != std::string::npos; at = path->find("/..", at + 1)) {
    // Only a whole segment counts, so "/..x" is skipped.
    if (at + 3 == path->size() || (*path)[at + 3] == '/') break;
  }
  if (at == std::string::npos) return false;
  const std::string rest = path->substr(at + 3);
  if (at == 0) {
    *path = rest;
  } else {
    // In "/a/b/../c", "/.." is at 4 and the slash before it at 2, so head is "/a" and the result
    // is "/a/c".
    const size_t segmentStart = path->rfind('/', at - 1);
    const std::string head = segmentStart == std::string::npos ? path->substr(0, at)
                                                               : path->substr(0, segmentStart);
    // With no earlier slash, as in "a/../b", the leading segment is dropped and "/b" remains,
    // unless that segment is a drive.
    if (segmentStart == std::string::npos && !isDrive(head)) {
      *path = rest;
    } else {
      *path = head + rest;
    }
  }
  // A drive keeps its root: C:/a/.. gives C:/.
  if (isDrive(*path) && (path->size() == 2 || (*path)[2] != '/')) path->insert(2, "/");
  // "/a/.." leaves an empty head and rest, which becomes the root.
  if (path->empty()) *path = "/";
  return true;
}

}  // namespace

void copySlice(const StrPtrLen& slice, char* dest, uint32_t capacity) {
  if (dest == nullptr || capacity == 0) return;
  // The copy is cut to capacity - 1 bytes and always terminated: "hello" into 4 bytes gives "hel",
  // and a null slice gives an empty string.
  const uint32_t length = slice.Ptr == nullptr ? 0 : std::min(slice.Len, capacity - 1);
  if (length > 0) std::memcpy(dest, slice.Ptr, length);
  dest[length] = '\0';
}

void newSliceCopy(StrPtrLen* slice, const char* text) {
  if (text == nullptr) {
    slice->Set(static_cast<char*>(nullptr), 0);
    return;
  }
  const size_t length = std::strlen(text);
  // The memory comes from new[], so it must be released with delete[].
  char* copy = new char[length + 1];
  std::memcpy(copy, text, length + 1);
  slice->Set(copy, uint32_t(length));
}

bool buildNatOpen(char* buffer, uint32_t size, uint32_t* id) {
  if (buffer == nullptr || id == nullptr || size != kNatOpenSize) return false;
  *id = htonl(*id);
  // The 8 text bytes go in without their terminating zero, followed by the 4-byte id.
  std::memcpy(buffer, kNatOpen, kNatOpenTextSize);
  std::memcpy(buffer + kNatOpenTextSize, id, sizeof *id);
  return true;
}

bool parseNatOpen(const char* buffer, uint32_t size, uint32_t* id) {
  if (buffer == nullptr || id == nullptr || size != kNatOpenSize ||
      std::memcmp(buffer, kNatOpen, kNatOpenTextSize) != 0) {
    return false;
  }
  uint32_t networkId;
  std::memcpy(&networkId, buffer + kNatOpenTextSize, sizeof networkId);
  *id = ntohl(networkId);
  return true;
}

int32_t findFirstAudioFrame(const uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) return -1;
  return MpegFrameHeader::findFirst(buffer, length);
}

bool isLocalAddressText(const char* text) {
  uint32_t address = 0;
  return text != nullptr && SocketUtils::StringToAddress(text, &address) &&
         SocketUtils::IsLocalAddress(address);
}

bool endsWith(const char* text, const char* suffix, uint8_t exact) {
  if (text == nullptr || suffix == nullptr) return false;
  const size_t textLength = std::strlen(text);
  const size_t suffixLength = std::strlen(suffix);
  if (suffixLength > textLength) return false;
  const char* tail = text + textLength - suffixLength;
  // A nonzero `exact` compares bytes; otherwise case is ignored, so "clip.WAV" ends with "wav".
  return exact ? std::memcmp(tail, suffix, suffixLength) == 0
               : StrPtrLen(tail, static_cast<uint32_t>(suffixLength))
                     .EqualIgnoreCase(suffix, static_cast<uint32_t>(suffixLength));
}

bool equalsIgnoreCase(const StrPtrLen& a, const StrPtrLen& b) {
  // Two null slices are equal; a null slice equals nothing else.
  if (a.Ptr == nullptr || b.Ptr == nullptr) return a.Ptr == b.Ptr;
  return a.EqualIgnoreCase(b.Ptr, b.Len);
}

int32_t indexOfText(const char* text, const char* const* table, int32_t count) {
  if (text == nullptr || table == nullptr) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (table[i] != nullptr && std::strcmp(table[i], text) == 0) return i;
  }
  return -1;
}

void removeDuplicateIds(uint32_t* ids, uint32_t* count) {
  if (ids == nullptr || count == nullptr) return;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    // The first occurrence of each id is kept, in order: {3, 5, 3, 7, 5} becomes {3, 5, 7, 0, 0}
    // with count 3.
    if (std::find(ids, ids + kept, ids[i]) == ids + kept) ids[kept++] = ids[i];
  }
  std::fill(ids + kept, ids + *count, 0u);
  *count = kept;
}

char* readFileToFormatter(StringFormatter* formatter, const char* path) {
  if (formatter == nullptr || path == nullptr) return nullptr;
  File file(std::fopen(path, "rb"));
  if (!file) return nullptr;
  formatter->Reset(0);
  char piece[kFilePiece];
  uint64_t total = 0;
  for (size_t got; (got = std::fread(piece, 1, sizeof piece, file.get())) > 0;) {
    formatter->PutBytes(piece, uint32_t(got));
    total += got;
  }
  // An empty file yields null, the same as a missing one.
  if (total == 0) return nullptr;
  formatter->PutNul();
  // A formatter that could not hold the whole file must not pass for the file.
  if (formatter->GetBytesInBuffer() != total + 1) return nullptr;
  return formatter->GetBuffer();
}

bool writeTextToFile(const char* text, const char* path) {
  if (text == nullptr || path == nullptr) return false;
  File file(std::fopen(path, "wb"));
  if (!file) return false;
  const size_t length = std::strlen(text);
  for (size_t done = 0; done < length;) {
    const size_t piece = std::min(kFilePiece, length - done);
    if (std::fwrite(text + done, 1, piece, file.get()) != piece) return false;
    done += piece;
  }
  // release hands the file to fclose so that its result counts, since buffered data can fail to
  // write at close. The earlier returns close the file through FileCloser.
  return std::fclose(file.release()) == 0;
}

// Returns local midnight of *time and also stores it there; when a conversion fails, *time is
// returned unchanged.
int64_t startOfDay(int64_t* time) {
  const time_t seconds = time_t(*time);
  tm local;
  if (localtime_r(&seconds, &local) == nullptr) return *time;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // -1 lets mktime decide whether daylight saving applies at midnight, which may differ from the
  // original time.
  local.tm_isdst = -1;
  const time_t midnight = mktime(&local);
  if (midnight == time_t(-1)) return *time;
  *time = midnight;
  return *time;
}

int64_t secondsOfDay(int64_t* time) {
  if (*time == -1) return *time;
  const time_t seconds = time_t(*time);
  tm local;
  if (localtime_r(&seconds, &local) == nullptr) return *time;
  *time = int64_t(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
  return *time;
}

bool normalizePath(char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  std::string text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  replaceAll(&text, "//", "/");
  replaceAll(&text, "/./", "/");
  if (text == "/.") {
    text = "/";
  } else if (text.size() > 2 && text.ends_with("/.")) {
    text.resize(text.size() - 2);
  }
  while (removeParentSegment(&text)) {
  }
  if (text == "." || text == "..") text = "/";
  // A drive root such as "C:/" keeps its slash, and "/" keeps its own through the size check.
  const bool driveRoot = text.size() == 3 && isDrive(text) && text[2] == '/';
  if (text.size() > 1 && text.back() == '/' && !driveRoot) text.pop_back();
  // Every step only shortens the path, except "." -> "/", so it fits in place.
  std::memcpy(path, text.c_str(), text.size() + 1);
  return true;
}
