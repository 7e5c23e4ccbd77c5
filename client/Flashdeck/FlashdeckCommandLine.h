#pragma once

#include <string>

// The update tool's own command-line options; usage() explains each of them. The options Qt
// documents for a widget application here (-platform NAME, -style NAME, -geometry GEOMETRY,
// ...) are accepted and left to Qt; any other word is a usage error.
//   --help, -h          prints the usage
//   --settings <file>   the settings file holding the password (see PasswordSetting)
//   --set-password      asks for a new password without echo, stores its hash and exits
// Options for runs without an operator (tests, scripted checks):
//   --password-stdin    reads the password from the first line of standard input; warnings
//                       then go to standard error instead of message boxes
//   --package <file>    loads this package at start, as if chosen in the file dialog
//   --run               starts the update server at start (needs --package)
//   --update-on-login   starts each terminal's update as soon as it logs in
struct FlashdeckCommandLine {
  // The exit code of --help.
  static constexpr int kHelpExitCode = 0;
  // The exit code of a usage error: nothing was started.
  static constexpr int kUsageExitCode = 2;

  bool ok = true;
  std::string error;  // why parsing failed
  bool help = false;
  std::string settingsPath;
  bool setPassword = false;
  bool passwordFromStdin = false;
  std::string packagePath;
  bool runServer = false;
  bool updateOnLogin = false;

  // Parses argv; an option without its value, an unknown option, a stray word or --run
  // without --package makes the result not ok.
  static FlashdeckCommandLine parse(int argc, const char* const* argv);
  // Returns the usage text: one line per option.
  static const char* usage();
  // Returns the name the tool is started by: "flashdeck", or "flashdeck-talk".
  static const char* programName();
};
