/*
 * Implements the flat by-id control entries on top of ctrlWithSession. Each entry resolves a
 * terminal id in the table and holds the reference across exactly one call on the
 * QXTermCtrlSession. It then releases the reference and returns the call's result, or
 * kCtrlNoSession (-5) when no session is registered under the id. The entries differ only in which
 * session operation the lambda calls and which arguments it captures by reference. Those captures
 * are safe to take by reference because the lambda runs before ctrlWithSession returns.
 */
#include "Mervane/Core/QXCtrlById.h"

using Session = QXTermCtrlSession;

int ctrlKillById(OSRefRegistry* table, uint32_t id) {
  // Kill is only signalled here; the session's own task acts on it later. The entry therefore
  // returns 0 as soon as the signal is given, while the held reference still keeps the session
  // alive.
  return ctrlWithSession(table, id, [](Session& s) {
    s.Signal(TaskEvent::Kill);
    return 0;
  });
}

int ctrlGetAddressById(OSRefRegistry* table, uint32_t id, uint32_t* address) {
  // This check comes before the lookup, so a null out-pointer yields -1 even when the id is
  // unknown.
  if (address == nullptr) return kCtrlBadArgument;
  // The out-value is written only when a session is found; on -5, *address keeps whatever the
  // caller had in it.
  return ctrlWithSession(table, id, [&](Session& s) {
    *address = s.getRemoteAddr();
    return 0;
  });
}

int ctrlGetPortById(OSRefRegistry* table, uint32_t id, uint16_t* port) {
  // This check comes before the lookup, so a null port pointer gives -1 for any id. On -5, *port
  // is left unchanged.
  if (port == nullptr) return kCtrlBadArgument;
  return ctrlWithSession(table, id, [&](Session& s) {
    *port = s.getRemotePort();
    return 0;
  });
}

int ctrlReplyOkById(OSRefRegistry* table, uint32_t id, const char* cseq) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.replyOk(cseq); });
}

int ctrlReplyErrorById(OSRefRegistry* table, uint32_t id, const char* cseq) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.replyError(cseq); });
}

int ctrlSendRequestById(OSRefRegistry* table, uint32_t id, const char* method,
                        const char* rawText) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.sendRequest(method, rawText); });
}

int ctrlSetRawById(OSRefRegistry* table, uint32_t id, const char* rawText) {
  // SET goes out as a plain request with the method fixed, so it has the same checks and results
  // as ctrlSendRequestById. For example, ctrlSetRawById(t, 7, "X") behaves exactly like
  // ctrlSendRequestById(t, 7, "SET", "X").
  return ctrlSendRequestById(table, id, "SET", rawText);
}

int ctrlStartBroadcastById(OSRefRegistry* table, uint32_t id, const TermBroadcastInfo* info) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.startBroadcast(info); });
}

int ctrlStopBroadcastById(OSRefRegistry* table, uint32_t id) {
  return ctrlWithSession(table, id, [](Session& s) { return s.stopBroadcast(); });
}

int ctrlStartCaptureById(OSRefRegistry* table, uint32_t id, const TermCaptureInfo* info) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.startCapture(info); });
}

// Stopping a capture takes the same info type as starting one, and it is handed to the session as
// given.
int ctrlStopCaptureById(OSRefRegistry* table, uint32_t id, const TermCaptureInfo* info) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.stopCapture(info); });
}

int ctrlStartPlayById(OSRefRegistry* table, uint32_t id, const TermBroadcastInfo* info) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.startPlay(info); });
}

int ctrlStopPlayById(OSRefRegistry* table, uint32_t id) {
  return ctrlWithSession(table, id, [](Session& s) { return s.stopPlay(); });
}

int ctrlReplyMissionById(OSRefRegistry* table, uint32_t id, const char* cseq,
                         const char* mission) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.replyMission(cseq, mission); });
}

int ctrlReplyMissionOptionById(OSRefRegistry* table, uint32_t id, const char* cseq,
                               const char* mission, const char* option) {
  return ctrlWithSession(table, id,
                         [&](Session& s) { return s.replyMissionOption(cseq, mission, option); });
}

int ctrlReplyBodyById(OSRefRegistry* table, uint32_t id, const char* cseq, const char* body) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.replyBody(cseq, body); });
}

int ctrlSetBodyById(OSRefRegistry* table, uint32_t id, const char* body) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.setBody(body); });
}

int ctrlReplyDataOptionById(OSRefRegistry* table, uint32_t id, const char* cseq,
                            const char* data, const char* option) {
  return ctrlWithSession(table, id,
                         [&](Session& s) { return s.replyDataOption(cseq, data, option); });
}

int ctrlReplyDataRawById(OSRefRegistry* table, uint32_t id, const char* cseq, const char* data,
                         const char* rawText) {
  return ctrlWithSession(table, id,
                         [&](Session& s) { return s.replyDataRaw(cseq, data, rawText); });
}

int ctrlGetById(OSRefRegistry* table, uint32_t id, const char* option) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.sendGet(option); });
}

int ctrlSetDataOptionById(OSRefRegistry* table, uint32_t id, const char* data,
                          const char* option) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.setDataOption(data, option); });
}

int ctrlSetDataRawById(OSRefRegistry* table, uint32_t id, const char* data,
                       const char* rawText) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.setDataRaw(data, rawText); });
}

// The volume, power and lock values are passed through unchanged; any range rule belongs to the
// session's setters.
int ctrlSetVolumeById(OSRefRegistry* table, uint32_t id, uint8_t volume) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.setVolume(volume); });
}

int ctrlSetPowerById(OSRefRegistry* table, uint32_t id, uint16_t power) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.setPower(power); });
}

int ctrlSetVolumeLockById(OSRefRegistry* table, uint32_t id, uint8_t volume, uint8_t lock) {
  return ctrlWithSession(table, id, [&](Session& s) { return s.setVolumeLock(volume, lock); });
}
