#include "Mervane/Core/QXRecordClientTable.h"

#include <new>

OSRefRegistry* recordClientTable() {
  // Sessions on any thread use the table until the process ends: never destroyed.
  static OSRefRegistry* const table = new OSRefRegistry(kRecordClientTableBuckets);
  return table;
}

int addRecordClient(const StrPtrLen& key, QXRecordClientSession* session) {
  auto* entry = new OSRef;
  entry->Set(key, session);
  // Register checks and adds under the table's lock, so two logins of one id cannot both win.
  if (recordClientTable()->Register(entry) != 0) {
    delete entry;
    return -1;
  }
  return 0;
}

QXRecordClientSession* lookupRecordClient(const StrPtrLen& key) {
  StrPtrLen lookup(key);
  OSRefRegistry* table = recordClientTable();
  OSRef* entry = table->Resolve(&lookup);
  if (entry == nullptr) return nullptr;
  auto* session = static_cast<QXRecordClientSession*>(entry->GetObject());
  table->Release(entry);
  return session;
}

QXRecordClientSession* findRecordClient(uint32_t id) {
  return lookupRecordClient(StrPtrLen(reinterpret_cast<char*>(&id), sizeof id));
}

QXRecordClientSession* findRecordClientByKey(const char* key) {
  if (key == nullptr) return nullptr;
  return lookupRecordClient(StrPtrLen(key));
}

int removeRecordClient(const StrPtrLen& key, const QXRecordClientSession* session) {
  StrPtrLen lookup(key);
  OSRefRegistry* table = recordClientTable();
  OSRef* entry = table->Resolve(&lookup);
  if (entry == nullptr) return -1;
  // Another session's entry under the same key is not ours to remove.
  const bool ours = entry->GetObject() == session;
  table->Release(entry);
  if (!ours) return -1;
  table->Unregister(entry);
  delete entry;
  return 0;
}
