#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "PackageCodec.h"
#include "QXUpdateFileSource.h"
#include "RsaKey.h"

// Returns an update-data source holding `firmware`, packed for an "IP" terminal under a
// fresh 1024-bit key; aborts on any failure. The files it goes through are removed.
inline QXUpdateFileSource* NewBenchSource(const std::vector<uint8_t>& firmware) {
  RsaKey key = RsaKey::generate(1024, 3);
  std::vector<uint8_t> publicDer;
  if (key.isNull() || !key.toPublicDer(&publicDer)) std::abort();
  auto* source = new QXUpdateFileSource(publicDer);
  char pattern[] = "/tmp/mervane-bench-XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0 || write(fd, firmware.data(), firmware.size()) != static_cast<ssize_t>(firmware.size())) {
    std::abort();
  }
  close(fd);
  std::string firmwarePath = pattern;
  std::string packagePath = firmwarePath + ".pkg";
  UpdatePackageHeader header;
  std::snprintf(header.terminalType, sizeof(header.terminalType), "IP");
  PackageCodec codec(key.get());
  if (!codec.encryptFileToFile(&header, firmwarePath, packagePath)) std::abort();
  if (source->load(packagePath) != 0) std::abort();
  std::remove(firmwarePath.c_str());
  std::remove(packagePath.c_str());
  return source;
}
