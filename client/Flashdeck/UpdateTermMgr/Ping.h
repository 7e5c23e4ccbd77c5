#pragma once

#include <string>
#include <vector>

// Fills `arguments` with the system ping's arguments for `count` echo requests to
// `address` ("-O", "-c", count, address), to be passed as an argv, never through a shell.
// "-O" shows each request that is still unanswered.
// Returns false, leaving `arguments` alone, for a text that is not a dotted IPv4 address,
// one that begins with '0', or a count below 1.
bool pingArguments(const char* address, int count, std::vector<std::string>* arguments);

// Sends four ICMP echo requests to `host` (a name or a dotted address) on a raw socket and
// prints what comes back. Returns the number of replies, or -1 when it cannot start.
int icmpPing(const char* host);

// Prints the echo routine's usage text to standard error.
void printPingUsage(const char* program);
