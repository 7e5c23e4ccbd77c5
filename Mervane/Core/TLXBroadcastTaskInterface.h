// The flat entries with which a host creates and drives its scheduled broadcast tasks (talk
// build). Each entry finds the task by the address of its record in the broadcast-task
// table and holds the table entry only while it hands over a record or a signal; none of
// them waits for the task. Task records reach the bus under the record's message kind;
// records the task is done with come back as {8, 28}.
//
// Results: 0 success; -1 a null record; -5 no task has the record; -6 (create) a task has
// it already. Every entry may be called from any thread.
#ifndef MERVANE_CORE_TLXBROADCASTTASKINTERFACE_H_
#define MERVANE_CORE_TLXBROADCASTTASKINTERFACE_H_

#include <stdint.h>

#include "Mervane/Core/BroadcastTaskRecord.h"

#ifdef __cplusplus
extern "C" {
#endif

// Creates a task for `record` (owned by the host until handed back) and has it plan its
// first run.
int tlx_createBroadcastTask(BroadcastTaskRecord* record);
// Hands `next` to the task of `record` as its new record (applied on the task's thread).
int tlx_applyBroadcastTaskRecord(BroadcastTaskRecord* record, BroadcastTaskRecord* next);
// Hands the terminal set of `next` to the task of `record`; `next` itself comes back.
int tlx_applyBroadcastTaskTerminals(BroadcastTaskRecord* record, BroadcastTaskRecord* next);
// Returns 1 while the task of `record` runs, else 0 (also when no task has it).
int tlx_isBroadcastTaskRunning(BroadcastTaskRecord* record);
// Signals the task of `record`: Kill ends it, Start starts a run, Timeout plans it again,
// finish stops its run and reports it finished; the last one signals any event bits.
int tlx_killBroadcastTask(BroadcastTaskRecord* record);
int tlx_startBroadcastTask(BroadcastTaskRecord* record);
int tlx_scheduleBroadcastTask(BroadcastTaskRecord* record);
int tlx_finishBroadcastTask(BroadcastTaskRecord* record);
int tlx_signalBroadcastTask(BroadcastTaskRecord* record, uint32_t events);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MERVANE_CORE_TLXBROADCASTTASKINTERFACE_H_
