#include "PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <QFile>

#include <openssl/crypto.h>

#include "PasswordSetting.h"

void wipe(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

bool readHiddenLine(std::FILE* in, std::FILE* out, const char* prompt, std::string* line) {
  int fd = fileno(in);
  termios saved{};
  bool hidden = isatty(fd) && tcgetattr(fd, &saved) == 0;
  if (hidden) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  // Only once echo is off: whatever is typed after the prompt is neither shown nor
  // discarded.
  std::fputs(prompt, out);
  std::fflush(out);
  line->clear();
  bool got = false;
  for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
    got = true;
    if (c == '\n') break;
    line->push_back(static_cast<char>(c));
  }
  if (hidden) tcsetattr(fd, TCSANOW, &saved);
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return got;
}

bool setPasswordInteractively(const PasswordSetting& setting, std::FILE* in, std::FILE* out) {
  std::string first;
  std::string second;
  bool stored = false;
  if (!readHiddenLine(in, out, "New password: ", &first) ||
      !readHiddenLine(in, out, "Repeat it: ", &second)) {
    std::fputs("No password given; nothing changed.\n", out);
  } else if (first.empty()) {
    std::fputs("An empty password is not allowed; nothing changed.\n", out);
  } else if (first != second) {
    std::fputs("The two entries differ; nothing changed.\n", out);
  } else if (!setting.store(QString::fromUtf8(first.data(), static_cast<int>(first.size())))) {
    std::fprintf(out, "Cannot write the settings file %s.\n",
                 QFile::encodeName(setting.path()).constData());
  } else {
    std::fprintf(out, "Password stored (as a salted hash) in %s.\n",
                 QFile::encodeName(setting.path()).constData());
    stored = true;
  }
  wipe(&first);
  wipe(&second);
  return stored;
}
