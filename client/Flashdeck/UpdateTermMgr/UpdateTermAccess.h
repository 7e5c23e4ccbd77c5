#pragma once

#include <cstdint>

// Reach a terminal's update-terminal TCP session by its id, holding a reference to the
// session only while it is used. Any thread.

// Queues UPDATE with `type` and `version`. Returns 0, or -1 when no session is logged in
// under the id (or a text is null).
int startTermUpdate(uint32_t terminalId, const char* type, const char* version);
// Queues FINISH. Returns 0, or -1 when no session is logged in under the id.
int finishTermUpdate(uint32_t terminalId);
// Stores the session's peer IPv4 address (host order). Returns 0, or -1 when no session is
// logged in under the id.
int getTerminalAddr(uint32_t terminalId, uint32_t* address);
