// The crash-dump hook: on a fatal signal (SEGV, BUS, FPE, ILL, ABRT) writes a text dump
// with the signal, the fault address, the thread and a backtrace to "DumpFile_<name>.dmp"
// in the working directory, then lets the signal end the process as it would have.
//
// installCrashDump is called on the host's start-up thread; writeCrashDump runs in a
// signal handler, on the thread's alternate signal stack, and uses only async-signal-safe
// calls.
#ifndef MERVANE_CORE_TLXCRASHDUMP_H_
#define MERVANE_CORE_TLXCRASHDUMP_H_

#include <signal.h>

// A signal handler of the SA_SIGINFO form. Also read by C hosts (tlx_setCrashDump).
typedef void (*TLXCrashFilter)(int signal, siginfo_t* info, void* context);

#ifdef __cplusplus

// Room for "DumpFile_", the name and ".dmp" with the terminating zero; a longer name is cut.
constexpr unsigned kCrashDumpPathSize = 64;

// Sets the dump file name from `name` (null: empty), gives the calling thread an alternate
// signal stack and installs writeCrashDump for the fatal signals. Returns the SA_SIGINFO
// handler that SIGSEGV had before, or null when it had none of that form.
TLXCrashFilter installCrashDump(const char* name);

// Returns the dump path that installCrashDump set (empty before).
const char* crashDumpPath();

// The installed handler: writes the dump, then re-raises `signal` with its default action.
void writeCrashDump(int signal, siginfo_t* info, void* context);
#endif

#endif  // MERVANE_CORE_TLXCRASHDUMP_H_
