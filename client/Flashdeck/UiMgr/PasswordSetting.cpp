#include "PasswordSetting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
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
  const QByteArray name = QFile::encodeName(path_);
  struct stat info {};
  // Only a file that is not there holds no record; one that cannot be read, or whose
  // folder cannot be, may well hold one.
  if (stat(name.constData(), &info) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? State::kAbsent : State::kDamaged;
  }
  // Opening a device may do something, and a FIFO waits for a writer.
  if (!S_ISREG(info.st_mode)) return State::kNotRegularFile;
  // Without waiting, should a FIFO have taken the file's place since; such a swap then
  // counts as damage.
  const int fd = open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return State::kDamaged;
  QFile file;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    close(fd);
    return State::kDamaged;
  }
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return State::kDamaged;
  QString value;
  switch (findRecord(bytes, &value)) {
    case Found::kNone:
      return State::kAbsent;
    case Found::kOne:
      return parse(value, record) ? State::kValid : State::kDamaged;
    case Found::kMalformed:
      break;
  }
  return State::kDamaged;
}

// Qt's reader takes nearly any bytes without an error, and reports a format error on the
// first read of a file only, so the file is read here, strictly: valid UTF-8 without
// control characters but tabs and line ends, each line blank, a ';' comment, a [section]
// header or a key=value pair. The record is the "password" key of the General section
// (keys before any header, or under [General] in any letter case), its value maybe quoted.
PasswordSetting::Found PasswordSetting::findRecord(const QByteArray& bytes, QString* value) {
  QByteArrayView text(bytes);
  if (text.startsWith("\xEF\xBB\xBF")) text = text.sliced(3);  // a UTF-8 byte order mark
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
  const QString decoded = utf8.decode(text);
  if (utf8.hasError()) return Found::kMalformed;
  for (QChar c : decoded) {
    if (c.unicode() < 0x20 && c != '\t' && c != '\r' && c != '\n') return Found::kMalformed;
  }
  bool inGeneral = true;
  bool found = false;
  for (const QString& rawLine : decoded.split('\n')) {
    const QString line = rawLine.trimmed();
    if (line.isEmpty() || line.startsWith(';')) continue;
    if (line.startsWith('[')) {
      if (line.size() < 3 || !line.endsWith(']')) return Found::kMalformed;
      const QString section = line.sliced(1, line.size() - 2).trimmed();
      inGeneral = section.compare("General", Qt::CaseInsensitive) == 0;
      continue;
    }
    const qsizetype equals = line.indexOf('=');
    if (equals <= 0) return Found::kMalformed;
    if (!inGeneral || line.first(equals).trimmed() != kKey) continue;
    // Two records: which one is meant cannot be told.
    if (found) return Found::kMalformed;
    found = true;
    *value = line.sliced(equals + 1).trimmed();
    if (value->size() >= 2 && value->startsWith('"') && value->endsWith('"')) {
      *value = value->sliced(1, value->size() - 2);
    }
  }
  return found ? Found::kOne : Found::kNone;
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

  const QString record = QString("%1$%2$%3$%4")
                             .arg(kScheme)
                             .arg(iterations)
                             .arg(QString::fromLatin1(salt.toBase64()))
                             .arg(QString::fromLatin1(hash.toBase64()));
  const State current = state();
  if (current == State::kNotRegularFile) return false;
  QDir().mkpath(QFileInfo(path_).absolutePath());
  if (current != State::kDamaged) return writeRecord(path_, record);
  // Qt would keep whatever it still reads of a damaged file: the record goes into a new
  // file, which then takes the damaged one's place in one step; a link keeps pointing at it.
  const QString target = QFileInfo(path_).isSymLink() ? QFileInfo(path_).canonicalFilePath()
                                                      : path_;
  const QString fresh = target + ".new";
  QFile::remove(fresh);
  const bool replaced = writeRecord(fresh, record) &&
                        std::rename(QFile::encodeName(fresh).constData(),
                                    QFile::encodeName(target).constData()) == 0;
  if (!replaced) QFile::remove(fresh);
  return replaced;
}

bool PasswordSetting::writeRecord(const QString& path, const QString& record) {
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(kKey, record);
  settings.sync();
  if (settings.status() != QSettings::NoError) return false;
  // Only its owner needs to read the file.
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
  return true;
}
