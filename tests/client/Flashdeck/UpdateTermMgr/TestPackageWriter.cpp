/*
 * Builds update packages for the tests without the codec under test. header lays out the 44 header
 * bytes (4 + 4 + 16 + 16 + 4) field by field in little-endian order. seal cuts a plaintext stream
 * into kChunk-byte chunks and passes each to sealChunk, which signs it raw with the private key
 * under PKCS #1 padding, giving one block the size of the key. randomBytes gives seeded,
 * repeatable content.
 */
#include "client/Flashdeck/UpdateTermMgr/TestPackageWriter.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <openssl/rsa.h>

namespace test_package {

namespace {

void putLittle32(std::vector<uint8_t>& out, uint32_t value) {
  // Least significant byte first: 0x01020304 is written as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putText16(std::vector<uint8_t>& out, const std::string& text) {
  // Texts longer than 16 bytes are cut; a text of exactly 16 bytes gets no terminating zero.
  for (size_t i = 0; i < 16; ++i) out.push_back(i < text.size() ? static_cast<uint8_t>(text[i]) : 0);
}

}  // namespace

std::vector<uint8_t> header(uint32_t magic, uint32_t payloadSize, const std::string& type,
                            const std::string& version) {
  std::vector<uint8_t> out;
  putLittle32(out, magic);
  putLittle32(out, payloadSize);
  putText16(out, type);
  putText16(out, version);
  putLittle32(out, 0);
  return out;
}

std::vector<uint8_t> sealChunk(EVP_PKEY* privateKey, const std::vector<uint8_t>& plain) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(privateKey, nullptr);
  // A block is as long as the key in bytes, 128 for a 1024-bit key.
  std::vector<uint8_t> block(static_cast<size_t>(EVP_PKEY_get_size(privateKey)));
  size_t length = block.size();
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
            EVP_PKEY_sign(ctx, block.data(), &length, plain.data(), plain.size()) == 1;
  EVP_PKEY_CTX_free(ctx);
  // A signature shorter than the key size is also refused, so every block has the same length.
  if (!ok || length != block.size()) throw std::runtime_error("sealing a chunk failed");
  return block;
}

std::vector<uint8_t> seal(EVP_PKEY* privateKey, const std::vector<uint8_t>& stream) {
  std::vector<uint8_t> package;
  // Worked example: a 250-byte stream gives chunks at 0, 117 and 234; the last holds 16 bytes and
  // 101 zeros, so the package is 3 × 128 = 384 bytes. An empty stream gives an empty package.
  for (size_t at = 0; at < stream.size(); at += kChunk) {
    std::vector<uint8_t> chunk(kChunk, 0);
    std::copy_n(stream.begin() + at, std::min(kChunk, stream.size() - at), chunk.begin());
    std::vector<uint8_t> block = sealChunk(privateKey, chunk);
    package.insert(package.end(), block.begin(), block.end());
  }
  return package;
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  // A fixed seed gives the same bytes on every run; each byte is the low 8 bits of one generator
  // output.
  std::mt19937 generator(seed);
  std::vector<uint8_t> bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(generator());
  return bytes;
}

}  // namespace test_package
