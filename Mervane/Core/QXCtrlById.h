// The per-id operations that every terminal-control family's flat entries share: resolve
// the terminal id in the family's table, call one session operation while the reference is
// held (so the session cannot be deleted under the call), release it, and pass the result on.
//
// Results: the operation's (0, or -1 for a null argument or a header value holding CR or LF);
// -5 when no session is registered under the id. Callable from any thread.
#ifndef MERVANE_CORE_QXCTRLBYID_H_
#define MERVANE_CORE_QXCTRLBYID_H_

#include <cstdint>

#include "Mervane/Core/QXTermCtrlSession.h"
#include "Mervane/Core/TermBroadcastInfo.h"
#include "Mervane/Core/TermCaptureInfo.h"
#include "runtime/OSRef.h"

constexpr int kCtrlNoSession = -5;
constexpr int kCtrlBadArgument = -1;

// Calls `call` with the session registered under `id` in `table`, holding a reference.
template <class Session = QXTermCtrlSession, class Call>
int ctrlWithSession(OSRefRegistry* table, uint32_t id, Call&& call) {
  StrPtrLen key(reinterpret_cast<char*>(&id), sizeof id);
  OSRef* ref = table->Resolve(&key);
  if (ref == nullptr) return kCtrlNoSession;
  const int result = call(*static_cast<Session*>(ref->GetObject()));
  table->Release(ref);
  return result;
}

int ctrlKillById(OSRefRegistry* table, uint32_t id);
// Stores the peer's IPv4 address (port) in host byte order.
int ctrlGetAddressById(OSRefRegistry* table, uint32_t id, uint32_t* address);
int ctrlGetPortById(OSRefRegistry* table, uint32_t id, uint16_t* port);
int ctrlReplyOkById(OSRefRegistry* table, uint32_t id, const char* cseq);
int ctrlReplyErrorById(OSRefRegistry* table, uint32_t id, const char* cseq);
int ctrlSendRequestById(OSRefRegistry* table, uint32_t id, const char* method,
                        const char* rawText);
int ctrlSetRawById(OSRefRegistry* table, uint32_t id, const char* rawText);
int ctrlStartBroadcastById(OSRefRegistry* table, uint32_t id, const TermBroadcastInfo* info);
int ctrlStopBroadcastById(OSRefRegistry* table, uint32_t id);
int ctrlStartCaptureById(OSRefRegistry* table, uint32_t id, const TermCaptureInfo* info);
int ctrlStopCaptureById(OSRefRegistry* table, uint32_t id, const TermCaptureInfo* info);
int ctrlStartPlayById(OSRefRegistry* table, uint32_t id, const TermBroadcastInfo* info);
int ctrlStopPlayById(OSRefRegistry* table, uint32_t id);
int ctrlReplyMissionById(OSRefRegistry* table, uint32_t id, const char* cseq,
                         const char* mission);
int ctrlReplyMissionOptionById(OSRefRegistry* table, uint32_t id, const char* cseq,
                               const char* mission, const char* option);
int ctrlReplyBodyById(OSRefRegistry* table, uint32_t id, const char* cseq, const char* body);
int ctrlSetBodyById(OSRefRegistry* table, uint32_t id, const char* body);
int ctrlReplyDataOptionById(OSRefRegistry* table, uint32_t id, const char* cseq,
                            const char* data, const char* option);
int ctrlReplyDataRawById(OSRefRegistry* table, uint32_t id, const char* cseq, const char* data,
                         const char* rawText);
// A null option sends GET with only its CSeq.
int ctrlGetById(OSRefRegistry* table, uint32_t id, const char* option);
int ctrlSetDataOptionById(OSRefRegistry* table, uint32_t id, const char* data,
                          const char* option);
int ctrlSetDataRawById(OSRefRegistry* table, uint32_t id, const char* data,
                       const char* rawText);
int ctrlSetVolumeById(OSRefRegistry* table, uint32_t id, uint8_t volume);
int ctrlSetPowerById(OSRefRegistry* table, uint32_t id, uint16_t power);
int ctrlSetVolumeLockById(OSRefRegistry* table, uint32_t id, uint8_t volume, uint8_t lock);

#endif  // MERVANE_CORE_QXCTRLBYID_H_
