#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

// The 44-byte header at the start of a package's deciphered data stream. Its bytes are
// copied as they stand, so the layout is fixed and little-endian.
struct UpdatePackageHeader {
  static constexpr uint32_t kMagic = 0x3721;
  static constexpr size_t kTextSize = 16;

  uint32_t magic = kMagic;
  uint32_t payloadSize = 0;
  char terminalType[kTextSize] = {};
  char version[kTextSize] = {};
  uint32_t reserved = 0;

  // Returns the terminal type up to its first NUL, at most 16 characters.
  std::string terminalTypeText() const { return fieldText(terminalType); }
  // Returns the version up to its first NUL, at most 16 characters.
  std::string versionText() const { return fieldText(version); }

 private:
  static std::string fieldText(const char (&field)[kTextSize]) {
    size_t n = 0;
    while (n < kTextSize && field[n] != '\0') ++n;
    return std::string(field, n);
  }
};

static_assert(std::endian::native == std::endian::little, "the header is copied as raw bytes");
static_assert(sizeof(UpdatePackageHeader) == 44);
static_assert(offsetof(UpdatePackageHeader, payloadSize) == 4);
static_assert(offsetof(UpdatePackageHeader, terminalType) == 8);
static_assert(offsetof(UpdatePackageHeader, version) == 24);
static_assert(offsetof(UpdatePackageHeader, reserved) == 40);
