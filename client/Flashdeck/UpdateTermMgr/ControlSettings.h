#pragma once

#include <string>

// The codes that terminals require in control requests. They are settings that must
// match the terminals' firmware; the defaults are the terminal profile's values.
// Never log them.
struct ControlSettings {
  std::string rebootCode = "RB735";    // "Reboot:" header of settings and reboot requests
  std::string testModeCode = "7T204";  // "Test:" header of the test tool's requests
};
