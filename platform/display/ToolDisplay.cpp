#include "ToolDisplay.h"

#include <cstdio>
#include <cstdlib>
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
  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view option = argv[i];
    // Qt takes its options with one dash or two.
    if (option.starts_with("--")) option.remove_prefix(1);
    if (option == "-platform" || option == "-display") return true;
  }
  return false;
}

void reportNoDisplay(const char* program, const char* scriptedStart) {
  if (scriptedStart != nullptr) {
    std::fprintf(stderr,
                 "%s: no display to show the window on (DISPLAY is not set): start it from a "
                 "desktop, run it without a window as %s, or give -platform offscreen\n",
                 program, scriptedStart);
  } else {
    std::fprintf(stderr,
                 "%s: no display to show the window on (DISPLAY is not set): start it from a "
                 "desktop, or give -platform offscreen\n",
                 program);
  }
}
