#include "FlashdeckCommandLine.h"

#include <cstring>
#include <string_view>

namespace {

// Qt's standard options, which QApplication takes from the same command line.
struct QtOption {
  std::string_view name;
  bool takesValue;
};

constexpr QtOption kQtOptions[] = {
    {"-platform", true},   {"-platformpluginpath", true}, {"-platformtheme", true},
    {"-plugin", true},     {"-qwindowgeometry", true},    {"-qwindowicon", true},
    {"-qwindowtitle", true}, {"-session", true},          {"-display", true},
    {"-style", true},      {"-stylesheet", true},         {"-reverse", false},
    {"-widgetcount", false}};

// Returns Qt's option that `argument` names, also in the "-style=fusion" form, or null.
const QtOption* findQtOption(std::string_view argument, bool* valueAttached) {
  for (const QtOption& option : kQtOptions) {
    if (argument == option.name) {
      *valueAttached = false;
      return &option;
    }
    if (option.takesValue && argument.size() > option.name.size() &&
        argument.substr(0, option.name.size()) == option.name &&
        argument[option.name.size()] == '=') {
      *valueAttached = true;
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

FlashdeckCommandLine FlashdeckCommandLine::parse(int argc, const char* const* argv) {
  FlashdeckCommandLine result;
  for (int i = 1; i < argc && result.ok; i++) {
    const char* argument = argv[i];
    auto fail = [&](const std::string& why) {
      result.ok = false;
      result.error = why;
    };
    auto takeValue = [&](std::string* value) {
      if (i + 1 >= argc) return fail(std::string(argument) + " needs a value");
      *value = argv[++i];
    };
    bool valueAttached = false;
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
    } else if (const QtOption* option = findQtOption(argument, &valueAttached)) {
      if (option->takesValue && !valueAttached) takeValue(&qtValue);
    } else if (argument[0] == '-') {
      fail(std::string("unknown option ") + argument);
    } else {
      fail(std::string("unexpected argument ") + argument);
    }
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
  return "usage: " FLASHDECK_PROGRAM " [OPTION]...\n"
         "Starts the terminal firmware-update tool once its password is given.\n"
         "  --settings FILE      settings file with the password hash (default $FLASHDECK_SETTINGS"
         " or ~/.config/Mervane/" FLASHDECK_SETTINGS_FILE ")\n"
         "  --set-password       asks for a new password without echo, stores its hash and exits\n"
         "  --password-stdin     reads the password from standard input's first line; warnings go"
         " to standard error\n"
         "  --package FILE       loads this update package at start; exits with 3 when it fails"
         " to load\n"
         "  --run                starts the update server at start (needs --package)\n"
         "  --update-on-login    starts each terminal's update as soon as it logs in\n"
         "  -h, --help           prints this help and exits\n"
         "Qt's own options (-platform NAME, -style NAME, ...) are passed on to Qt.\n"
         "Exit codes: 0 done, 1 the core did not start or no password was stored, 2 usage error,"
         " 3 package not loaded, 255 password refused.\n";
#undef FLASHDECK_PROGRAM
#undef FLASHDECK_SETTINGS_FILE
}
