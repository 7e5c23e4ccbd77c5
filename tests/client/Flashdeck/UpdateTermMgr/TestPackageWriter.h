#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/evp.h>

// A package writer of the tests' own, kept apart from the codec so that a shared mistake
// cannot pass: it lays out the header field by field and enciphers chunks directly.
namespace test_package {

constexpr size_t kChunk = 117;  // plaintext bytes per block of a 1024-bit key

// Returns the 44 header bytes, little-endian, texts NUL-padded (at most 16 bytes each).
std::vector<uint8_t> header(uint32_t magic, uint32_t payloadSize, const std::string& type,
                            const std::string& version);

// Returns one block: the plaintext (at most 117 bytes) enciphered with the private key
// under PKCS #1 v1.5 block type 1.
std::vector<uint8_t> sealChunk(EVP_PKEY* privateKey, const std::vector<uint8_t>& plain);

// Returns the package of a plaintext stream: cut into 117-byte chunks, the last one
// zero-padded, each sealed into one block.
std::vector<uint8_t> seal(EVP_PKEY* privateKey, const std::vector<uint8_t>& stream);

// Returns n pseudo-random bytes from the seed.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed);

}  // namespace test_package
