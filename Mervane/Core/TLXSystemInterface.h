// The flat entries with which a host starts and stops the broadcast core: the network and
// task runtime, the core's process-wide services (message bus, logger, bus-record builder,
// terminal-to-session map), message-handler registration, the media port range, a log
// record on the bus, the terminal-type names, the local manager heartbeat and the crash
// dump. Entries return 0 on success, -1 for a failure or bad argument, -4 for a port range
// out of bounds and -5 for an unknown handle.
//
// tlx_initSystem, tlx_exitSystem, the runtime entries, tlx_setPortRange, tlx_setCrashDump
// and tlxSetSystemSources run on the host's start-up or shutdown thread; the others may be
// called on any thread.
//
// The entries compile as C too; the log record's layout and the start-up seams are C++ only.
#ifndef MERVANE_CORE_TLXSYSTEMINTERFACE_H_
#define MERVANE_CORE_TLXSYSTEMINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/TLXCrashDump.h"
#include "Mervane/Core/TLXEventRecord.h"

#ifdef __cplusplus
#include "runtime/SocketUtils.h"

class Task;

// The log record of kind 3 that tlx_postLogRecord posts (424 bytes). Each text holds at
// most its size minus one characters and a zero.
struct TLXLogRecord : TLXEventRecord {
  static constexpr uint16_t kKind = 3;
  char taskName[64];
  char action[64];
  char result[32];  // GBK "成功", or "失败" for a failure
  char detail[256];
  uint32_t reserved;  // zero
};

// What start-up reads from the machine; tests inject their own.
struct TLXSystemSources {
  uint32_t (*processorCount)();
  SocketUtils::AddressSource addresses;
};
// Replaces the sources that the next tlx_initSystem or startNetworkRuntime reads.
void tlxSetSystemSources(const TLXSystemSources& sources);

// Returns the number of task threads for `processors`: max(2 x processors + 2, 8); in the
// talk build 2 x processors + 2.
uint32_t tlxTaskThreadCount(uint32_t processors);

extern "C" {
#else
// A runtime task, for C hosts an opaque type.
typedef struct Task Task;
#endif

// Starts the runtime and the core's services, printing the local addresses. Returns 0, or
// -1 when the runtime cannot start (a thread limit, or a start before in this process);
// what a failed start began is stopped. Ends the process with code 1 when the machine has
// no IPv4 address. The talk build creates the bus-record builder, the broadcast task
// levels and the task scheduler; the other build the bus, the logger's console output, the
// builder and the terminal-to-session map.
int tlx_initSystem(void);
// Stops the task threads, then destroys the bus-record builder, the terminal-to-session
// map and the port pool. The bus and the logger stay. Returns 0. The talk build first ends
// every scheduled broadcast task and the scheduler, and destroys the task levels in place
// of the map.
int tlx_exitSystem(void);

// Starts the task runtime with `threadCount` task threads. Returns 0, or 1 when one of its
// threads cannot start (the threads started are stopped again) or when a start came
// before in this process (that one stays as it is). Ends the process with code 1 when the
// address table is empty or has no entry `addressIndex`.
int startNetworkRuntime(uint32_t threadCount, uint32_t addressIndex);
// Stops and deletes every task thread; no task is queued afterwards. Returns 0.
int stopNetworkRuntime(void);
// Waits until the bus has delivered every record posted before the call and the event
// thread has finished the dispatch it was in, at most `timeoutMs`. For a host's shutdown,
// after stopNetworkRuntime and before it frees what handlers use. Returns 0, or -1 when
// the time ran out.
int tlx_waitForCoreThreads(uint32_t timeoutMs);

// Creates the media port pool of ports base .. base + count - 1 once. Returns 0 (also when
// a pool exists, which stays unchanged), or -4 when base < 1024 or base + count >= 65535.
int tlx_setPortRange(uint16_t base, uint16_t count);

// Subscribes `handler` to bus records of `kind`. Returns 0 and a handle in *outHandle, or -1
// when outHandle or handler is null, kind >= 16 or there is no bus.
int tlx_registerMsgHandler(uint16_t kind, TLXMsgHandler handler, void* context,
                           uint32_t* outHandle);
// Removes the subscription of *handle and clears it. Returns 0, or -1 when handle is null
// or holds no subscription.
int tlx_unregisterMsgHandler(uint32_t* handle);

// Posts a TLXLogRecord naming `source`, with the action and detail texts (null: empty) and
// the result word for `failed`. Returns 0, or -1 when source is null.
int tlx_postLogRecord(Task* source, const char* detail, const char* action, uint32_t failed);

// Returns the short name of terminal-type code 0-17, else null.
const char* tlx_getTermTypeName(int32_t code);

// Starts the heartbeat to 127.0.0.1:`managerPort` watching `triggerPath`. Returns its
// handle, or 0 when the path is null or longer than 255 characters or no socket opens.
uint32_t tlx_startMervaneHeartbeat(uint16_t managerPort, const char* triggerPath);
// Asks the heartbeat of `handle` to end. Returns 0, or -5 for an unknown or stopped handle.
int tlx_stopMervaneHeartbeat(uint32_t handle);

// Sets the crash-dump name ("DumpFile_<name>.dmp") and installs the crash-dump handler.
// Returns the handler that was installed before (see installCrashDump).
TLXCrashFilter tlx_setCrashDump(const char* name);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXSYSTEMINTERFACE_H_
