/*
 * Records a live stream to a file. The constructor opens the file, and init refuses to start when
 * that open failed; otherwise init starts the live source, the timeout and the silence watch. Each
 * relayed packet is written past its first kSkippedBytes under the live mutex. A failed write
 * closes the file, while packets keep being counted. create bundles construction and init, and
 * deletes the session when init fails.
 */
#include "Mervane/Core/TLXRecordLiveSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Mervane/Core/TLXLogger.h"

TLXRecordLiveSession* TLXRecordLiveSession::create(const char* path,
                                                   const TLXLiveSettings& settings) {
  auto* session = new TLXRecordLiveSession(path, settings);
  // create always passes port 0 to init.
  if (session->init(0) != 0) {
    delete session;
    return nullptr;
  }
  return session;
}

TLXRecordLiveSession::TLXRecordLiveSession(const char* path, const TLXLiveSettings& settings)
    : TLXLiveSession(settings) {
  // With no path, fFile stays -1 and fOpenFailed stays false, so the session runs and counts
  // packets without recording.
  if (path == nullptr || *path == '\0') return;
  fFile = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fFile < 0) {
    fOpenFailed = true;
    TLX_LOG(TLXLogger::kWarn, "TLXRecordLiveSession::TLXRecordLiveSession",
            "record file %s cannot be opened (%s)\n", path, std::strerror(errno));
  }
}

TLXRecordLiveSession::~TLXRecordLiveSession() { closeFile(); }

int TLXRecordLiveSession::init(uint16_t port) {
  // A host told of a session believes it records: without its file there is none.
  if (fOpenFailed) return -1;
  // Nothing may signal the session before it is sure to exist.
  if (startSource(port) != 0) return -1;
  startTimeout();
  watchSilence();
  return 0;
}

void TLXRecordLiveSession::relayPacket(char* packet, uint32_t length) {
  OSMutexLocker lock(&fLiveMutex);
  // A packet of 16 bytes or fewer carries nothing to store and is only counted; for example, a
  // 20-byte packet writes its last 4 bytes.
  if (fFile >= 0 && length > kSkippedBytes) {
    const char* data = packet + kSkippedBytes;
    size_t left = length - kSkippedBytes;
    while (left > 0) {
      const ssize_t written = ::write(fFile, data, left);
      // An interrupted write is retried, and a short write loops on the remaining bytes.
      if (written < 0 && errno == EINTR) continue;
      // A zero-byte write is treated as a failure too, which also keeps the loop from spinning.
      if (written <= 0) {
        TLX_LOG(TLXLogger::kWarn, "TLXRecordLiveSession::relayPacket",
                "record file write failed (%s), recording stopped\n", std::strerror(errno));
        closeFile();
        break;
      }
      data += written;
      left -= static_cast<size_t>(written);
    }
  }
  // Counting runs whether or not anything was written, so the stream's counters do not depend on
  // the file.
  countPacket();
}

bool TLXRecordLiveSession::isRecording() {
  OSMutexLocker lock(&fLiveMutex);
  return fFile >= 0;
}

// Resetting to -1 makes a second call, as from the destructor after a failed write, a no-op.
void TLXRecordLiveSession::closeFile() {
  if (fFile >= 0) ::close(fFile);
  fFile = -1;
}
