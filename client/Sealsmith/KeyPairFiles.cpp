#include "KeyPairFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr unsigned long kPublicExponent = 3;

// Replaces the file at path with the bytes in one step: they go into a temporary file of
// the given mode beside it, which is then renamed over it.
bool replaceFile(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
  std::string temporary = path + ".XXXXXX";
  int fd = mkstemp(temporary.data());  // created with mode 0600
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0 &&
            write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
            fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) unlink(temporary.c_str());
  return ok;
}

// Returns the start of the file, at most 64 KiB: far more than any DER key needs, and a
// wrongly chosen large file is not read whole.
std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes(64 * 1024);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

RsaKey readPublicKeyFile(const std::string& path) {
  std::vector<uint8_t> der = readFile(path);
  return RsaKey::fromPublicDer(der.data(), der.size());
}

}  // namespace

bool generateKeyPair(const std::string& directory, int bits) {
  RsaKey key = RsaKey::generate(bits, kPublicExponent);
  std::vector<uint8_t> privateDer;
  std::vector<uint8_t> publicDer;
  if (key.isNull() || !key.toPrivateDer(&privateDer) || !key.toPublicDer(&publicDer)) {
    std::printf("RSA_generate_key_ex err!\n");
    return false;
  }
  return replaceFile(directory + "/" + kPrivateKeyFileName, privateDer, 0600) &&
         replaceFile(directory + "/" + kPublicKeyFileName, publicDer, 0644);
}

RsaKey loadPrivateKeyFile(const std::string& directory) {
  return readPrivateKeyFile(directory + "/" + kPrivateKeyFileName);
}

RsaKey loadPublicKeyFile(const std::string& directory) {
  return readPublicKeyFile(directory + "/" + kPublicKeyFileName);
}

RsaKey readPrivateKeyFile(const std::string& path) {
  std::vector<uint8_t> der = readFile(path);
  return RsaKey::fromPrivateDer(der.data(), der.size());
}
