/*
 * Mixes the 16-bit blocks of at most two registered streams. pushBlock keeps each stream's blocks
 * packed from slot 0 of a four-slot queue. When a stream's queue is full, mixAndSend sums the
 * oldest block of every stream into one datagram, shifts every queue down and sends the result.
 * The first block accepted fixes the block size for all streams. Each public call holds fMutex, so
 * queues, block size and destination change together.
 */
#include "Mervane/Core/QXAudioRecordFilter.h"

#include <arpa/inet.h>

#include <cstring>

#include "Mervane/Core/TLXLogger.h"

namespace {

constexpr float kMaxSample = 32767.0f;
constexpr float kMinSample = -32768.0f;
// After a clip, the gain closes 1/16 of its remaining distance to 1 per sample.
constexpr float kRecoverySteps = 16.0f;

}  // namespace

QXAudioRecordFilter::QXAudioRecordFilter() : fSocket(nullptr, Socket::kWantsDemuxer) {}

int QXAudioRecordFilter::addStream(uint32_t id) {
  OSMutexLocker lock(&fMutex);
  if (fStreamCount >= kMaxStreams) return kRefused;
  fStreamIds[fStreamCount++] = id;
  return kOK;
}

int QXAudioRecordFilter::setDestination(const char* host, uint16_t port) {
  // inet_addr would turn bad text into 255.255.255.255 and send to broadcast.
  in_addr parsed{};
  // The text is parsed before locking, so bad text leaves the target and socket untouched.
  if (host == nullptr || inet_pton(AF_INET, host, &parsed) != 1) return kRefused;

  OSMutexLocker lock(&fMutex);
  fDestAddress = ntohl(parsed.s_addr);
  fDestPort = port;
  if (fSocket.IsBound()) return kOK;
  // A descriptor of -1 means the socket is not open, including after an earlier failed bind closed
  // it.
  if (fSocket.GetSocketFD() == -1 && fSocket.Open() != kOSNoErr) return kRefused;
  if (fSocket.Bind(0, 0) != kOSNoErr) {
    // Closed again, so that a later call starts afresh.
    fSocket.Close();
    return kRefused;
  }
  return kOK;
}

int QXAudioRecordFilter::pushBlock(uint32_t id, const void* data, uint16_t size) {
  OSMutexLocker lock(&fMutex);
  int stream = findStream(id);
  if (stream < 0) return kIgnored;
  // An unregistered id is ignored before the size is checked at all.
  if (size > kMaxBlockSize || data == nullptr) return kRefused;
  if (size == 0) return kIgnored;
  // The block size is never reset, so it holds for both streams for the filter's life.
  if (fBockSize == 0) {
    fBockSize = size;
  } else if (size != fBockSize) {
    // Blocks come from the network: refuse, never trip an assertion.
    if (!fWarnedBlockSize) {
      fWarnedBlockSize = true;
      TLX_LOG(TLXLogger::kWarn, "QXAudioRecordFilter::pushBlock",
              "record filter: block of %d bytes refused, block size is %d\r\n", size, fBockSize);
    }
    return kRefused;
  }

  uint32_t n = queuedBlocks(static_cast<uint32_t>(stream));
  // A full queue sends first. For example, with slots 0–3 used, each head is mixed and dropped,
  // slots shift, and the new block lands in slot 3.
  if (n == kQueueDepth) {
    mixAndSend();
    n = kQueueDepth - 1;
  }
  Block& slot = fBlocks[stream][n];
  std::memcpy(slot.samples, data, size);
  slot.length = size;
  return size;
}

int QXAudioRecordFilter::findStream(uint32_t id) const {
  for (uint32_t i = 0; i < fStreamCount; i++) {
    if (fStreamIds[i] == id) return static_cast<int>(i);
  }
  return -1;
}

uint32_t QXAudioRecordFilter::queuedBlocks(uint32_t stream) const {
  uint32_t n = 0;
  while (n < kQueueDepth && fBlocks[stream][n].length != 0) n++;
  return n;
}

void QXAudioRecordFilter::mixAndSend() {
  // Zeroing the datagram clears the 12 header bytes and gives a silent base, so the first stream's
  // block is copied in unchanged.
  const uint32_t length = kHeaderSize + fBockSize;
  std::memset(&fDatagram, 0, length);
  // Runs over every slot, not just registered streams; an unregistered slot is always empty and
  // adds silence.
  for (uint32_t stream = 0; stream < kMaxStreams; stream++) {
    Block* queue = fBlocks[stream];
    uint32_t n = queuedBlocks(stream);
    // An empty queue contributes a zeroed slot 0, whose length stays 0 so the slot stays free.
    if (n == 0) std::memset(queue[0].samples, 0, fBockSize);
    mixSamples(fDatagram.samples, queue[0].samples, fBockSize / 2);
    for (uint32_t i = 1; i < n; i++) {
      std::memcpy(queue[i - 1].samples, queue[i].samples, fBockSize);
      queue[i - 1].length = queue[i].length;
    }
    // Frees the last used slot once its contents have moved down.
    if (n > 0) queue[n - 1].length = 0;
  }
  // A lost datagram is a gap in the recording; the sessions go on either way.
  fSocket.SendTo(fDestAddress, fDestPort, reinterpret_cast<const char*>(&fDatagram), length);
}

// The gain starts at 1 on each call. For example, 30000 + 10000 = 40000 clips to 32767 with gain
// 32767 / 40000 ≈ 0.819, which recovers to ≈ 0.830 before the next sample.
void QXAudioRecordFilter::mixSamples(int16_t* out, const int16_t* in, uint32_t count) {
  float gain = 1.0f;
  for (uint32_t i = 0; i < count; i++) {
    int32_t sum = static_cast<int32_t>(out[i]) + static_cast<int32_t>(in[i]);
    float y = static_cast<float>(sum) * gain;
    if (y > kMaxSample) {
      gain = kMaxSample / y;
      y = kMaxSample;
    } else if (y < kMinSample) {
      gain = -kMinSample / -y;
      y = kMinSample;
    }
    if (gain < 1.0f) gain += (1.0f - gain) / kRecoverySteps;
    // y lies within the 16-bit range here, and the cast truncates it toward zero.
    out[i] = static_cast<int16_t>(y);
  }
}
