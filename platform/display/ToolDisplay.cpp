/*
 * Decides before Qt starts whether a window tool has a screen, looking at the environment first
 * and then at Qt's platform or display options in the arguments; requireDisplay wraps that check
 * and prints the one-line hint when it fails.
 */
#include "ToolDisplay.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool environmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

}  // namespace

bool displayNamed(int argc, const char* const* argv) {
  if (environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY") ||
      environmentSet("QT_QPA_PLATFORM")) {
    return true;
  }
  // Starts after the program name and stops one short of the end, so an option counts only when a
  // value follows it; a trailing -platform alone is ignored.
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view option = argv[i];
    // Qt takes its options with one dash or two.
    if (option.starts_with("--")) option.remove_prefix(1);
    if (option == "-platform" || option == "-display") return true;
  }
  return false;
}

bool requireDisplay(int argc, const char* const* argv, const char* program,
                    const char* scriptedStart) {
  if (displayNamed(argc, argv)) return true;
  const std::string scripted =
      scriptedStart != nullptr ? std::string(" run it without a window as ") + scriptedStart + ","
                               : std::string();
  std::fprintf(stderr,
               "%s: no display to show the window on (DISPLAY is not set): start it from a "
               "desktop,%s or give -platform offscreen\n",
               program, scripted.c_str());
  return false;
}
