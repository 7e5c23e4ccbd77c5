#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "UpdatePackageHeader.h"

// Turns a firmware file into an update package and back. The package is the header and
// the payload, zero-padded to whole chunks, each chunk enciphered with the private key
// into one block of the key's size; reading a package needs only the public key.
//
// The codec borrows its key (the caller keeps it alive and frees it) and holds no lock:
// one thread at a time uses a codec. Paths are local 8-bit texts. Every operation fails
// at once, silently, while no package key (RSA, 1024 bits) is set.
class PackageCodec {
 public:
  // Why the last operation failed.
  enum class Error {
    kNone,                   // it succeeded
    kNoKey,                  // no package key is set
    kNotPrivateKey,          // writing a package needs the private half
    kWrongKey,               // the first block does not open with this key
    kCorruptPackage,         // a bad header, a damaged later block, or a short package
    kSourceUnreadable,       // the source file cannot be opened or read whole
    kSourceTooLarge,         // beyond the header's 32-bit size field
    kDestinationUnwritable,  // the destination file cannot be created
    kDiskFull,               // no room left on the destination's file system
    kWriteFailed,            // any other failure while writing the destination
  };

  PackageCodec() = default;
  explicit PackageCodec(EVP_PKEY* key) { setKey(key); }
  PackageCodec(const PackageCodec&) = delete;
  PackageCodec& operator=(const PackageCodec&) = delete;

  // Borrows the key; the block and chunk sizes follow from its modulus. Anything but a
  // package key (RsaKey::isPackageKey) leaves the codec without a key.
  void setKey(EVP_PKEY* key);

  // Returns why the last operation failed; kNone after one that succeeded.
  Error error() const { return error_; }

  // Returns the enciphered bytes per block (the modulus size), 0 without a key.
  int blockSize() const { return blockSize_; }
  // Returns the plaintext bytes per block: the block size less the padding's 11 bytes.
  int chunkSize() const { return chunkSize_; }
  // Returns the package size for a payload of the given length, 0 without a key.
  uint64_t packageSize(uint64_t payloadLength) const;

  // Enciphers the header and the whole source file into *package. Sets
  // header->payloadSize to the file's length. Returns false on any failure.
  bool encryptFileToBuffer(UpdatePackageHeader* header, const std::string& sourcePath,
                           std::vector<uint8_t>* package);
  // Enciphers the source file into the destination file. Returns false on any failure;
  // an existing destination file is then left as it was, and a new one is not created.
  bool encryptFileToFile(UpdatePackageHeader* header, const std::string& sourcePath,
                         const std::string& destinationPath);

  // Deciphers a package file: fills *header and *payload (exactly payloadSize bytes).
  // Returns false for anything that is not a whole package of this key; then neither
  // *header nor *payload is changed.
  bool decryptFileToBuffer(UpdatePackageHeader* header, const std::string& sourcePath,
                           std::vector<uint8_t>* payload);
  // Deciphers a package file and writes its payload to the destination file, which is
  // replaced only once the whole payload is written.
  bool decryptFileToFile(UpdatePackageHeader* header, const std::string& sourcePath,
                         const std::string& destinationPath);
  // Deciphers a package held in memory, as decryptFileToBuffer does.
  bool decryptBuffer(UpdatePackageHeader* header, const uint8_t* package, size_t length,
                     std::vector<uint8_t>* payload);

  // Self-check of key and codec: enciphers the source file under a fresh header,
  // deciphers the result into *header and writes the payload to the destination file.
  bool verifyRoundTrip(UpdatePackageHeader* header, const std::string& sourcePath,
                       const std::string& destinationPath);

 private:
  // Reads the next n package bytes into the buffer, zero-filling what is missing;
  // returns the count read, or -1 on a read error.
  using BlockReader = std::function<long(uint8_t* buffer, size_t n)>;

  // Starts an operation: clears the last error; false without a key.
  bool begin() {
    error_ = Error::kNone;
    return key_ != nullptr || fail(Error::kNoKey);
  }
  bool fail(Error error) {
    error_ = error;
    return false;
  }
  bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes,
                   bool reportOpenFailure);
  bool encryptFile(UpdatePackageHeader* header, std::FILE* file, uint64_t length,
                   std::vector<uint8_t>* package);
  bool decryptBlocks(UpdatePackageHeader* header, uint64_t length, const BlockReader& read,
                     std::vector<uint8_t>* payload);

  EVP_PKEY* key_ = nullptr;
  int blockSize_ = 0;
  int chunkSize_ = 0;
  Error error_ = Error::kNone;
};
