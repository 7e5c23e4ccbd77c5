#include "FlashdeckCommandLine.h"

#include <cstring>

FlashdeckCommandLine FlashdeckCommandLine::parse(int argc, const char* const* argv) {
  FlashdeckCommandLine result;
  for (int i = 1; i < argc; i++) {
    const char* argument = argv[i];
    auto takeValue = [&](std::string* value) {
      if (i + 1 >= argc) {
        result.ok = false;
        result.error = std::string(argument) + " needs a value";
        return;
      }
      *value = argv[++i];
    };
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
    } else if (std::strncmp(argument, "--", 2) == 0) {
      result.ok = false;
      result.error = std::string("unknown option ") + argument;
    }
    if (!result.ok) break;
  }
  return result;
}

const char* FlashdeckCommandLine::usage() {
#if MERVANE_TALK_BUILD
#define FLASHDECK_PROGRAM "flashdeck-talk"
#else
#define FLASHDECK_PROGRAM "flashdeck"
#endif
  return "usage: " FLASHDECK_PROGRAM " [--settings FILE] [--set-password]\n"
         "       " FLASHDECK_PROGRAM " --help\n"
         "       " FLASHDECK_PROGRAM " [--settings FILE] --password-stdin [--package FILE] [--run]"
         " [--update-on-login]\n";
#undef FLASHDECK_PROGRAM
}
