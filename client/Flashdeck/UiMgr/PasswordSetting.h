#pragma once

#include <QByteArray>
#include <QString>

// The update tool's password, kept in the tool's settings file as a salted PBKDF2-SHA256
// hash (never the clear text) under the key "password":
//   pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
// Only a missing or empty file, or settings text without that key, holds no record. Any
// other file that gives no valid record is damaged, never taken for a missing one: only an
// explicit store replaces it. A path that is not a regular file (a device, FIFO, socket or
// folder) is never read nor replaced; a symbolic link is followed. Reads the file on every
// call, so a password set meanwhile is seen, and one file gets one answer on every read.
// Any thread.
class PasswordSetting {
 public:
  // What the settings file holds.
  enum class State {
    kAbsent,   // no password record: the tool has not been given a password yet
    kValid,    // a record this tool can have written
    kDamaged,  // a record that does not parse or is out of bounds, a file that is not
               // settings text, or an unreadable file
    kNotRegularFile,  // the path is a device, FIFO, socket or folder
  };

  static constexpr int kDefaultIterations = 600000;
  // The bounds store() has always kept to, so every record the tool wrote lies within
  // them. Fewer is weak; the most takes a few seconds to check, where a count like
  // 2,000,000,000 would hold the dialog for many minutes.
  static constexpr int kMinIterations = 100000;
  static constexpr int kMaxIterations = 10000000;
  static constexpr int kSaltBytes = 16;
  static constexpr int kHashBytes = 32;

  // Returns the settings file to use: `commandLinePath` when not empty, else the
  // FLASHDECK_SETTINGS environment variable, else ~/.config/Mervane/flashdeck.ini
  // (flashdeck-talk.ini in the talk build).
  static QString settingsPath(const QString& commandLinePath = QString());

  explicit PasswordSetting(QString settingsPath) : path_(std::move(settingsPath)) {}

  const QString& path() const { return path_; }

  // Returns whether the file holds no record, a valid one or a damaged one.
  State state() const;
  // Returns true when the file holds a well-formed password record with an iteration
  // count within bounds.
  bool isSet() const { return state() == State::kValid; }
  // Returns true when `typed` is exactly the password (letter case included). False for an
  // empty text and when no password is set.
  bool matches(const QString& typed) const;
  // Stores a new salted hash of `password` (not empty); a damaged file is replaced whole.
  // Returns false when the password is empty, the iterations are out of bounds, the path is
  // not a regular file or the file cannot be written.
  bool store(const QString& password, int iterations = kDefaultIterations) const;

 private:
  struct Record;
  // What a file's bytes hold: no record, one record's text, or something no settings file
  // of this tool can be.
  enum class Found { kNone, kOne, kMalformed };

  // Finds the record's text in the bytes of a settings file.
  static Found findRecord(const QByteArray& bytes, QString* value);
  // Parses a record's text into `out`; false for one this tool cannot have written.
  static bool parse(const QString& text, Record* out);
  // Writes `record` as the password key of the settings file at `path`, keeping its other
  // settings.
  static bool writeRecord(const QString& path, const QString& record);
  // Reads the record into `record` when valid.
  State read(Record* record) const;

  QString path_;
};
