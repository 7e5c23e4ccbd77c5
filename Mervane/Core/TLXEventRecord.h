// The head that every message-bus record begins with, the bus handler type, the deleter
// that the bus frees a record with after delivery, and the entry that posts a record.
// Compiles as C too.
#ifndef MERVANE_CORE_TLXEVENTRECORD_H_
#define MERVANE_CORE_TLXEVENTRECORD_H_

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

typedef struct TLXEventRecord {
  uint16_t kind;   // 0-15: selects the handler list
  uint16_t event;  // meaning defined by the poster per kind
} TLXEventRecord;
static_assert(sizeof(TLXEventRecord) == 4 && offsetof(TLXEventRecord, event) == 2,
              "bus record head layout");

// A bus handler: runs on the bus thread with the context given at subscription; it must not
// free the record.
typedef void (*TLXMsgHandler)(void* context, TLXEventRecord* record);

// Frees a record after its delivery, the way its poster allocated it.
typedef void (*TLXRecordDeleter)(TLXEventRecord* record);

#ifdef __cplusplus
extern "C" {
#endif

// Posts `record` on the process's bus (freed there with `deleter`; a null deleter leaves it
// to the poster). Without a bus the record is freed at once.
void tlx_postMessage(TLXEventRecord* record, TLXRecordDeleter deleter);

#ifdef __cplusplus
}  // extern "C"

// The deleter of a record type derived from TLXEventRecord and allocated with new.
template <class Record>
void tlxDeleteRecord(TLXEventRecord* record) {
  delete static_cast<Record*>(record);
}
#endif

#endif  // MERVANE_CORE_TLXEVENTRECORD_H_
