// The head that every message-bus record begins with, the bus handler type and the deleter
// that the bus frees a record with after delivery.
#ifndef MERVANE_CORE_TLXEVENTRECORD_H_
#define MERVANE_CORE_TLXEVENTRECORD_H_

#include <cstddef>
#include <cstdint>

struct TLXEventRecord {
  uint16_t kind;   // 0-15: selects the handler list
  uint16_t event;  // meaning defined by the poster per kind
};
static_assert(sizeof(TLXEventRecord) == 4 && offsetof(TLXEventRecord, event) == 2);

// A bus handler: runs on the bus thread with the context given at subscription; it must not
// free the record.
using TLXMsgHandler = void (*)(void* context, TLXEventRecord* record);

// Frees a record after its delivery, the way its poster allocated it.
using TLXRecordDeleter = void (*)(TLXEventRecord* record);

// The deleter of a record type derived from TLXEventRecord and allocated with new.
template <class Record>
void tlxDeleteRecord(TLXEventRecord* record) {
  delete static_cast<Record*>(record);
}

#endif  // MERVANE_CORE_TLXEVENTRECORD_H_
