#pragma once

#include <string>

// The update tool's own command-line options; every other argument is left to Qt.
//   --settings <file>   the settings file holding the password (see PasswordSetting)
//   --set-password      asks for a new password without echo, stores its hash and exits
// Options for runs without an operator (tests, scripted checks):
//   --password-stdin    reads the password from the first line of standard input; warnings
//                       then go to standard error instead of message boxes
//   --package <file>    loads this package at start, as if chosen in the file dialog
//   --run               starts the update server at start
//   --update-on-login   starts each terminal's update as soon as it logs in
struct FlashdeckCommandLine {
  bool ok = true;
  std::string error;  // why parsing failed
  std::string settingsPath;
  bool setPassword = false;
  bool passwordFromStdin = false;
  std::string packagePath;
  bool runServer = false;
  bool updateOnLogin = false;

  // Parses argv; an option of ours without its value makes the result not ok.
  static FlashdeckCommandLine parse(int argc, const char* const* argv);
  // Returns the usage text of the options above.
  static const char* usage();
};
