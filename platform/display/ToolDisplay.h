#pragma once

// Whether a window tool has a screen to show its windows on, decided before Qt starts:
// without one, Qt's start prints a hint about reinstalling and aborts with a core dump.

// The exit code of a start that needs a window and has no display.
constexpr int kNoDisplayExitCode = 1;

// Returns true when a display or a Qt platform is named: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM set and not empty, or Qt's -platform or -display option in `argv`.
bool displayNamed(int argc, const char* const* argv);

// Returns true when a display or a Qt platform is named. Otherwise writes on standard error
// the one line that says `program` has no display and names the ways out, and returns
// false; `scriptedStart`, when not null, is one more way that needs no window.
bool requireDisplay(int argc, const char* const* argv, const char* program,
                    const char* scriptedStart = nullptr);
