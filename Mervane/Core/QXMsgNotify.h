// Turns what a control session received into message-bus records: each builder allocates a
// record of its kind, fills the head and the fields its consumer reads from the parsed
// request, and posts it. The allocators give zero-filled records with texts behind a fixed
// head for posters that fill the rest themselves.
//
// One process-wide instance, created at core start-up. The builders and allocators may be
// called on any thread; create and destroy only while no task thread runs.
//
// "source" is the posting session's handle (TLXHandleTable), by which the consumer addresses
// the session. Records without pointers keep their fixed byte layout; records that carry
// pointers are natural structs, their texts in the same allocation behind the struct.
#ifndef MERVANE_CORE_QXMSGNOTIFY_H_
#define MERVANE_CORE_QXMSGNOTIFY_H_

#include <cstddef>
#include <cstdint>

#include "Mervane/Core/TLXEventRecord.h"
#include "runtime/StrPtrLen.h"

class TLXRequest;

// Size of a CSeq field: at most 7 characters and a zero.
constexpr size_t kQXCSeqSize = 8;

// notifyPower and notifyVolume (28 bytes).
struct QXValueRecord : TLXEventRecord {
  uint32_t source;
  char cseq[kQXCSeqSize];
  uint32_t id;
  uint32_t typeCode;
  uint16_t value;  // power, or volume widened
};

// notifyName (156 bytes): event 18.
struct QXNameRecord : TLXEventRecord {
  static constexpr size_t kNameChars = 128;
  uint32_t source;
  char cseq[kQXCSeqSize];
  uint32_t id;
  uint32_t typeCode;
  char name[132];  // at most kNameChars characters and a zero
};

// notifyTerminal (24 bytes): event 19.
struct QXTerminalRecord : TLXEventRecord {
  uint32_t source;
  char cseq[kQXCSeqSize];
  uint32_t id;
  uint32_t typeCode;
};

// notifyDisconnect (80 bytes): event 0.
struct QXDisconnectRecord : TLXEventRecord {
  uint32_t source;
  uint8_t unused[72];  // zero
};

// notifyOption: event 13. The option copy is the consumer's to free with delete[].
struct QXOptionRecord : TLXEventRecord {
  uint32_t unused;
  char cseq[kQXCSeqSize];
  uint32_t hasOption;  // 1 when the request carried a non-empty Option
  char* option;        // heap copy of the Option text, only with hasOption
};

// notifyTaskEvent: kind 8, event 27; the task record goes back to its owner.
struct QXTaskEventRecord : TLXEventRecord {
  void* task;
};

// allocDataRecord, notifyMission, notifyDataBody. The texts follow the struct.
struct QXDataRecord : TLXEventRecord {
  uint32_t source;
  char cseq[kQXCSeqSize];
  uint32_t bodyLength;
  uint32_t id;  // the request's Id, or the mission number for missions
  char* data;   // first text
  char* body;   // second text
};

// allocDataOptionRecord, notifyDataOption. The texts follow the struct.
struct QXDataOptionRecord : TLXEventRecord {
  uint32_t typeCode;
  uint32_t terminalId;
  char cseq[kQXCSeqSize];
  uint32_t id;  // the request's Id, or the mission number for run and end
  uint32_t hasOption;
  char* data;
  char* option;
};

// allocTripleTextRecord; the poster fills the head words. The texts follow the struct.
struct QXTripleTextRecord : TLXEventRecord {
  uint32_t typeCode;
  uint32_t terminalId;
  char cseq[kQXCSeqSize];
  uint32_t value;
  uint32_t bodyLength;
  char* first;
  char* second;
  char* third;
};

// allocTextRecord; the poster fills the head words. The text follows the struct.
struct QXTextRecord : TLXEventRecord {
  uint32_t source;
  uint8_t fields[80];
  char* text;
};

class QXMsgNotify {
 public:
  // Creates the instance when there is none.
  static void create();
  // Deletes the instance and clears the pointer.
  static void destroy();
  // Returns the instance, or null outside create .. destroy.
  static QXMsgNotify* instance();

  QXMsgNotify() = default;
  QXMsgNotify(const QXMsgNotify&) = delete;
  QXMsgNotify& operator=(const QXMsgNotify&) = delete;
  virtual ~QXMsgNotify() = default;

  // Builders: each posts one record; a field the request lacked is 0 or empty.
  void notifyPower(uint16_t kind, uint16_t event, uint32_t source, const TLXRequest& request);
  void notifyVolume(uint16_t kind, uint16_t event, uint32_t source, const TLXRequest& request);
  void notifyName(uint16_t kind, uint32_t source, const TLXRequest& request);
  void notifyTerminal(uint16_t kind, uint32_t source, const TLXRequest& request);
  // The same terminal record under an event number the caller chooses.
  void notifyTerminalAs(uint16_t kind, uint16_t event, uint32_t source, const TLXRequest& request);
  void notifyOption(uint16_t kind, const TLXRequest& request);
  // Posts event 20 when `run` is set, else 21.
  void notifyMission(uint16_t kind, uint32_t source, const TLXRequest& request, uint8_t run);
  // The same mission record under an event number the caller chooses.
  void notifyMissionAs(uint16_t kind, uint16_t event, uint32_t source, const TLXRequest& request);
  // `body` may be null (an empty second text).
  void notifyDataBody(uint16_t kind, uint16_t event, uint32_t source, const TLXRequest& request,
                      const StrPtrLen* body);
  void notifyDisconnect(uint16_t kind, uint32_t source);
  void notifyTaskEvent(void* task);
  void notifyDataOption(uint16_t kind, uint16_t event, uint32_t terminalId, uint32_t typeCode,
                        const TLXRequest& request);

  // Allocators: return a zero-filled record whose text pointers lead to room for texts of
  // the given lengths and their zeros. The caller fills the head and posts it with
  // freeRecord as the deleter.
  static QXDataRecord* allocDataRecord(uint32_t dataLength, uint32_t bodyLength);
  static QXDataOptionRecord* allocDataOptionRecord(uint32_t dataLength, uint32_t optionLength);
  static QXTripleTextRecord* allocTripleTextRecord(uint32_t firstLength, uint32_t secondLength,
                                                   uint32_t thirdLength);
  static QXTextRecord* allocTextRecord(uint32_t length);

  // The bus deleter of the allocators' records.
  static void freeRecord(TLXEventRecord* record);
};

#endif  // MERVANE_CORE_QXMSGNOTIFY_H_
