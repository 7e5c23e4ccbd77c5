// Mixes the 16-bit PCM blocks of up to two media streams into one recording stream and
// sends each mixed block as one datagram (12 zero bytes, then the samples) to a recorder.
// It owns its sending socket and every queued block; nothing is allocated after
// construction. Media sessions share it through the reference count and call pushBlock on
// their task threads; every operation takes the filter's mutex.
#ifndef MERVANE_CORE_QXAUDIORECORDFILTER_H_
#define MERVANE_CORE_QXAUDIORECORDFILTER_H_

#include <cstdint>

#include "Mervane/Core/QXRefObject.h"
#include "runtime/OSMutex.h"
#include "runtime/UDPSocket.h"

class QXAudioRecordFilter : public QXRefObject {
 public:
  static constexpr uint16_t kMaxBlockSize = 1500;
  static constexpr uint32_t kHeaderSize = 12;  // zero bytes before the samples
  static constexpr uint32_t kQueueDepth = 4;   // blocks queued per stream
  static constexpr uint32_t kMaxStreams = 2;

  // Results.
  static constexpr int kOK = 0;
  static constexpr int kIgnored = 0;  // pushBlock: unregistered id or empty block
  static constexpr int kRefused = -1;

  QXAudioRecordFilter();
  ~QXAudioRecordFilter() override = default;

  // Registers stream `id`; kOK, or kRefused when two streams are registered already.
  int addStream(uint32_t id);

  // Sends mixed blocks to `host` (dotted IPv4 text) and `port`. The first successful call
  // opens and binds the socket; later calls only change the target. kRefused for a text
  // that is not a dotted IPv4 address (nothing opened) or when opening or binding fails.
  int setDestination(const char* host, uint16_t port);

  // Queues one block of stream `id`, first mixing and sending the oldest blocks when that
  // stream's queue is full. Returns `size` when queued; kIgnored for an unregistered id or
  // an empty block; kRefused for null data, a block over kMaxBlockSize bytes or one of
  // another size than the first block accepted.
  int pushBlock(uint32_t id, const void* data, uint16_t size);

 private:
  static constexpr uint32_t kMaxSamples = kMaxBlockSize / 2;

  struct Block {
    int16_t samples[kMaxSamples];
    uint16_t length;  // 0: a free slot
  };

  struct Datagram {
    uint8_t header[kHeaderSize];
    int16_t samples[kMaxSamples];
  };
  static_assert(sizeof(Datagram) == kHeaderSize + kMaxBlockSize);

  // Returns the index of stream `id`, or -1.
  int findStream(uint32_t id) const;
  // Returns how many blocks lead the queue of `stream`.
  uint32_t queuedBlocks(uint32_t stream) const;
  // Mixes the oldest block of each stream (silence for an empty queue), drops them from
  // their queues and sends the result.
  void mixAndSend();
  // out[i] = in[i] + out[i], limited to 16 bits by a gain that backs off at a clip and
  // recovers by a sixteenth of its distance to 1 per sample.
  static void mixSamples(int16_t* out, const int16_t* in, uint32_t count);

  UDPSocket fSocket;
  Block fBlocks[kMaxStreams][kQueueDepth] = {};
  uint32_t fStreamIds[kMaxStreams] = {};
  uint16_t fStreamCount = 0;
  uint32_t fDestAddress = 0;  // host order
  uint16_t fDestPort = 0;
  uint16_t fBockSize = 0;  // fixed by the first block accepted
  OSMutex fMutex;
  Datagram fDatagram = {};
  bool fWarnedBlockSize = false;  // one warning per filter, whatever the stream sends
};

#endif  // MERVANE_CORE_QXAUDIORECORDFILTER_H_
