// Packages for runs of the real binary, sealed with the private half of its build's key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "PackageCodec.h"
#include "RsaKey.h"
#include "support/TempDir.h"

// Seals `payload` at `path` as a package of terminal type `type` and `version`, with the
// private key (DER) at `privateKeyPath`; false when the key or the codec fails.
inline bool writeSealedPackage(const std::string& path, const std::vector<uint8_t>& payload,
                               const std::string& type, const std::string& privateKeyPath,
                               const std::string& version = "V3.1") {
  std::vector<uint8_t> der = readBytes(privateKeyPath);
  RsaKey key = RsaKey::fromPrivateDer(der.data(), der.size());
  if (key.isNull()) return false;
  UpdatePackageHeader header;
  type.copy(header.terminalType, UpdatePackageHeader::kTextSize);
  version.copy(header.version, UpdatePackageHeader::kTextSize);
  std::string firmware = path + ".firmware";
  writeBytes(firmware, payload);
  PackageCodec codec(key.get());
  bool ok = codec.encryptFileToFile(&header, firmware, path);
  std::filesystem::remove(firmware);
  return ok;
}
