#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ChunkScrambler.h"
#include "PackageCodec.h"
#include "RsaKey.h"
#include "UpdatePackageHeader.h"

// The update tool's holder of the loaded update package: it opens a package with the
// package public key, keeps the header and the decrypted payload in memory, and hands out
// scrambled chunks of the payload and the session key table that unscrambles them.
//
// The source owns its key, its payload, its random generator and its session key table.
// load runs on the GUI thread before the update server starts and not while it serves;
// the readers then run on a task thread without a lock. Only the generator is locked, so
// readChunk may also be called from several threads.
class QXUpdateFileSource {
 public:
  static constexpr uint32_t kKeyTableSize = 256;

  // Returns the process's source, made on the first call with the embedded package key and
  // an unseeded generator. Never destroyed.
  static QXUpdateFileSource* instance();

  // A source without a package, with the key read from `publicKeyDer` (DER RSAPublicKey).
  // Its session key table is filled from the generator, seeded with `seed` when given.
  explicit QXUpdateFileSource(std::span<const uint8_t> publicKeyDer,
                              std::optional<uint32_t> seed = std::nullopt);
  QXUpdateFileSource(const QXUpdateFileSource&) = delete;
  QXUpdateFileSource& operator=(const QXUpdateFileSource&) = delete;
  virtual ~QXUpdateFileSource();

  // Returns true when the key was readable; without it every load fails.
  bool hasKey() const { return !key_.isNull(); }

  // Opens and decrypts the package at `path`. Returns 0; or -1, leaving no package loaded.
  int load(const std::string& path);
  // Returns why the last load failed, in a few words; empty after one that succeeded.
  const char* loadFailure() const;

  // Returns the payload size, 0 while no package is loaded.
  uint32_t size() const { return loaded_ ? header_.payloadSize : 0; }
  // Return the package's terminal type and version, at most 16 characters each; the views
  // stay valid until the next load.
  std::string_view terminalType() const;
  std::string_view version() const;
  // Returns the package's terminal-type code: its type text looked up in the core's type
  // table, letter case ignored.
  uint32_t typeCode() const;
  // Returns the `Type` that UPDATE carries for this package: the type text; in the talk
  // build the table's name for the type's code, or the type text for a type without one.
  std::string updateType() const;
  // Returns the header of the loaded package (reset while none is loaded).
  const UpdatePackageHeader& header() const { return header_; }

  // Writes a key byte and then *length payload bytes from `offset`, scrambled with that key,
  // to `out` (room for 1 + *length bytes). *length is lowered to what remains after the
  // offset. Returns 0; -1 when no package is loaded; -5 when the offset lies past the end.
  int readChunk(uint8_t* out, uint32_t offset, uint16_t* length);

  // Copies the first *length bytes of the session key table to `out`, lowering *length to
  // 256 when larger. Returns 0, or -1 when `out` or `length` is null.
  int getKeyTable(uint8_t* out, uint16_t* length) const;

 private:
  uint8_t nextRandomByte();

  RsaKey key_;
  PackageCodec codec_;
  PackageCodec::Error loadError_ = PackageCodec::Error::kNone;
  UpdatePackageHeader header_;
  bool loaded_ = false;
  std::vector<uint8_t> payload_;

  std::mutex generatorMutex_;  // guards generator_
  std::minstd_rand generator_;
  ScrambleTable sessionKeyTable_{};
};
