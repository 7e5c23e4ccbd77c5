#pragma once

#include <cctype>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string_view>

// Reads a text with the rules of the C scanf conversions, but bounded: nothing is read past
// the text and nothing is written past a field. Literals match exactly; a number or a word
// first skips white space.
class ScanfReader {
 public:
  explicit ScanfReader(std::string_view text) : rest_(text) {}

  // Returns true and moves past `expected` when the text continues with it.
  bool literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  void skipSpace() {
    while (!rest_.empty() && std::isspace(static_cast<unsigned char>(rest_.front()))) rest_.remove_prefix(1);
  }

  // %d: an optional sign and at least one digit; saturates at the int range.
  bool number(int* value) {
    skipSpace();
    size_t i = 0;
    bool negative = false;
    if (i < rest_.size() && (rest_[i] == '+' || rest_[i] == '-')) negative = rest_[i++] == '-';
    size_t firstDigit = i;
    long long magnitude = 0;
    while (i < rest_.size() && std::isdigit(static_cast<unsigned char>(rest_[i]))) {
      if (magnitude <= INT_MAX) magnitude = magnitude * 10 + (rest_[i] - '0');
      ++i;
    }
    if (i == firstDigit) return false;
    long long signedValue = negative ? -magnitude : magnitude;
    *value = static_cast<int>(signedValue < INT_MIN ? INT_MIN : signedValue > INT_MAX ? INT_MAX : signedValue);
    rest_.remove_prefix(i);
    return true;
  }

  // %s: one word of at least one character; at most capacity - 1 characters are kept.
  bool word(char* out, size_t capacity) {
    std::string_view found = takeWord();
    if (found.empty()) return false;
    store(found, out, capacity);
    return true;
  }

  // %s whose value is not wanted.
  bool word() { return !takeWord().empty(); }

  // %[^:]: everything up to the next colon; at most capacity - 1 characters are kept.
  bool upToColon(char* out, size_t capacity) {
    size_t length = rest_.find(':');
    if (length == std::string_view::npos) length = rest_.size();
    if (length == 0) return false;
    store(rest_.substr(0, length), out, capacity);
    rest_.remove_prefix(length);
    return true;
  }

  std::string_view rest() const { return rest_; }

  // Copies at most capacity - 1 characters of `value` and a terminating zero.
  static void store(std::string_view value, char* out, size_t capacity) {
    size_t kept = value.size() < capacity - 1 ? value.size() : capacity - 1;
    std::memcpy(out, value.data(), kept);
    out[kept] = '\0';
  }

 private:
  std::string_view takeWord() {
    skipSpace();
    size_t length = 0;
    while (length < rest_.size() && !std::isspace(static_cast<unsigned char>(rest_[length]))) ++length;
    std::string_view found = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return found;
  }

  std::string_view rest_;
};
