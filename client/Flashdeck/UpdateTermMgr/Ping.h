#pragma once

#include <sys/types.h>

// How runPing starts the program. The defaults are the tool's own.
struct PingLaunch {
  const char* program = "ping";  // looked up in PATH
  bool reap = true;              // a helper thread collects the exit, so no zombie stays
  pid_t* pid = nullptr;          // receives the process id when set
};

// Starts the system ping for `count` echo requests to `address` and leaves it running;
// no shell is involved. Returns 0 when it started; -1 for a text that is not a dotted IPv4
// address, one that begins with '0', a count below 1, or a failed start.
int runPing(const char* address, int count);
int runPing(const char* address, int count, const PingLaunch& launch);

// Sends four ICMP echo requests to `host` (a name or a dotted address) on a raw socket and
// prints what comes back. Returns the number of replies, or -1 when it cannot start.
int icmpPing(const char* host);

// Prints the echo routine's usage text to standard error.
void printPingUsage(const char* program);
