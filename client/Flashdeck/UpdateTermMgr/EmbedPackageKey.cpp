// Build-time tool: embed-package-key <der file> <output .cpp> <function name>
//
// Checks that the file holds exactly one DER RSAPublicKey (PKCS #1) of a package key (1024-bit
// modulus) and writes a source file
// that defines `std::span<const uint8_t> <function name>()` over its bytes. Any failure ends
// with a message and exit code 1, which fails the build.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "RsaKey.h"

namespace {

bool isPackagePublicKey(const std::vector<uint8_t>& der) {
  const unsigned char* p = der.data();
  EVP_PKEY* key = d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size()));
  bool ok = RsaKey::isPackageKey(key) && p == der.data() + der.size();  // nothing after the key
  EVP_PKEY_free(key);
  return ok;
}

bool writeSource(const std::string& path, const std::string& function,
                 const std::vector<uint8_t>& der) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "// Generated at build time from the package key file. Do not edit.\n");
  std::fprintf(out, "#include <cstdint>\n#include <span>\n\nnamespace {\nconst uint8_t kDer[] = {");
  for (size_t i = 0; i < der.size(); i++) {
    std::fprintf(out, "%s0x%02X,", i % 12 == 0 ? "\n    " : " ", der[i]);
  }
  std::fprintf(out, "\n};\n}  // namespace\n\n");
  std::fprintf(out, "std::span<const uint8_t> %s() { return kDer; }\n", function.c_str());
  return std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <der file> <output .cpp> <function name>\n", argv[0]);
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in.is_open()) {
    std::fprintf(stderr, "cannot open the package key file %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), {});
  if (der.empty() || !isPackagePublicKey(der)) {
    std::fprintf(stderr, "%s does not hold a DER RSA public key (PKCS #1) of %d bits\n", argv[1],
                 kPackageKeyBits);
    return 1;
  }
  if (!writeSource(argv[2], argv[3], der)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
