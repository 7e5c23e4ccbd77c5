// Files per-peer objects of one UDP socket by the peer's address and port, so that one
// socket can serve many peers. Changes are serialised by the demuxer's mutex; FindTask
// takes no lock, so callers that need consistency hold their own session mutex.
#ifndef MERVANE_RUNTIME_UDPDEMUXER_H_
#define MERVANE_RUNTIME_UDPDEMUXER_H_

#include <cstdint>

#include "runtime/OSHashTable.h"
#include "runtime/OSMutex.h"

class UDPDemuxerKey;

// Base of a per-peer object: the remote address (host order) and port it is filed under.
class UDPDemuxerTask {
 public:
  UDPDemuxerTask() = default;
  UDPDemuxerTask(const UDPDemuxerTask&) = delete;
  UDPDemuxerTask& operator=(const UDPDemuxerTask&) = delete;
  virtual ~UDPDemuxerTask() = default;

  uint32_t GetRemoteAddr() const { return fRemoteAddr; }
  uint16_t GetRemotePort() const { return fRemotePort; }

 private:
  friend class UDPDemuxer;
  friend class UDPDemuxerKey;
  friend class OSHashTable<UDPDemuxerTask, UDPDemuxerKey>;
  friend class OSHashTableIterator<UDPDemuxerTask, UDPDemuxerKey>;

  uint32_t fRemoteAddr = 0;
  uint16_t fRemotePort = 0;
  uint32_t fHashValue = 0;  // (address << 16) + port
  UDPDemuxerTask* fNextHashEntry = nullptr;
};

// The hash key of the demuxer's table.
class UDPDemuxerKey {
 public:
  explicit UDPDemuxerKey(UDPDemuxerTask* task)
      : fRemoteAddr(task->fRemoteAddr), fRemotePort(task->fRemotePort), fHash(task->fHashValue) {}
  UDPDemuxerKey(uint32_t address, uint16_t port)
      : fRemoteAddr(address), fRemotePort(port), fHash((address << 16) + port) {}

  uint32_t GetHashKey() const { return fHash; }
  bool operator==(const UDPDemuxerKey& other) const {
    return fRemoteAddr == other.fRemoteAddr && fRemotePort == other.fRemotePort;
  }

 private:
  uint32_t fRemoteAddr;
  uint16_t fRemotePort;
  uint32_t fHash;
};

using UDPDemuxerTable = OSHashTable<UDPDemuxerTask, UDPDemuxerKey>;
using UDPDemuxerIterator = OSHashTableIterator<UDPDemuxerTask, UDPDemuxerKey>;

class UDPDemuxer {
 public:
  UDPDemuxer() : fHashTable(2747) {}
  UDPDemuxer(const UDPDemuxer&) = delete;
  UDPDemuxer& operator=(const UDPDemuxer&) = delete;

  // Files `task` under (`address`, `port`); returns 1 when that pair is taken, else 0.
  uint32_t AddTask(uint32_t address, uint16_t port, UDPDemuxerTask* task);

  // Removes `task` when it is the one filed under (`address`, `port`) and returns 0;
  // otherwise 1 and nothing changes.
  uint32_t RemoveTask(uint32_t address, uint16_t port, UDPDemuxerTask* task);

  // Removes `task` wherever it is filed.
  void RemoveTask(UDPDemuxerTask* task);

  // Returns the object filed under (`address`, `port`), or null. Takes no lock.
  UDPDemuxerTask* FindTask(uint32_t address, uint16_t port);

  // For iteration under the caller's own mutex.
  UDPDemuxerTable* GetTable() { return &fHashTable; }
  OSMutex* GetMutex() { return &fMutex; }

 private:
  UDPDemuxerTable fHashTable;
  OSMutex fMutex;
};

#endif  // MERVANE_RUNTIME_UDPDEMUXER_H_
