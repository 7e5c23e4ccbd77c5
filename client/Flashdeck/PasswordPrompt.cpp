#include "PasswordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <QFile>

#include <openssl/crypto.h>

#include <csignal>
#include <iterator>

#include "PasswordSetting.h"

namespace {

// The signals whose default effect ends the process and that a user or a system may send
// to a prompt: Ctrl-C, Ctrl-\, a closed terminal, a stop request, a timer, a broken pipe.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,
                                  SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2};

// The terminal whose echo is off, and its settings before, for the signal handler.
volatile sig_atomic_t gQuietTerminal = -1;
termios gEchoingSettings{};

// Puts the terminal's echo back, then lets the signal end the process as it would have.
void restoreEchoAndEnd(int signal) {
  if (gQuietTerminal >= 0) tcsetattr(gQuietTerminal, TCSANOW, &gEchoingSettings);
  std::signal(signal, SIG_DFL);
  // Blocked while this handler runs, so delivered, with its default effect, on return.
  raise(signal);
}

// Turns a terminal's echo off for one hidden entry and back on when it ends, also when a
// signal ends the process meanwhile. One at a time, on the thread that reads the entry.
class QuietTerminal {
 public:
  explicit QuietTerminal(int fd) {
    termios settings{};
    if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return;
    gEchoingSettings = settings;
    gQuietTerminal = fd;
    struct sigaction handler {};
    handler.sa_handler = &restoreEchoAndEnd;
    sigemptyset(&handler.sa_mask);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], nullptr, &previous_[i]);
      // An ignored signal (nohup) stays ignored.
      if (previous_[i].sa_handler == SIG_DFL) sigaction(kEndingSignals[i], &handler, nullptr);
    }
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    settings.c_lflag |= ECHONL;
    tcsetattr(fd, TCSAFLUSH, &settings);
    fd_ = fd;
  }
  ~QuietTerminal() {
    if (fd_ < 0) return;
    tcsetattr(fd_, TCSANOW, &gEchoingSettings);
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
      sigaction(kEndingSignals[i], &previous_[i], nullptr);
    }
    gQuietTerminal = -1;
  }
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  int fd_ = -1;
  struct sigaction previous_[std::size(kEndingSignals)] = {};
};

}  // namespace

void wipe(std::string* text) {
  if (!text->empty()) OPENSSL_cleanse(text->data(), text->size());
  text->clear();
}

bool readHiddenLine(std::FILE* in, std::FILE* out, const char* prompt, std::string* line) {
  QuietTerminal quiet(fileno(in));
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
