// The bus records (kind 11) that a broadcast client's session builds itself: its LOGIN with
// user and password, and its BROADCAST request. The others come from QXMsgNotify with the
// session's handle as their source. The talk build has no broadcast interface.
#ifndef MERVANE_CORE_BROADCASTINTERFACEEVENTS_H_
#define MERVANE_CORE_BROADCASTINTERFACEEVENTS_H_

#if !MERVANE_TALK_BUILD

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/QXClientLoginEvent.h"
#include "Mervane/Core/QXMsgNotify.h"

// Event 1: a LOGIN. Its password is wiped when the bus frees it.
struct BroadcastClientLoginEvent final : QXClientLoginEvent {};

// Event 24: a BROADCAST, in a record from QXMsgNotify::allocDataRecord: source = the
// session's handle, cseq of at most 6 characters, bodyLength, data = the Data text,
// body = the body; id stays 0.
using BroadcastClientBroadcastEvent = QXDataRecord;
constexpr size_t kBroadcastCSeqSize = 7;  // at most 6 characters and a zero

#endif  // !MERVANE_TALK_BUILD

#endif  // MERVANE_CORE_BROADCASTINTERFACEEVENTS_H_
