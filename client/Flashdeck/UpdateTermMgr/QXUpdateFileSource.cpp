/*
 * Opens an update package with the package public key and serves its payload. load() decrypts
 * through codec_ into locals and replaces header_ and payload_ only on success; a failure clears
 * them and loadFailure() turns the codec's error into text. readChunk() prefixes each payload
 * slice with a fresh random key byte and scrambles the slice with that byte and the session key
 * table. The table is filled once in the constructor from the same locked generator.
 */
#include "QXUpdateFileSource.h"

#include <algorithm>
#include <cstring>

#include "Mervane/Core/TLXProtocol.h"
#include "PackagePublicKey.h"

namespace {

// strnlen stops at kTextSize, so a field filled to its end without a NUL still yields a bounded
// view.
std::string_view fieldText(const char (&field)[UpdatePackageHeader::kTextSize]) {
  return std::string_view(field, strnlen(field, UpdatePackageHeader::kTextSize));
}

}  // namespace

QXUpdateFileSource* QXUpdateFileSource::instance() {
  static QXUpdateFileSource* source = new QXUpdateFileSource(packagePublicKeyDer());
  return source;
}

QXUpdateFileSource::QXUpdateFileSource(std::span<const uint8_t> publicKeyDer,
                                       std::optional<uint32_t> seed)
    : key_(RsaKey::fromPublicDer(publicKeyDer.data(), publicKeyDer.size())) {
  if (!key_.isNull()) codec_.setKey(key_.get());
  if (seed.has_value()) generator_.seed(*seed);
  // The table is drawn right after seeding, so a given seed always yields the same table.
  for (uint8_t& entry : sessionKeyTable_) entry = nextRandomByte();
}

QXUpdateFileSource::~QXUpdateFileSource() = default;

int QXUpdateFileSource::load(const std::string& path) {
  UpdatePackageHeader header;
  std::vector<uint8_t> payload;
  const bool opened = codec_.decryptFileToBuffer(&header, path, &payload);
  // Recorded on every load, success included, so loadFailure() always describes the latest
  // attempt.
  loadError_ = codec_.error();
  if (!opened) {
    header_ = UpdatePackageHeader();
    payload_.clear();
    // Frees the previous package's memory rather than only emptying it.
    payload_.shrink_to_fit();
    loaded_ = false;
    return -1;
  }
  header_ = header;
  payload_ = std::move(payload);
  loaded_ = true;
  return 0;
}

const char* QXUpdateFileSource::loadFailure() const {
  using Error = PackageCodec::Error;
  switch (loadError_) {
    case Error::kNone:
      return "";
    case Error::kNoKey:
      return "the tool has no valid package key";
    case Error::kWrongKey:
      return "the file is not a package of this tool's key";
    case Error::kCorruptPackage:
      return "the package is damaged or incomplete";
    case Error::kSourceUnreadable:
      return "the file cannot be opened or read";
    case Error::kNotPrivateKey:
    case Error::kSourceTooLarge:
    case Error::kDestinationUnwritable:
    case Error::kDiskFull:
    case Error::kWriteFailed:
      // Write-side errors fall through to the generic text below.
      break;  // failures of writing a package, not of reading one
  }
  return "the package cannot be read";
}

std::string_view QXUpdateFileSource::terminalType() const {
  return fieldText(header_.terminalType);
}

uint32_t QXUpdateFileSource::typeCode() const {
  std::string_view type = terminalType();
  return TLXProtocol::lookupTermType(StrPtrLen(type.data(), static_cast<uint32_t>(type.size())));
}

std::string QXUpdateFileSource::updateType() const {
  if constexpr (MERVANE_TALK_BUILD != 0) {
    if (const char* name = TLXProtocol::termTypeName(typeCode())) return name;
  }
  return std::string(terminalType());
}

std::string_view QXUpdateFileSource::version() const { return fieldText(header_.version); }

int QXUpdateFileSource::readChunk(uint8_t* out, uint32_t offset, uint16_t* length) {
  if (!loaded_) return -1;
  uint32_t total = size();
  // Equal offset is allowed: with total 1000 and offset 1000, *length becomes 0 and only the key
  // byte is written; offset 990 gives at most 10 bytes.
  if (offset > total) return -5;
  *length = static_cast<uint16_t>(std::min<uint32_t>(*length, total - offset));

  uint8_t key = nextRandomByte();
  out[0] = key;
  if (*length > 0) std::memcpy(out + 1, payload_.data() + offset, *length);
  scrambleChunk(key, sessionKeyTable_, out + 1, *length);
  return 0;
}

int QXUpdateFileSource::getKeyTable(uint8_t* out, uint16_t* length) const {
  if (out == nullptr || length == nullptr) return -1;
  *length = static_cast<uint16_t>(std::min<uint32_t>(*length, kKeyTableSize));
  std::memcpy(out, sessionKeyTable_.data(), *length);
  return 0;
}

uint8_t QXUpdateFileSource::nextRandomByte() {
  // readChunk may run on several threads at once, so each draw is serialized.
  std::lock_guard<std::mutex> lock(generatorMutex_);
  return static_cast<uint8_t>(generator_());
}
