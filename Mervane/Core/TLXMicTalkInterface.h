// The flat entries of the mic talk (talk build only): create a mic talk session and join two
// of them through a voice-activity switch. Sessions are named by handles of the task
// interface and ended with tlx_stopSession. The entries run on the host's thread. Compiles
// as C too; the settings seam is C++ only.
#ifndef MERVANE_CORE_TLXMICTALKINTERFACE_H_
#define MERVANE_CORE_TLXMICTALKINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/TLXSessionInfo.h"

#ifdef __cplusplus
#include "Mervane/Core/TLXLiveSettings.h"

// Replaces the live settings of mic talk sessions made from now on (tests: shorter timers).
void tlxSetMicTalkSettings(const TLXLiveSettings& settings);

extern "C" {
#endif

// A mic talk session on the UDP port in info (0: a pool port). Fills info as the live
// session entry does: status 0, local port, type, format, rate and the port a mic terminal
// must send to. Returns the session's handle, or 0 (info untouched).
uint32_t tlx_createMicTalkSession(TLXSessionInfo* info);

// Joins the mic talk sessions `a` and `b` through a new switch (a takes way 0). 0, or -1
// for an unknown handle, a session joined with itself or one already joined.
int tlx_joinMicTalkSessions(uint32_t a, uint32_t b);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXMICTALKINTERFACE_H_
