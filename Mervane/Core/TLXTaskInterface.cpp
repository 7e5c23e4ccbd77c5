/*
 * Maps a host's flat calls onto media sessions. Creation entries pick a session kind from
 * info->taskType through kTaskTypes, build the session with one snapshot of the process-wide
 * settings, and write its status and local port into the caller's info record. The steering, query
 * and stop entries reach their session through WithSession. WithSession looks the handle up in the
 * shared handle table under the table's lock, checks the session's family with dynamic_cast, and
 * then runs a small lambda. The talk build compiles fewer entries, a different type table and a
 * shorter info record. Stop entries take the session out of the table before signalling it, so
 * later calls with that handle get kNoSession.
 */
#include "Mervane/Core/TLXTaskInterface.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Mervane/Core/TLXHandleTable.h"
#include "Mervane/Core/TLXLiveSession.h"
#include "Mervane/Core/TLXBroadcastSession.h"
#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TLXRecordLiveSession.h"
#include "Mervane/Core/TLXSubLiveSession.h"
#if !MERVANE_TALK_BUILD
#include "Mervane/Core/TLXMemoryFileSession.h"
#include "Mervane/Core/TLXNatClientSession.h"
#include "Mervane/Core/ZWMultiSourceSession.h"
#endif

namespace {

// Only this query code asks anything; tlx_querySession answers false for every other code.
constexpr int kQueryStopped = 5;
// Compared with task->sourceField: a memory session decodes MP3 on a match and IMA otherwise.
constexpr uint8_t kMp3Image = 7;
// A kFile task whose sourceField equals this becomes a capture-source file session; any other
// value plays MP3.
constexpr uint8_t kCaptureField = 3;
// A task duration equal to this means the task has no end point; PlayMode checks it.
constexpr int64_t kNoEnd = -1;
// Name given to the live session of a task whose multicast field is exactly 1.
constexpr const char* kMulticastGroup = "224.0.0.1";

// What tlx_createSession makes for each task type; types not listed make a kFile session.
enum class TaskSession { kWavFile, kUnicast, kSubLive, kRecordLive, kFile };

// One row of the type table; the first row whose type matches decides, so a type listed twice
// would keep its first kind.
struct TaskTypeRow {
  uint16_t type;
  TaskSession session;
};

#if MERVANE_TALK_BUILD
// Types 3, 4 and 24 play MP3 here.
constexpr TaskTypeRow kTaskTypes[] = {
    {7, TaskSession::kWavFile},  {8, TaskSession::kWavFile},  {18, TaskSession::kWavFile},
    {5, TaskSession::kUnicast},  {6, TaskSession::kUnicast},  {16, TaskSession::kSubLive},
    {17, TaskSession::kRecordLive},
};
// The other build's playlist-session target of tlx_controlSession.
constexpr int kPlaylistTarget = 5;
#else
// Types 3, 4 and 24 are WAV here, while the talk build leaves them to the kFile default.
constexpr TaskTypeRow kTaskTypes[] = {
    {3, TaskSession::kWavFile},  {4, TaskSession::kWavFile},    {7, TaskSession::kWavFile},
    {8, TaskSession::kWavFile},  {18, TaskSession::kWavFile},   {24, TaskSession::kWavFile},
    {5, TaskSession::kUnicast},  {6, TaskSession::kUnicast},    {16, TaskSession::kSubLive},
    {17, TaskSession::kRecordLive},
};
#endif

// Linear scan of the small table. For example, type 16 gives kSubLive, and a type absent from the
// table, such as 9, falls to kFile, which makes an MP3 or capture file session.
TaskSession SessionForType(uint16_t type) {
  for (const TaskTypeRow& row : kTaskTypes) {
    if (row.type == type) return row.session;
  }
  return TaskSession::kFile;
}

// Guards gSettings; it is held only while the whole struct is copied in or out.
std::mutex gSettingsMutex;
TLXTaskInterfaceSettings gSettings;

// Returns a copy, so a creation call works from one consistent snapshot even if
// tlxSetTaskInterfaceSettings runs at the same moment.
TLXTaskInterfaceSettings Settings() {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  return gSettings;
}

// Runs `action` on the session of `handle` when it is a `Family`, holding the table's lock
// so that the session outlives the action; kNoSession otherwise.
template <class Family, class Action>
int WithSession(uint32_t handle, Action action) {
  TLXHandleTable* table = TLXHandleTable::instance();
  OSMutexLocker lock(table->mutex());
  // An unknown, stale or foreign handle yields null, and dynamic_cast of null stays null, so these
  // cases and sessions of the wrong family all end in kNoSession.
  auto* session = static_cast<TLXSession*>(table->find(handle, TLXHandleTable::kSession));
  auto* member = dynamic_cast<Family*>(session);
  if (member == nullptr) return TLXTaskResult::kNoSession;
  // The table lock is still held while the action runs, so actions that remove the session from
  // the table do so under it.
  return action(member);
}

// Where a session's stream must be sent; 0 for sessions that take no stream.
uint16_t SourcePort(TLXSession* session) {
  // Live sessions are checked first; a session that is neither live nor, outside the talk build, a
  // NAT client reports 0.
  if (auto* live = dynamic_cast<TLXLiveSession*>(session)) return live->getSourcePort();
#if !MERVANE_TALK_BUILD
  if (auto* nat = dynamic_cast<TLXNatClientSession*>(session)) return nat->getSourcePort();
#endif
  return 0;
}

#if MERVANE_TALK_BUILD
// Address text of a named session; the record has no room for the name.
void FillName(TLXSession* session, TLXSessionInfo* info) {
  // An unnamed session leaves the address text as the caller supplied it.
  if (!session->hasName()) return;
  session->getAddressText(info->addressText, sizeof(info->addressText));
}

// Status first: a named session's address text then covers it.
void FillSessionInfo(TLXSession* session, TLXSessionInfo* info) {
  info->status = 0;
  FillName(session, info);
  info->port = session->getLocalPort();
  info->sampleRate = session->getSampleRate();
  info->format = session->getFormat();
  info->sourcePort = SourcePort(session);
}
#else
// Name and address text of a named session.
void FillName(TLXSession* session, TLXSessionInfo* info) {
  if (!session->hasName()) return;
  session->getName(info->name);
  session->getAddressText(info->addressText, sizeof(info->addressText));
}

// Unlike the talk build, status is written after the name, and byte 92 (zero92) is cleared.
void FillSessionInfo(TLXSession* session, TLXSessionInfo* info) {
  FillName(session, info);
  info->status = 0;
  info->port = session->getLocalPort();
  info->sampleRate = session->getSampleRate();
  info->format = session->getFormat();
  info->zero92 = 0;
  info->sourcePort = SourcePort(session);
}
#endif

// What every creation entry reports of a new session.
uint32_t Created(TLXSession* session, TLXSessionInfo* info) {
  // Only status and port are written; the rest of the record is left as the caller gave it.
  info->status = 0;
  info->port = session->getLocalPort();
  return session->handle();
}

// Created, and the port logged by `entry`.
uint32_t CreatedAndLogged(TLXSession* session, TLXSessionInfo* info, const char* entry) {
  const uint32_t handle = Created(session, info);
  TLX_LOG(TLXLogger::kDebug, entry, "Port:%d\r\n", static_cast<int>(info->port));
  return handle;
}

// A null list or a count of zero or less means no playlist, so every playlist-taking creation
// entry returns 0 before building anything.
bool HasPlaylist(const TLXPlaylistEntry* playlist, int count) {
  return playlist != nullptr && count > 0;
}

uint16_t EntryCount(int count) {
  // A count above kMaxEntries is cut to kMaxEntries, so any further entries are ignored; counts
  // that reach here are already positive.
  return static_cast<uint16_t>(std::min<int>(count, TLXFileSession::kMaxEntries));
}

// A task with an end point loops until then; one without plays its own play mode.
uint16_t PlayMode(const BroadcastTaskRecord* task) {
  // For example, duration kNoEnd with playMode 2 plays mode 2, while any other duration, such as
  // 600, passes mode 0.
  return task->duration == kNoEnd ? task->playMode : 0;
}

// The context of a session's bus records: the host's own task record.
void* TaskContext(const BroadcastTaskRecord* task) {
  // The const is cast away only to fit the sessions' void* context parameter.
  return const_cast<BroadcastTaskRecord*>(task);
}

// This is used for WAV, MP3 and capture sources. The limit is passed on as unsigned, and multicast
// is on only when task->multicast is exactly 1.
TLXSession* CreateFileSession(const TLXPlaylistEntry* playlist, int count,
                              const BroadcastTaskRecord* task, uint16_t sourceKind,
                              int limitSeconds, const TLXFileSessionSettings& settings) {
  // A multicast session names itself with the group, which makes the group its sink.
  return TLXFileSession::create(playlist, EntryCount(count), 0, true,
                                TaskContext(task), PlayMode(task),
                                sourceKind, static_cast<uint32_t>(limitSeconds),
                                task->multicast == 1, settings);
}

// A WAV task of the talk build loops its playlist with no limit and never multicasts.
[[maybe_unused]] TLXSession* CreateTalkWavSession(const TLXPlaylistEntry* playlist, int count,
                                                  const BroadcastTaskRecord* task,
                                                  const TLXFileSessionSettings& settings) {
  // Play mode 0 and kNoLimit are passed whatever the task's duration, play mode or the caller's
  // limitSeconds.
  return TLXFileSession::create(playlist, EntryCount(count), 0, true, TaskContext(task), 0,
                                TLXFileSession::kWavSource, TLXFileSession::kNoLimit, false,
                                settings);
}

// The unicast id is the first id of the task's list, or the talk build's argument.
TLXSession* CreateUnicastSession(const TLXPlaylistEntry* playlist, int count,
                                 const BroadcastTaskRecord* task, int unicastId,
                                 const TLXFileSessionSettings& settings) {
  TLXUnicastInfo unicast;
  // The branch is chosen at compile time, so unicastId is ignored outside the talk build.
  if constexpr (MERVANE_TALK_BUILD != 0) {
    unicast.id = static_cast<uint32_t>(unicastId);
  } else {
    // A task with no terminal list, or an empty one, gets unicast id 0.
    unicast.id = task->terminals != nullptr && task->terminalCount > 0 ? task->terminals[0] : 0;
  }
  unicast.type = task->type;
  return TLXUnicastSession::create(playlist, EntryCount(count), 0, true,
                                   TaskContext(task), unicast, settings);
}

TLXSession* CreateSubLiveSession(const TLXPlaylistEntry* playlist,
                                 const BroadcastTaskRecord* task,
                                 const TLXLiveSettings& settings) {
  // Only the first entry's path is used; the caller has already checked that it ends within its
  // entry.
  TLXSubLiveSession* session = TLXSubLiveSession::create(playlist[0].path, 0, settings);
  if (session == nullptr) return nullptr;
  session->setContext(TaskContext(task));
  // Format and rate come from the task's sub-live fields, not from the playlist.
  session->setAudioFormat(task->subLiveFormat);
  session->setSampleRate(task->subLiveSampleRate);
  return session;
}

TLXSession* CreateRecordLiveSession(const TLXPlaylistEntry* playlist,
                                    const BroadcastTaskRecord* task,
                                    const TLXLiveSettings& settings) {
  // Unlike sub-live, no format or rate is set here.
  TLXRecordLiveSession* session = TLXRecordLiveSession::create(playlist[0].path, settings);
  if (session != nullptr) session->setContext(TaskContext(task));
  return session;
}

// A playlist path that is not terminated within its entry is no path.
bool FirstPathTerminated(const TLXPlaylistEntry* playlist) {
  // memchr looks only inside the fixed kPathSize bytes, so an unterminated path is rejected
  // without reading past the entry.
  return std::memchr(playlist[0].path, '\0', TLXPlaylistEntry::kPathSize) != nullptr;
}

}  // namespace

// Takes effect from the next creation call, since each call copies the settings once at its start.
void tlxSetTaskInterfaceSettings(const TLXTaskInterfaceSettings& settings) {
  std::lock_guard<std::mutex> lock(gSettingsMutex);
  gSettings = settings;
}

uint32_t tlx_createSession(const TLXPlaylistEntry* playlist, int count,
                           const BroadcastTaskRecord* task, TLXSessionInfo* info, int unicastId,
                           int limitSeconds) {
  // On any of these failures, and on any later failure to build, info is not written.
  if (task == nullptr || info == nullptr || !HasPlaylist(playlist, count)) return 0;
  const TLXTaskInterfaceSettings settings = Settings();
  TLXSession* session = nullptr;
  // The kind comes from info->taskType, which the caller sets before the call; the task's own type
  // field is read only by unicast sessions.
  switch (SessionForType(info->taskType)) {
    case TaskSession::kWavFile:
#if MERVANE_TALK_BUILD
      session = CreateTalkWavSession(playlist, count, task, settings.file);
#else
      // Outside the talk build, WAV tasks honour the task's play mode, its multicast flag and
      // limitSeconds.
      session = CreateFileSession(playlist, count, task, TLXFileSession::kWavSource, limitSeconds,
                                  settings.file);
#endif
      break;
    case TaskSession::kUnicast:
      session = CreateUnicastSession(playlist, count, task, unicastId, settings.file);
      break;
    case TaskSession::kSubLive:
      // A path with no terminator within its entry leaves session null, so the call returns 0.
      if (FirstPathTerminated(playlist)) {
        session = CreateSubLiveSession(playlist, task, settings.live);
      }
      break;
    case TaskSession::kRecordLive:
      if (FirstPathTerminated(playlist)) {
        session = CreateRecordLiveSession(playlist, task, settings.live);
      }
      break;
    case TaskSession::kFile: {
      const uint16_t kind = task->sourceField == kCaptureField ? TLXFileSession::kCaptureSource
                                                               : TLXFileSession::kMp3Source;
      session = CreateFileSession(playlist, count, task, kind, limitSeconds, settings.file);
      break;
    }
  }
  // Status, port and the debug log line are written only when a session was built.
  return session != nullptr ? CreatedAndLogged(session, info, "tlx_createSession") : 0;
}

uint32_t tlx_createUnicastSession(const TLXPlaylistEntry* playlist, int count,
                                  TLXSessionInfo* info, void* context,
                                  const TLXUnicastInfo* unicast) {
  // The caller's context and unicast info are used directly; no task record is involved.
  if (info == nullptr || unicast == nullptr || !HasPlaylist(playlist, count)) return 0;
  TLXUnicastSession* session = TLXUnicastSession::create(playlist, EntryCount(count), 0, true,
                                                         context, *unicast, Settings().file);
  return session != nullptr ? CreatedAndLogged(session, info, "tlx_createUnicastSession") : 0;
}

uint32_t tlx_createLiveSession(const TLXLiveFormat* format, TLXSessionInfo* info,
                               const BroadcastTaskRecord* task) {
  if (format == nullptr || info == nullptr) return 0;
  // info->port is read here as the wanted port and is later overwritten with the actual local port
  // by FillSessionInfo.
  TLXLiveSession* session = TLXLiveSession::create(info->port, Settings().live);
  if (session == nullptr) return 0;
  // task may be null; the context is then null and the session is never named for multicast.
  session->setContext(TaskContext(task));
  if (task != nullptr && task->multicast == 1) session->setName(kMulticastGroup);
  session->setAudioFormat(format->format);
  session->setSampleRate(format->sampleRate);
  FillSessionInfo(session, info);
  return session->handle();
}

#if !MERVANE_TALK_BUILD
uint32_t tlx_createLocalMicSession(TLXSessionInfo* info) {
  if (info == nullptr) return 0;
  TLXLocalMicSession* session = TLXLocalMicSession::createLocalMicSession(0, Settings().localMic);
  return session != nullptr ? Created(session, info) : 0;
}

uint32_t tlx_createNatClientSession(TLXSessionInfo* info) {
  if (info == nullptr) return 0;
  TLXNatClientSession* session = TLXNatClientSession::create(0, Settings().live);
  return session != nullptr ? Created(session, info) : 0;
}

uint32_t tlx_createMultiSourceSession(const char* path, TLXSessionInfo* info) {
  if (path == nullptr || info == nullptr) return 0;
  ZWMultiSourceSession* session = ZWMultiSourceSession::create(path, Settings().live);
  if (session == nullptr) return 0;
  const uint32_t handle = Created(session, info);
  // Beyond what Created writes, byte 92 is cleared and the port of the live input is reported.
  info->zero92 = 0;
  info->sourcePort = session->getSourcePort();
  // The Idle event is sent only once the handle and info are ready.
  session->Signal(TaskEvent::Idle);
  return handle;
}

uint32_t tlx_createMemoryFileSession(const BroadcastTaskRecord* task, TLXSessionInfo* info) {
  if (task == nullptr || info == nullptr) return 0;
  // A sourceField equal to kMp3Image selects MP3; any other value selects IMA.
  const uint16_t format =
      task->sourceField == kMp3Image ? TLXFileSession::kFormatMp3 : TLXFileSession::kFormatIma;
  auto* session = new TLXMemoryFileSession(TaskContext(task),
                                           task->audioImage, task->audioImageSize, format, 0,
                                           false, Settings().file);
  // The rate is known only once the start has parsed the image.
  const uint16_t rateBeforeStart = session->getSampleRate();
  // A session that fails to start is deleted here; no handle is returned and info is not written.
  if (!session->start()) {
    delete session;
    return 0;
  }
  info->format = format;
  info->sampleRate = rateBeforeStart;
  return Created(session, info);
}

int tlx_controlSession(uint32_t session, const TLXSessionCommand* command, int /*unused*/) {
  // The null command is checked inside the action, so an unknown handle returns kNoSession (-5)
  // even when command is null.
  return WithSession<TLXFileSession>(session, [command](TLXFileSession* s) {
    if (command == nullptr) return TLXTaskResult::kFailed;
    return s->control(*command) ? TLXTaskResult::kOK : TLXTaskResult::kFailed;
  });
}
#endif  // !MERVANE_TALK_BUILD

#if MERVANE_TALK_BUILD
int tlx_controlSession(uint32_t session, const TLXSessionCommand* command, int target) {
  // Here the command is checked before the lookup, so a null command fails with -1 whatever the
  // handle.
  if (command == nullptr) return TLXTaskResult::kFailed;
  int result;
  // kPlaylistTarget selects the broadcast session family; any other value selects the file session
  // family.
  if (target == kPlaylistTarget) {
    result = WithSession<TLXBroadcastSession>(session, [command](TLXBroadcastSession* s) {
      // Only the kDone result counts as success.
      return s->control(*command) == TLXBroadcastSession::kDone ? TLXTaskResult::kOK
                                                                 : TLXTaskResult::kFailed;
    });
  } else {
    result = WithSession<TLXFileSession>(session, [command](TLXFileSession* s) {
      return s->control(*command) ? TLXTaskResult::kOK : TLXTaskResult::kFailed;
    });
  }
  // No session (or none of that kind) is reported as a failure here.
  return result == TLXTaskResult::kNoSession ? TLXTaskResult::kFailed : result;
}
#else
bool tlx_querySession(uint32_t session, int code) {
  // An unknown handle gives kNoSession (-5) from WithSession, which is not 1, so it reads as
  // false. For example, code 5 on a stopped session yields 1 and so true.
  return WithSession<TLXSession>(session, [code](TLXSession* s) {
           return code == kQueryStopped && s->isStopped() ? 1 : 0;
         }) == 1;
}

#endif  // MERVANE_TALK_BUILD

int tlx_getFileSessionInfo(int /*unused*/, uint32_t session, TLXSessionInfo* info) {
  // Any session family is accepted. info is checked inside the action, so an unknown handle gives
  // -5 even when info is null.
  return WithSession<TLXSession>(session, [info](TLXSession* s) {
    if (info == nullptr) return TLXTaskResult::kFailed;
    info->status = 0;
    FillName(s, info);
    info->port = s->getLocalPort();
    // Unlike FillSessionInfo, this leaves the source port and byte 92 untouched.
    info->format = s->getFormat();
    info->sampleRate = s->getSampleRate();
    return TLXTaskResult::kOK;
  });
}

#if !MERVANE_TALK_BUILD
int tlx_getSessionInfo(uint32_t session, TLXSessionInfo* info) {
  // Differs from tlx_getFileSessionInfo only by FillSessionInfo's cleared byte 92 and its source
  // port.
  return WithSession<TLXSession>(session, [info](TLXSession* s) {
    if (info == nullptr) return TLXTaskResult::kFailed;
    FillSessionInfo(s, info);
    return TLXTaskResult::kOK;
  });
}

int tlx_setNatServer(uint32_t session, const char* address, uint16_t port) {
  return WithSession<TLXNatClientSession>(session, [address, port](TLXNatClientSession* s) {
    return s->setServer(address, port) ? TLXTaskResult::kOK : TLXTaskResult::kFailed;
  });
}

int tlx_addTerminal(uint32_t session, const char* address, uint16_t port) {
  // The session's addSink result is returned unchanged.
  return WithSession<TLXSession>(
      session, [address, port](TLXSession* s) { return s->addSink(address, port); });
}

int tlx_switchToLive(uint32_t session) {
  return WithSession<ZWMultiSourceSession>(session, [](ZWMultiSourceSession* s) {
    s->switchToLive();
    return TLXTaskResult::kOK;
  });
}

int tlx_switchToFile(uint32_t session) {
  return WithSession<ZWMultiSourceSession>(session, [](ZWMultiSourceSession* s) {
    s->switchToFile();
    return TLXTaskResult::kOK;
  });
}

int tlx_stopLiveSession(uint32_t session) {
  return WithSession<TLXSession>(session, [](TLXSession* s) {
    // A non-live session is stopped exactly as by tlx_stopSession; for a live one the context is
    // cleared before the kill.
    if (auto* live = dynamic_cast<TLXLiveSession*>(s)) live->setContext(nullptr);
    // Removal happens while the table lock is held, so no other entry can find the handle between
    // the removal and the kill.
    TLXHandleTable::instance()->remove(s->handle(), s);
    s->Signal(TaskEvent::Kill);
    return TLXTaskResult::kOK;
  });
}
#endif  // !MERVANE_TALK_BUILD

int tlx_removeTerminal(int /*unused*/, uint32_t session, uint32_t terminalId) {
  // The session's removeTerminal result is returned unchanged.
  return WithSession<TLXSession>(
      session, [terminalId](TLXSession* s) { return s->removeTerminal(terminalId); });
}

int tlx_stopSession(uint32_t session) {
  return WithSession<TLXSession>(session, [](TLXSession* s) {
    // Out of the table first: from now on no entry reaches the ending session.
    TLXHandleTable::instance()->remove(s->handle(), s);
    // The kill is only signalled; the session ends later on its own task.
    s->Signal(TaskEvent::Kill);
    return TLXTaskResult::kOK;
  });
}
