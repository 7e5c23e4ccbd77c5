#pragma once

#include <QString>

// The update tool's password, kept in the tool's settings file as a salted PBKDF2-SHA256
// hash (never the clear text) under the key "password":
//   pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>
// Reads the file on every call, so a password set meanwhile is seen. Any thread.
class PasswordSetting {
 public:
  static constexpr int kDefaultIterations = 600000;
  // A record outside these bounds is invalid: too few is weak, too many would hold the
  // dialog for minutes.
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

  // Returns true when the file holds a well-formed password record with an iteration
  // count within bounds.
  bool isSet() const;
  // Returns true when `typed` is exactly the password (letter case included). False for an
  // empty text and when no password is set.
  bool matches(const QString& typed) const;
  // Stores a new salted hash of `password` (not empty). Returns false when the password is
  // empty, the iterations are out of bounds or the file cannot be written.
  bool store(const QString& password, int iterations = kDefaultIterations) const;

 private:
  QString record() const;

  QString path_;
};
