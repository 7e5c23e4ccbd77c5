#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "UpdateProgressEvent.h"

class TLXMessageCenter;

// Keeps at most one progress record per terminal on the talk build's message bus, whose
// pace (one record every 10 ms) is far below the one record per chunk that the update-data
// service reports. While a terminal's record waits to be delivered, newer records of that
// terminal wait here instead: the newest count, and the newest end of transfer ahead of any
// count that came after it. When the record on the bus has been delivered, the next one
// waiting goes out. So an end of transfer is never dropped, rows still end at the last
// count or end, and the bus carries one record per terminal instead of one per chunk.
//
// Owns the records that wait. post is called on the service's task thread; the deleter of
// each posted record runs on the bus's thread after delivery and holds a share of the
// coalescer, so it may outlive the service.
class ProgressCoalescer : public std::enable_shared_from_this<ProgressCoalescer> {
 public:
  // A null bus means the process's bus.
  static std::shared_ptr<ProgressCoalescer> create(TLXMessageCenter* bus);
  ProgressCoalescer(const ProgressCoalescer&) = delete;
  ProgressCoalescer& operator=(const ProgressCoalescer&) = delete;

  // Posts `record` now when no record of its terminal is on the bus; otherwise keeps it to
  // follow the one on the bus.
  void post(const UpdateProgressEvent& record);

 private:
  // What one terminal has on the bus and waiting behind it.
  struct Terminal {
    std::optional<UpdateProgressEvent> end;    // the newest end of transfer
    std::optional<UpdateProgressEvent> count;  // the newest count, newer than `end`
  };

  explicit ProgressCoalescer(TLXMessageCenter* bus) : bus_(bus) {}

  // Puts a copy of `record` on the bus; the copy comes back through `delivered`.
  void send(const UpdateProgressEvent& record);
  // The deleter of the records posted here.
  static void delivered(TLXEventRecord* record);
  // Sends the terminal's next waiting record, or forgets the terminal when none waits.
  void sendNext(uint32_t terminalId);

  TLXMessageCenter* const bus_;  // never null
  // Posting happens under this lock too, so that a terminal's records keep their order.
  std::mutex mutex_;
  std::unordered_map<uint32_t, Terminal> onBus_;  // terminals with a record on the bus
};
