/*
 * Forwards the terminal-control entries to the terminal-control listener's family. Start and stop
 * act on the family itself. Most per-terminal entries pass the family's session table and the
 * terminal id to a ctrl*ById helper, which looks up the session under that id and sends the
 * command. The BCast, Force, MainPower and Relay setters instead run one QXTermCtrlSession setter
 * through ctrlWithSession. Every entry returns the family's or the helper's result unchanged.
 */
#include "Mervane/Core/TLXCtrlInterface.h"

#include "Mervane/Core/QXCtrlById.h"
#include "Mervane/Core/QXCtrlFamily.h"
#include "Mervane/Core/QXTermCtrlListenerSocket.h"

namespace {

QXCtrlFamily& termCtrl() { return QXTermCtrlListenerSocket::family(); }
// The table is fetched from the family on every entry, so no pointer to it is kept here between a
// stop and a later start.
OSRefRegistry* termCtrlTable() { return termCtrl().table(); }

}  // namespace

extern "C" {

int tlx_startTermCtrlService(uint16_t port) { return termCtrl().start(port); }

int tlx_stopTermCtrlService(void) { return termCtrl().stop(); }

// The id is not checked here: the helper looks it up in the table and returns its own no-session
// result when no terminal has that id.
int tlx_termCtrlReplyOk(uint32_t id, const char* cseq) {
  return ctrlReplyOkById(termCtrlTable(), id, cseq);
}

int tlx_termCtrlReplyError(uint32_t id, const char* cseq) {
  return ctrlReplyErrorById(termCtrlTable(), id, cseq);
}

int tlx_termCtrlReplyMission(uint32_t id, const char* cseq, const char* mission) {
  return ctrlReplyMissionById(termCtrlTable(), id, cseq, mission);
}

int tlx_termCtrlReplyMissionOption(uint32_t id, const char* cseq, const char* mission,
                                   const char* option) {
  return ctrlReplyMissionOptionById(termCtrlTable(), id, cseq, mission, option);
}

int tlx_termCtrlKill(uint32_t id) { return ctrlKillById(termCtrlTable(), id); }

int tlx_termCtrlSetVolume(uint32_t id, uint8_t volume) {
  return ctrlSetVolumeById(termCtrlTable(), id, volume);
}

int tlx_termCtrlSetPower(uint32_t id, uint16_t power) {
  return ctrlSetPowerById(termCtrlTable(), id, power);
}

int tlx_termCtrlSetVolumeLock(uint32_t id, uint8_t volume, uint8_t lock) {
  return ctrlSetVolumeLockById(termCtrlTable(), id, volume, lock);
}

// `info` is forwarded as it is; the same TermBroadcastInfo type describes both a broadcast and a
// play.
int tlx_termCtrlStartBroadcast(uint32_t id, const TermBroadcastInfo* info) {
  return ctrlStartBroadcastById(termCtrlTable(), id, info);
}

int tlx_termCtrlStopBroadcast(uint32_t id) { return ctrlStopBroadcastById(termCtrlTable(), id); }

int tlx_termCtrlStartPlay(uint32_t id, const TermBroadcastInfo* info) {
  return ctrlStartPlayById(termCtrlTable(), id, info);
}

int tlx_termCtrlStopPlay(uint32_t id) { return ctrlStopPlayById(termCtrlTable(), id); }

// The output pointer goes to the helper unchecked, so any handling of a null `address` happens
// there; the port getter below works the same way.
int tlx_termCtrlGetAddress(uint32_t id, uint32_t* address) {
  return ctrlGetAddressById(termCtrlTable(), id, address);
}

int tlx_termCtrlGetPort(uint32_t id, uint16_t* port) {
  return ctrlGetPortById(termCtrlTable(), id, port);
}

int tlx_termCtrlReplyDataOption(uint32_t id, const char* cseq, const char* data,
                                const char* option) {
  return ctrlReplyDataOptionById(termCtrlTable(), id, cseq, data, option);
}

int tlx_termCtrlReplyDataRaw(uint32_t id, const char* cseq, const char* data,
                             const char* text) {
  return ctrlReplyDataRawById(termCtrlTable(), id, cseq, data, text);
}

// `option` is forwarded unchecked, so a null option reaches the helper as null.
int tlx_termCtrlGet(uint32_t id, const char* option) {
  return ctrlGetById(termCtrlTable(), id, option);
}

int tlx_termCtrlSetDataRaw(uint32_t id, const char* data, const char* text) {
  return ctrlSetDataRawById(termCtrlTable(), id, data, text);
}

int tlx_termCtrlSetDataOption(uint32_t id, const char* data, const char* option) {
  return ctrlSetDataOptionById(termCtrlTable(), id, data, option);
}

int tlx_termCtrlSetBCast(uint32_t id, uint16_t value) {
  // The lambda runs inside ctrlWithSession, before the entry returns, so capturing `value` by
  // reference reads the caller's argument; the lookup failure comes back as ctrlWithSession's
  // result.
  return ctrlWithSession(termCtrlTable(), id,
                         [&](QXTermCtrlSession& s) { return s.setBCast(value); });
}

int tlx_termCtrlSetForce(uint32_t id, uint8_t value) {
  return ctrlWithSession(termCtrlTable(), id,
                         [&](QXTermCtrlSession& s) { return s.setForce(value); });
}

#if !MERVANE_TALK_BUILD
// These two setters exist only outside the talk build, as in the header, so a talk-build host has
// no such entries to call.
int tlx_termCtrlSetMainPower(uint32_t id, uint8_t value) {
  return ctrlWithSession(termCtrlTable(), id,
                         [&](QXTermCtrlSession& s) { return s.setMainPower(value); });
}

int tlx_termCtrlSetRelay(uint32_t id, uint8_t value) {
  return ctrlWithSession(termCtrlTable(), id,
                         [&](QXTermCtrlSession& s) { return s.setRelay(value); });
}
#endif

int tlx_termCtrlSetRaw(uint32_t id, const char* text) {
  return ctrlSetRawById(termCtrlTable(), id, text);
}

}  // extern "C"
