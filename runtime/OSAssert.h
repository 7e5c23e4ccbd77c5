// Internal consistency checks of the runtime and everything built on it.
//
// A failed check formats "_Assert: <file>, <line>" (or "_AssertV: <file>, <line> (<code>)")
// and hands the text to AssertHandler. Without an installed handler the text goes to
// standard error and the program continues: several checks guard system calls that outside
// conditions can make fail, and those must never end the program. Code after a check must
// therefore leave its data consistent when the check fails.
#ifndef MERVANE_RUNTIME_OSASSERT_H_
#define MERVANE_RUNTIME_OSASSERT_H_

// Receives the text of every failed check once installed. May be called on any thread.
class OSAssertHandler {
 public:
  virtual ~OSAssertHandler() = default;
  virtual void HandleAssert(const char* text) = 0;
};

// Installs `handler` (null removes it). The handler must outlive its installation.
void SetAssertHandler(OSAssertHandler* handler);

// Hands `text` to the installed handler, or writes it to standard error.
void AssertHandler(const char* text);

// Formats and reports a failed check; used by the macros below.
void OSAssertFailed(const char* file, int line);
void OSAssertFailedV(const char* file, int line, long code);

#define OS_ASSERT(condition)                       \
  do {                                             \
    if (!(condition)) {                            \
      ::OSAssertFailed(__FILE__, __LINE__);        \
    }                                              \
  } while (0)

// Like OS_ASSERT, and reports `code` (an error number) with the text.
#define OS_ASSERTV(condition, code)                       \
  do {                                                    \
    if (!(condition)) {                                   \
      ::OSAssertFailedV(__FILE__, __LINE__, (long)(code)); \
    }                                                     \
  } while (0)

#endif  // MERVANE_RUNTIME_OSASSERT_H_
