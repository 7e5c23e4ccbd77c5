/*
 * Keeps at most one progress event per terminal on the message bus. While one is in flight, a
 * later count replaces any pending count, and an end replaces both. When the bus reports a
 * delivery, the pending end is posted first, otherwise the pending count. Once nothing waits, the
 * terminal's entry is dropped. Each posted record holds the coalescer alive until its delivery.
 */
#include "ProgressCoalescer.h"

#include "Mervane/Core/TLXMessageCenter.h"

namespace {

// A posted record and the coalescer that waits for its delivery; handlers see only the
// UpdateProgressEvent at its start.
struct CoalescedProgress : UpdateProgressEvent {
  CoalescedProgress(const UpdateProgressEvent& record, std::shared_ptr<ProgressCoalescer> from)
      : UpdateProgressEvent(record), owner(std::move(from)) {}
  std::shared_ptr<ProgressCoalescer> owner;
};

}  // namespace

// Built only through a shared_ptr, since send relies on shared_from_this; a null bus falls back to
// the shared instance.
std::shared_ptr<ProgressCoalescer> ProgressCoalescer::create(TLXMessageCenter* bus) {
  return std::shared_ptr<ProgressCoalescer>(
      new ProgressCoalescer(bus != nullptr ? bus : TLXMessageCenter::instance()));
}

void ProgressCoalescer::post(const UpdateProgressEvent& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = onBus_.find(record.terminalId);
  if (it == onBus_.end()) {
    // An entry marks that this terminal has a record in flight.
    onBus_.emplace(record.terminalId, Terminal());
    send(record);
  } else if (record.action == UpdateProgressEvent::kEnded) {
    // The end supersedes every count before it.
    it->second.end = record;
    it->second.count.reset();
  } else {
    it->second.count = record;
  }
}

void ProgressCoalescer::send(const UpdateProgressEvent& record) {
  bus_->post(new CoalescedProgress(record, shared_from_this()), &ProgressCoalescer::delivered);
}

void ProgressCoalescer::delivered(TLXEventRecord* record) {
  auto* posted = static_cast<CoalescedProgress*>(record);
  // Taking the owner out before the record is deleted keeps the coalescer alive while sendNext
  // runs.
  std::shared_ptr<ProgressCoalescer> owner = std::move(posted->owner);
  const uint32_t terminalId = posted->terminalId;
  delete posted;
  owner->sendNext(terminalId);
}

void ProgressCoalescer::sendNext(uint32_t terminalId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = onBus_.find(terminalId);
  if (it == onBus_.end()) return;
  Terminal& terminal = it->second;
  if (terminal.end.has_value()) {
    send(*terminal.end);
    terminal.end.reset();
  } else if (terminal.count.has_value()) {
    send(*terminal.count);
    terminal.count.reset();
  } else {
    // With no entry left, the next post for this terminal is sent at once.
    onBus_.erase(it);
  }
}
