#include "PasswordSetting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>

namespace {

constexpr char kKey[] = "password";
constexpr char kScheme[] = "pbkdf2-sha256";

bool derive(const QByteArray& password, const QByteArray& salt, int iterations,
            QByteArray* hash) {
  hash->resize(PasswordSetting::kHashBytes);
  return PKCS5_PBKDF2_HMAC(password.constData(), password.size(),
                           reinterpret_cast<const unsigned char*>(salt.constData()),
                           salt.size(), iterations, EVP_sha256(), hash->size(),
                           reinterpret_cast<unsigned char*>(hash->data())) == 1;
}

}  // namespace

struct PasswordSetting::Record {
  int iterations = 0;
  QByteArray salt;
  QByteArray hash;
};

bool PasswordSetting::parse(const QString& text, Record* out) {
  QStringList parts = text.split('$');
  if (parts.size() != 4 || parts[0] != kScheme) return false;
  bool ok = false;
  out->iterations = parts[1].toInt(&ok);
  if (!ok || out->iterations < kMinIterations || out->iterations > kMaxIterations) {
    return false;
  }
  auto strict = QByteArray::AbortOnBase64DecodingErrors;
  auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(), strict);
  auto hash = QByteArray::fromBase64Encoding(parts[3].toLatin1(), strict);
  if (!salt || !hash || salt.decoded.size() < 8 ||
      hash.decoded.size() != kHashBytes) {
    return false;
  }
  out->salt = salt.decoded;
  out->hash = hash.decoded;
  return true;
}

QString PasswordSetting::settingsPath(const QString& commandLinePath) {
  if (!commandLinePath.isEmpty()) return commandLinePath;
  const char* fromEnvironment = std::getenv("FLASHDECK_SETTINGS");
  if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') {
    return QFile::decodeName(fromEnvironment);
  }
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         (MERVANE_TALK_BUILD ? "/Mervane/flashdeck-talk.ini" : "/Mervane/flashdeck.ini");
}

PasswordSetting::State PasswordSetting::read(Record* record) const {
  QSettings settings(path_, QSettings::IniFormat);
  // A file that cannot be read may well hold a record.
  if (settings.status() != QSettings::NoError) return State::kDamaged;
  if (!settings.contains(kKey)) return State::kAbsent;
  return parse(settings.value(kKey).toString(), record) ? State::kValid : State::kDamaged;
}

PasswordSetting::State PasswordSetting::state() const {
  Record record;
  return read(&record);
}

bool PasswordSetting::matches(const QString& typed) const {
  if (typed.isEmpty()) return false;
  Record parsed;
  if (read(&parsed) != State::kValid) return false;
  QByteArray hash;
  if (!derive(typed.toUtf8(), parsed.salt, parsed.iterations, &hash)) return false;
  return CRYPTO_memcmp(hash.constData(), parsed.hash.constData(), kHashBytes) == 0;
}

bool PasswordSetting::store(const QString& password, int iterations) const {
  if (password.isEmpty() || iterations < kMinIterations || iterations > kMaxIterations) {
    return false;
  }
  QByteArray salt(kSaltBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), salt.size()) != 1) return false;
  QByteArray hash;
  if (!derive(password.toUtf8(), salt, iterations, &hash)) return false;

  QDir().mkpath(QFileInfo(path_).absolutePath());
  QSettings settings(path_, QSettings::IniFormat);
  settings.setValue(kKey, QString("%1$%2$%3$%4")
                              .arg(kScheme)
                              .arg(iterations)
                              .arg(QString::fromLatin1(salt.toBase64()))
                              .arg(QString::fromLatin1(hash.toBase64())));
  settings.sync();
  if (settings.status() != QSettings::NoError) return false;
  // Only its owner needs to read the file.
  QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner);
  return true;
}
