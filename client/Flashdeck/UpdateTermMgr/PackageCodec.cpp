#include "PackageCodec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>

#include <openssl/err.h>
#include <openssl/rsa.h>

#include "RsaKey.h"

namespace {

constexpr size_t kHeaderSize = sizeof(UpdatePackageHeader);
constexpr int kPaddingOverhead = 11;  // PKCS #1 v1.5 block type 1
// The header must fit into the first chunk.
static_assert(kPackageKeyBits / 8 - kPaddingOverhead > static_cast<int>(kHeaderSize));

// Reads up to `want` bytes and zero-fills the rest of the n bytes; returns the count
// read, or -1 on a read error.
long readPaddedFromFile(std::FILE* file, uint8_t* buffer, size_t want, size_t n) {
  size_t got = std::fread(buffer, 1, want, file);
  if (got < want && std::ferror(file)) return -1;
  std::memset(buffer + got, 0, n - got);
  return static_cast<long>(got);
}

// Copies min(available, n) bytes, zero-fills the rest of the n bytes; returns the count.
long copyPadded(const uint8_t* source, size_t available, uint8_t* buffer, size_t n) {
  size_t count = std::min(available, n);
  if (count > 0) std::memcpy(buffer, source, count);
  std::memset(buffer + count, 0, n - count);
  return static_cast<long>(count);
}

struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Returns a context for raw PKCS #1 private-key enciphering (sign) or public-key
// deciphering (verify-recover) of whole blocks, or null.
KeyContext makeContext(EVP_PKEY* key, bool sign) {
  KeyContext ctx(EVP_PKEY_CTX_new(key, nullptr));
  bool ok = ctx && (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_verify_recover_init(ctx.get())) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1;
  if (!ok) {
    ERR_clear_error();
    return nullptr;
  }
  return ctx;
}

bool signChunk(EVP_PKEY_CTX* ctx, const uint8_t* chunk, size_t chunkSize, uint8_t* block,
               size_t blockSize) {
  size_t length = blockSize;
  if (EVP_PKEY_sign(ctx, block, &length, chunk, chunkSize) != 1 || length != blockSize) {
    ERR_clear_error();
    return false;
  }
  return true;
}

// Returns the count of plaintext bytes deciphered into `plain` (blockSize bytes of room),
// or -1.
long recoverBlock(EVP_PKEY_CTX* ctx, const uint8_t* block, size_t blockSize, uint8_t* plain) {
  size_t length = blockSize;
  if (EVP_PKEY_verify_recover(ctx, plain, &length, block, blockSize) != 1) {
    ERR_clear_error();
    return -1;
  }
  return static_cast<long>(length);
}

// Writes every byte to the descriptor; returns 0 or the errno of the failure.
int writeAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

PackageCodec::Error writeError(int error) {
  return error == ENOSPC || error == EDQUOT ? PackageCodec::Error::kDiskFull
                                            : PackageCodec::Error::kWriteFailed;
}

// Creates a new file beside path under a name of its own: path, a dot and six random
// characters. Returns the descriptor and sets *name, or -1.
int createBeside(const std::string& path, std::string* name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = path + ".";
    for (int i = 0; i < 6; ++i) candidate += kLetters[pick(random)];
    // Mode 0666 lets the umask decide, as for any new file.
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      *name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Replaces (or creates) the regular file at path in one step: the bytes go into a new file
// beside it, which is renamed over it once complete and on disk. On failure the new file is
// removed and the old one stays as it was. An existing file's permissions are kept.
PackageCodec::Error replaceRegularFile(const std::string& path, const struct stat* existing,
                                       const std::vector<uint8_t>& bytes) {
  std::string temporary;
  int fd = createBeside(path, &temporary);
  if (fd < 0) return PackageCodec::Error::kDestinationUnwritable;
  int error = 0;
  if (existing != nullptr && fchmod(fd, existing->st_mode & 0777) != 0) error = errno;
  if (error == 0) error = writeAll(fd, bytes);
  if (error == 0 && fsync(fd) != 0) error = errno;
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) return PackageCodec::Error::kNone;
  unlink(temporary.c_str());
  return writeError(error);
}

// Writes into an existing device or pipe in place: there is nothing to replace.
PackageCodec::Error writeInPlace(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return PackageCodec::Error::kDestinationUnwritable;
  int error = writeAll(fd, bytes);
  if (close(fd) != 0 && error == 0) error = errno;
  return error == 0 ? PackageCodec::Error::kNone : writeError(error);
}

// Writes an output file: a regular file is replaced whole or not at all (a symbolic link
// is followed to the file it names); a device or pipe is written in place.
PackageCodec::Error writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return replaceRegularFile(path, nullptr, bytes);
  if (S_ISDIR(st.st_mode)) return PackageCodec::Error::kDestinationUnwritable;
  if (!S_ISREG(st.st_mode)) return writeInPlace(path, bytes);
  // Renaming would also replace a file that this user may not write.
  if (access(path.c_str(), W_OK) != 0) return PackageCodec::Error::kDestinationUnwritable;
  std::error_code failed;
  std::filesystem::path target = std::filesystem::canonical(path, failed);
  if (failed) return PackageCodec::Error::kDestinationUnwritable;
  return replaceRegularFile(target.string(), &st, bytes);
}

// Returns the file's length, or -1 when it cannot be told.
int64_t fileLength(std::FILE* file) {
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  off_t length = ftello(file);
  if (length < 0 || fseeko(file, 0, SEEK_SET) != 0) return -1;
  return length;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

void PackageCodec::setKey(EVP_PKEY* key) {
  key_ = RsaKey::isPackageKey(key) ? key : nullptr;
  blockSize_ = key_ != nullptr ? EVP_PKEY_get_size(key_) : 0;
  chunkSize_ = key_ != nullptr ? blockSize_ - kPaddingOverhead : 0;
}

uint64_t PackageCodec::packageSize(uint64_t payloadLength) const {
  if (key_ == nullptr) return 0;
  uint64_t chunks = (payloadLength + kHeaderSize + chunkSize_ - 1) / chunkSize_;
  return chunks * blockSize_;
}

bool PackageCodec::encryptFileToBuffer(UpdatePackageHeader* header,
                                       const std::string& sourcePath,
                                       std::vector<uint8_t>* package) {
  if (!begin()) return false;
  File file(std::fopen(sourcePath.c_str(), "rb"));
  if (!file) return fail(Error::kSourceUnreadable);
  int64_t length = fileLength(file.get());
  if (length < 0) return fail(Error::kSourceUnreadable);
  return encryptFile(header, file.get(), static_cast<uint64_t>(length), package);
}

bool PackageCodec::encryptFile(UpdatePackageHeader* header, std::FILE* file, uint64_t length,
                               std::vector<uint8_t>* package) {
  // The header's size field is 32 bits wide.
  if (length > std::numeric_limits<uint32_t>::max()) return fail(Error::kSourceTooLarge);
  KeyContext ctx = makeContext(key_, true);
  if (!ctx) return fail(Error::kNotPrivateKey);

  const size_t chunkSize = chunkSize_;
  const size_t blockSize = blockSize_;
  std::vector<uint8_t> out;
  out.reserve(packageSize(length));
  std::vector<uint8_t> chunk(chunkSize);
  std::vector<uint8_t> block(blockSize);

  header->payloadSize = static_cast<uint32_t>(length);
  std::memcpy(chunk.data(), header, kHeaderSize);
  size_t offset = kHeaderSize;  // the first chunk starts with the header
  uint64_t remaining = length;
  do {
    size_t room = chunkSize - offset;
    size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, room));
    long got = readPaddedFromFile(file, chunk.data() + offset, want, room);
    // A short read means the file shrank since its length was taken.
    if (got < 0 || static_cast<size_t>(got) < want) return fail(Error::kSourceUnreadable);
    remaining -= want;
    if (!signChunk(ctx.get(), chunk.data(), chunkSize, block.data(), blockSize)) {
      return fail(Error::kNotPrivateKey);
    }
    out.insert(out.end(), block.begin(), block.end());
    offset = 0;
  } while (remaining > 0);

  package->swap(out);
  return true;
}

bool PackageCodec::encryptFileToFile(UpdatePackageHeader* header, const std::string& sourcePath,
                                     const std::string& destinationPath) {
  if (!begin()) return false;
  std::vector<uint8_t> package;
  if (!encryptFileToBuffer(header, sourcePath, &package)) {
    std::fprintf(stderr, "encrypt file [%s] failed\n", sourcePath.c_str());
    return false;
  }
  return writeOutput(destinationPath, package, true);
}

bool PackageCodec::decryptFileToBuffer(UpdatePackageHeader* header,
                                       const std::string& sourcePath,
                                       std::vector<uint8_t>* payload) {
  if (!begin()) return false;
  File file(std::fopen(sourcePath.c_str(), "rb"));
  if (!file) return fail(Error::kSourceUnreadable);
  int64_t length = fileLength(file.get());
  if (length < 0) return fail(Error::kSourceUnreadable);
  auto read = [&file](uint8_t* buffer, size_t n) {
    return readPaddedFromFile(file.get(), buffer, n, n);
  };
  return decryptBlocks(header, static_cast<uint64_t>(length), read, payload);
}

bool PackageCodec::decryptBuffer(UpdatePackageHeader* header, const uint8_t* package,
                                 size_t length, std::vector<uint8_t>* payload) {
  if (!begin()) return false;
  size_t position = 0;
  auto read = [&](uint8_t* buffer, size_t n) {
    long count = copyPadded(package + position, length - position, buffer, n);
    position += count;
    return count;
  };
  return decryptBlocks(header, length, read, payload);
}

bool PackageCodec::decryptBlocks(UpdatePackageHeader* header, uint64_t length,
                                 const BlockReader& read, std::vector<uint8_t>* payload) {
  if (length == 0) return fail(Error::kCorruptPackage);  // no header block at all
  KeyContext ctx = makeContext(key_, false);
  if (!ctx) return fail(Error::kWrongKey);

  const size_t chunkSize = chunkSize_;
  const size_t blockSize = blockSize_;
  std::vector<uint8_t> block(blockSize);
  std::vector<uint8_t> plain(blockSize);
  UpdatePackageHeader found;
  std::vector<uint8_t> data;
  uint64_t copied = 0;
  bool expectHeader = true;  // again after a header that announces no payload
  uint64_t remaining = length;
  while (remaining > 0) {
    bool firstBlock = remaining == length;
    long got = read(block.data(), blockSize);
    // A read error, or a file that shrank while it was read.
    if (got < 0 || static_cast<uint64_t>(got) < std::min<uint64_t>(blockSize, remaining)) {
      return fail(Error::kSourceUnreadable);
    }
    remaining -= std::min<uint64_t>(static_cast<uint64_t>(got), remaining);
    long deciphered = recoverBlock(ctx.get(), block.data(), blockSize, plain.data());
    // Another key's package, or no package at all, fails at its first block.
    if (deciphered < 0) return fail(firstBlock ? Error::kWrongKey : Error::kCorruptPackage);
    size_t r = static_cast<size_t>(deciphered);

    if (!expectHeader) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(found.payloadSize - copied, r));
      if (count > 0) std::memcpy(data.data() + copied, plain.data(), count);
      copied += count;
      continue;
    }
    if (r >= sizeof(uint32_t)) {
      uint32_t magic;
      std::memcpy(&magic, plain.data(), sizeof magic);
      if (magic != UpdatePackageHeader::kMagic) {
        std::fprintf(stderr, "file is corrupt. magic num [0x%x], wants [0x%x]\n", magic,
                     UpdatePackageHeader::kMagic);
        return fail(Error::kCorruptPackage);
      }
    }
    if (r < kHeaderSize) return fail(Error::kCorruptPackage);
    std::memcpy(&found, plain.data(), kHeaderSize);
    // Refuse a size that the package's blocks cannot hold before allocating it.
    uint64_t blocksLeft = (remaining + blockSize - 1) / blockSize;
    if (found.payloadSize > (r - kHeaderSize) + blocksLeft * chunkSize) {
      return fail(Error::kCorruptPackage);
    }
    data.assign(found.payloadSize, 0);
    copied = std::min<uint64_t>(r - kHeaderSize, found.payloadSize);
    if (copied > 0) std::memcpy(data.data(), plain.data() + kHeaderSize, static_cast<size_t>(copied));
    expectHeader = found.payloadSize == 0;
  }
  if (copied < found.payloadSize) return fail(Error::kCorruptPackage);  // the package ends early

  *header = found;
  payload->swap(data);
  return true;
}

bool PackageCodec::decryptFileToFile(UpdatePackageHeader* header, const std::string& sourcePath,
                                     const std::string& destinationPath) {
  if (!begin()) return false;
  std::vector<uint8_t> payload;
  if (!decryptFileToBuffer(header, sourcePath, &payload)) {
    std::fprintf(stderr, "decrypt file [%s] failed\n", sourcePath.c_str());
    return false;
  }
  return writeOutput(destinationPath, payload, false);
}

bool PackageCodec::verifyRoundTrip(UpdatePackageHeader* header, const std::string& sourcePath,
                                   const std::string& destinationPath) {
  if (!begin()) return false;
  UpdatePackageHeader fresh;
  std::vector<uint8_t> package;
  if (!encryptFileToBuffer(&fresh, sourcePath, &package)) {
    std::fprintf(stderr, "encrypt file [%s] failed\n", sourcePath.c_str());
    return false;
  }
  std::vector<uint8_t> payload;
  if (!decryptBuffer(header, package.data(), package.size(), &payload)) {
    std::fprintf(stderr, "decrypt buffer [%s] failed\n", sourcePath.c_str());
    return false;
  }
  return writeOutput(destinationPath, payload, true);
}

bool PackageCodec::writeOutput(const std::string& path, const std::vector<uint8_t>& bytes,
                               bool reportOpenFailure) {
  error_ = writeWholeFile(path, bytes);
  if (error_ == Error::kNone) return true;
  if (error_ != Error::kDestinationUnwritable) {
    std::fprintf(stderr, "write file [%s] failed\n", path.c_str());
  } else if (reportOpenFailure) {
    std::fprintf(stderr, "open file [%s] failed\n", path.c_str());
  }
  return false;
}
