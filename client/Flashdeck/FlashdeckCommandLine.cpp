/*
 * Turns the update tool's argv into a FlashdeckCommandLine. parse walks the words once. The tool's
 * own options set fields. Qt's options are matched against a table and skipped, along with their
 * value word when they have one. Anything else stops parsing with an error. After the loop, --run
 * without --package becomes an error unless --help was given. programName and usage take the
 * program and settings file names from MERVANE_TALK_BUILD.
 */
#include "FlashdeckCommandLine.h"

#include <cstring>
#include <string_view>

namespace {

// The options Qt documents for a widget application on this platform, which QApplication
// takes from the same command line. Qt reads each with one dash or two.
enum class QtValue {
  kNone,      // a flag
  kNext,      // the value is the next word
  kAttached,  // the value follows '=' in the same word
};

struct QtOption {
  std::string_view name;
  QtValue value;
};

// -style and -stylesheet each appear twice, once per value form, so both "-style fusion" and
// "-style=fusion" are recognized; the kNext entry comes first and catches the bare name.
constexpr QtOption kQtOptions[] = {
    {"-platform", QtValue::kNext},        {"-platformpluginpath", QtValue::kNext},
    {"-platformtheme", QtValue::kNext},   {"-plugin", QtValue::kNext},
    {"-qwindowgeometry", QtValue::kNext}, {"-qwindowicon", QtValue::kNext},
    {"-qwindowtitle", QtValue::kNext},    {"-session", QtValue::kNext},
    {"-style", QtValue::kNext},           {"-style", QtValue::kAttached},
    {"-stylesheet", QtValue::kNext},      {"-stylesheet", QtValue::kAttached},
    {"-qmljsdebugger", QtValue::kAttached}, {"-reverse", QtValue::kNone},
    {"-widgetcount", QtValue::kNone},     {"-nograb", QtValue::kNone},
    {"-dograb", QtValue::kNone},          {"-testability", QtValue::kNone},
    // X11's own.
    {"-display", QtValue::kNext},         {"-geometry", QtValue::kNext},
    {"-title", QtValue::kNext},           {"-name", QtValue::kNext},
    {"-icon", QtValue::kNext},            {"-visual", QtValue::kNext}};

// Returns Qt's option that `argument` is, or null.
const QtOption* findQtOption(std::string_view argument) {
  // Dropping one dash lets "--platform" compare equal to "-platform"; a single-dash word is
  // compared unchanged.
  if (argument.starts_with("--")) argument.remove_prefix(1);
  for (const QtOption& option : kQtOptions) {
    if (option.value == QtValue::kAttached) {
      // The '=' check keeps a longer name from matching by prefix: "-stylesheet=x" starts with
      // "-style", but its next character is 's', so only the -stylesheet entry takes it.
      if (argument.starts_with(option.name) && argument.size() > option.name.size() &&
          argument[option.name.size()] == '=') {
        return &option;
      }
    } else if (argument == option.name) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

FlashdeckCommandLine FlashdeckCommandLine::parse(int argc, const char* const* argv) {
  FlashdeckCommandLine result;
  // The loop stops at the first failure, so only the first error is reported and later words are
  // never looked at.
  for (int i = 1; i < argc && result.ok; i++) {
    const char* argument = argv[i];
    auto fail = [&](const std::string& why) {
      result.ok = false;
      result.error = why;
    };
    auto takeValue = [&](std::string* value) {
      // When the option is the last word, this fails with "<option> needs a value"; otherwise the
      // pre-increment moves i past the value so the loop does not parse it as an option.
      if (i + 1 >= argc) return fail(std::string(argument) + " needs a value");
      *value = argv[++i];
    };
    // A Qt option's value is read only to skip it; Qt reads it from its own copy of the command
    // line.
    std::string qtValue;
    if (std::strcmp(argument, "--settings") == 0) {
      takeValue(&result.settingsPath);
    } else if (std::strcmp(argument, "--package") == 0) {
      takeValue(&result.packagePath);
    } else if (std::strcmp(argument, "--set-password") == 0) {
      result.setPassword = true;
    } else if (std::strcmp(argument, "--password-stdin") == 0) {
      result.passwordFromStdin = true;
    } else if (std::strcmp(argument, "--run") == 0) {
      result.runServer = true;
    } else if (std::strcmp(argument, "--update-on-login") == 0) {
      result.updateOnLogin = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      result.help = true;
    } else if (const QtOption* option = findQtOption(argument)) {
      // kAttached options carry their value in the same word and kNone options have none, so
      // neither consumes the next word.
      if (option->value == QtValue::kNext) takeValue(&qtValue);
    } else if (argument[0] == '-') {
      fail(std::string("unknown option ") + argument);
    } else {
      fail(std::string("unexpected argument ") + argument);
    }
  }
  // The server serves a package: without one there is nothing to run.
  if (result.ok && !result.help && result.runServer && result.packagePath.empty()) {
    result.ok = false;
    result.error = "--run needs --package FILE";
  }
  return result;
}

const char* FlashdeckCommandLine::programName() {
  return MERVANE_TALK_BUILD ? "flashdeck-talk" : "flashdeck";
}

const char* FlashdeckCommandLine::usage() {
#if MERVANE_TALK_BUILD
#define FLASHDECK_PROGRAM "flashdeck-talk"
#define FLASHDECK_SETTINGS_FILE "flashdeck-talk.ini"
#else
#define FLASHDECK_PROGRAM "flashdeck"
#define FLASHDECK_SETTINGS_FILE "flashdeck.ini"
#endif
  // The macro names are joined into the literal at compile time and undefined again below, so they
  // do not leak past this function.
  return "usage: " FLASHDECK_PROGRAM " [OPTION]...\n"
         "Starts the terminal firmware-update tool once its password is given.\n"
         "  --settings FILE      settings file with the password hash (default $FLASHDECK_SETTINGS"
         " or ~/.config/Mervane/" FLASHDECK_SETTINGS_FILE ", where $XDG_CONFIG_HOME replaces"
         " ~/.config)\n"
         "  --set-password       asks for a new password without echo, stores its hash and exits\n"
         "  --password-stdin     reads the password from standard input's first line; warnings go"
         " to standard error\n"
         "  --package FILE       loads this update package at start; exits with 3 when it fails"
         " to load\n"
         "  --run                starts the update server at start (needs --package); exits with 1"
         " when it cannot start\n"
         "  --update-on-login    starts each terminal's update as soon as it logs in\n"
         "  -h, --help           prints this help and exits\n"
         "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt. Without a"
         " display, --password-stdin ... --run runs on Qt's offscreen platform.\n"
         "Exit codes: 0 done, 1 no display, the core or the update server did not start, or no"
         " password was stored, 2 usage error, 3 package not loaded, 255 password refused.\n";
#undef FLASHDECK_PROGRAM
#undef FLASHDECK_SETTINGS_FILE
}
