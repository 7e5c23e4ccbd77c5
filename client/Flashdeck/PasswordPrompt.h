#pragma once

#include <cstdio>
#include <string>

class PasswordSetting;

// Reads one line from `in` without echo when it is a terminal (plainly otherwise), after
// writing `prompt` to `out`. Returns false at end of input. The line end is not kept.
bool readHiddenLine(std::FILE* in, std::FILE* out, const char* prompt, std::string* line);

// Asks twice for a new password on `in`/`out` and stores its hash in `setting`. Returns
// true when stored; explains on `out` why not otherwise.
bool setPasswordInteractively(const PasswordSetting& setting, std::FILE* in, std::FILE* out);

// Overwrites the characters of `text` before it is released.
void wipe(std::string* text);
