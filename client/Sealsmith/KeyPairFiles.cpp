#include "KeyPairFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace {

constexpr unsigned long kPublicExponent = 3;
// Far more than any DER key needs; a wrongly chosen large file is not read whole.
constexpr size_t kMaxKeyFileBytes = 64 * 1024;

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

// Reads the start of the file, at most kMaxKeyFileBytes. Returns false when the file
// cannot be opened or read; a folder cannot be read.
bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  bytes->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<uint8_t> buffer(kMaxKeyFileBytes);
  size_t got = 0;
  ssize_t n = 1;
  while (n > 0 && got < buffer.size()) {
    n = read(fd, buffer.data() + got, buffer.size() - got);
    if (n > 0) got += static_cast<size_t>(n);
    if (n < 0 && errno == EINTR) n = 1;
  }
  close(fd);
  if (n < 0) return false;
  buffer.resize(got);
  bytes->swap(buffer);
  return true;
}

RsaKey readPublicKeyFile(const std::string& path) {
  std::vector<uint8_t> der;
  readFile(path, &der);
  return RsaKey::fromPublicDer(der.data(), der.size());
}

// Tells a DER RSA key that is no package key (another size, or the public half chosen by
// mistake) from bytes that hold no RSA key at all.
KeyFileProblem whyNotPackageKey(const std::vector<uint8_t>& der) {
  const long length = static_cast<long>(der.size());
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, length);
  if (key == nullptr) {
    p = der.data();
    key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, length);
  }
  ERR_clear_error();
  const bool isKey = key != nullptr;
  EVP_PKEY_free(key);
  return isKey ? KeyFileProblem::kNotPackageKey : KeyFileProblem::kNotAKey;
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

RsaKey readPrivateKeyFile(const std::string& path, KeyFileProblem* problem) {
  std::vector<uint8_t> der;
  KeyFileProblem found = KeyFileProblem::kUnreadable;
  RsaKey key;
  if (readFile(path, &der)) {
    key = RsaKey::fromPrivateDer(der.data(), der.size());
    found = key.isNull() ? whyNotPackageKey(der) : KeyFileProblem::kNone;
  }
  if (problem != nullptr) *problem = found;
  return key;
}
