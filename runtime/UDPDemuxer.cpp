/*
 * Keeps the demuxer's table of per-peer objects: AddTask and both RemoveTask forms change it under
 * the demuxer's mutex, while FindTask reads it without taking that mutex.
 */
#include "runtime/UDPDemuxer.h"

#include "runtime/OSAssert.h"

uint32_t UDPDemuxer::AddTask(uint32_t address, uint16_t port, UDPDemuxerTask* task) {
  OS_ASSERT(task != nullptr);
  if (task == nullptr) return 1;
  OSMutexLocker locker(&fMutex);
  UDPDemuxerKey key(address, port);
  // A pair that is already filed refuses the new object and leaves the table as it was.
  if (fHashTable.Map(&key) != nullptr) return 1;
  task->fRemoteAddr = address;
  task->fRemotePort = port;
  task->fHashValue = key.GetHashKey();
  fHashTable.Add(task);
  return 0;
}

uint32_t UDPDemuxer::RemoveTask(uint32_t address, uint16_t port, UDPDemuxerTask* task) {
  OSMutexLocker locker(&fMutex);
  UDPDemuxerKey key(address, port);
  // Checking that the filed object is this task keeps a caller from removing a different object
  // now filed under the same pair.
  if (task == nullptr || fHashTable.Map(&key) != task) return 1;
  fHashTable.Remove(task);
  return 0;
}

void UDPDemuxer::RemoveTask(UDPDemuxerTask* task) {
  OSMutexLocker locker(&fMutex);
  fHashTable.Remove(task);
}

UDPDemuxerTask* UDPDemuxer::FindTask(uint32_t address, uint16_t port) {
  UDPDemuxerKey key(address, port);
  return fHashTable.Map(&key);
}
