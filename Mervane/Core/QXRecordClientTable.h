// The record-client table: the logged-in recording clients by login id (the 4 bytes of the
// id in memory order). Each entry is an OSRef of its own, made by addRecordClient and freed
// by removeRecordClient; its key points at the session's own copy of the id.
//
// Created on first use and never destroyed. Every operation may be called on any thread;
// the table locks itself.
#ifndef MERVANE_CORE_QXRECORDCLIENTTABLE_H_
#define MERVANE_CORE_QXRECORDCLIENTTABLE_H_

#include <cstdint>

#include "runtime/OSRef.h"
#include "runtime/StrPtrLen.h"

class QXRecordClientSession;

constexpr uint32_t kRecordClientTableBuckets = 1193;

// Returns the table.
OSRefRegistry* recordClientTable();
// Registers `session` under `key` in one step. Returns 0, or -1 when the key is taken.
int addRecordClient(const StrPtrLen& key, QXRecordClientSession* session);
// Returns the session under `key`, or null. The table's hold is released before the return:
// the caller must know by other means that the session still lives.
QXRecordClientSession* lookupRecordClient(const StrPtrLen& key);
QXRecordClientSession* findRecordClient(uint32_t id);
QXRecordClientSession* findRecordClientByKey(const char* key);
// Removes and frees the entry under `key` when it is `session`'s, waiting until nobody holds
// it. Returns 0, or -1 when `session` has no entry there.
int removeRecordClient(const StrPtrLen& key, const QXRecordClientSession* session);

#endif  // MERVANE_CORE_QXRECORDCLIENTTABLE_H_
