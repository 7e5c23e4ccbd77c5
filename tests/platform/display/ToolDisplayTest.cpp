// When a window tool counts as having a display, and every tool started without one: it
// ends at once with 1 and one line on standard error that names the ways out, where Qt
// would abort with a core dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "ToolDisplay.h"
#include "support/ChildRun.h"

namespace {

constexpr const char* kDisplayVariables[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

// Sets the display variables for one case and puts the old values back afterwards.
class DisplayEnvironment {
 public:
  DisplayEnvironment() {
    for (const char* name : kDisplayVariables) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  ~DisplayEnvironment() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kDisplayVariables[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kDisplayVariables[i]);
      }
    }
  }
  DisplayEnvironment(const DisplayEnvironment&) = delete;
  DisplayEnvironment& operator=(const DisplayEnvironment&) = delete;

 private:
  std::vector<std::optional<std::string>> saved_;
};

TEST(ToolDisplayTest, ADisplayOrAPlatformIsNamedByTheEnvironmentOrQtsOptions) {
  struct Case {
    const char* variable;  // set to `value` when not null
    const char* value;
    std::vector<const char*> arguments;
    bool named;
  };
  const Case cases[] = {
      {nullptr, nullptr, {}, false},
      {"DISPLAY", ":0", {}, true},
      {"DISPLAY", "", {}, false},
      {"WAYLAND_DISPLAY", "wayland-0", {}, true},
      {"QT_QPA_PLATFORM", "offscreen", {}, true},
      {nullptr, nullptr, {"-platform", "offscreen"}, true},
      {nullptr, nullptr, {"--platform", "offscreen"}, true},
      {nullptr, nullptr, {"-display", ":1"}, true},
      // Without its value Qt takes no platform.
      {nullptr, nullptr, {"-platform"}, false},
      {nullptr, nullptr, {"--settings", "-platform.ini", "-style", "fusion"}, false},
  };
  for (const Case& c : cases) {
    DisplayEnvironment environment;
    if (c.variable != nullptr) setenv(c.variable, c.value, 1);
    std::vector<const char*> argv{"tool"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(displayNamed(static_cast<int>(argv.size()), argv.data()), c.named)
        << (c.variable != nullptr ? c.variable : "") << " "
        << (c.arguments.empty() ? "" : c.arguments.front());
  }
}

TEST(ToolDisplayTest, EveryToolStartedWithoutADisplayEndsWithOneLine) {
  struct Case {
    const char* tool;
    bool scripted;  // names its start without a window
  };
  const Case cases[] = {{"flashdeck", true},
                        {"flashdeck-talk", true},
                        {"sealsmith", false},
                        {"probebench", false},
                        {"lanrig", false}};
  int started = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const std::string program = std::string(MERVANE_BIN_DIR) + "/" + c.tool;
    if (!std::filesystem::exists(program)) {
      std::cout << c.tool << " is not built here; not started\n";
      continue;
    }
    ++started;
    const ChildRun run =
        RunToEnd({program}, {std::begin(kDisplayVariables), std::end(kDisplayVariables)});
    EXPECT_EQ(run.exitCode, kNoDisplayExitCode);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind(std::string(c.tool) + ": no display", 0), 0u) << run.err;
    for (const char* part : {"DISPLAY", "desktop", "-platform offscreen"}) {
      EXPECT_NE(run.err.find(part), std::string::npos) << part << " in " << run.err;
    }
    EXPECT_EQ(run.err.find("--password-stdin --package FILE --run") != std::string::npos,
              c.scripted)
        << run.err;
  }
  if (started == 0) GTEST_SKIP() << "no window tool is built here";
}

}  // namespace
