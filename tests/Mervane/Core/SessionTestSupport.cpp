/*
 * The bus recorder and the log capture are each filled from another thread, a bus handler or a
 * console sink, under their own mutex and condition variable, while the test thread waits on that
 * variable with a time limit. The recorder keeps only login and logout records, copying as many
 * bytes as the build's record holds. The field readers return zero or a marker text instead of
 * reading past the copy.
 */
#include "SessionTestSupport.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include "Mervane/Core/TLXLogger.h"
#include "Mervane/Core/TerminalLoginEvent.h"
#include "Mervane/Core/TerminalLogoutEvent.h"

uint32_t RecordedEvent::u32At(size_t offset) const {
  uint32_t value = 0;
  // A field that does not fit inside the copied bytes reads as 0.
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

uint16_t RecordedEvent::u16At(size_t offset) const {
  uint16_t value = 0;
  if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

std::string RecordedEvent::textAt(size_t offset, size_t size) const {
  // A text field that runs past the copy returns a marker string instead of bytes.
  if (offset + size > bytes.size()) return "<out of record>";
  const char* text = reinterpret_cast<const char*>(bytes.data() + offset);
  // strnlen stops at the first zero or after `size` bytes, so a field with no terminator is cut at
  // its size.
  return std::string(text, strnlen(text, size));
}

BusRecorder::BusRecorder() {
  // create() returns the bus, which is created if needed, and this recorder subscribes to kind 0.
  TLXMessageCenter::create()->subscribe(0, &BusRecorder::handler, this, &subscription_);
}

BusRecorder::~BusRecorder() { TLXMessageCenter::instance()->unsubscribe(&subscription_); }

void BusRecorder::handler(void* context, TLXEventRecord* record) {
  auto* self = static_cast<BusRecorder*>(context);
  size_t size = 0;
  if (record->event == TerminalLoginEvent::kEvent) {
#if MERVANE_TALK_BUILD
    // The record ends 4 bytes behind its version's zero.
    const auto* login = static_cast<TerminalLoginEvent*>(record);
    // In the talk build a login record has a variable length, so the copy length is the version
    // text's length plus the fixed bytes beyond it.
    size = std::strlen(login->version()) + TerminalLoginEvent::kBytesBeyondText;
#else
    size = sizeof(TerminalLoginEvent);
#endif
  }
  if (record->event == TerminalLogoutEvent::kEvent) size = sizeof(TerminalLogoutEvent);
  // Other events on kind 0 get size 0 and are not kept.
  if (size == 0) return;  // another poster's record
  RecordedEvent copy;
  copy.event = record->event;
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  // The copy is made before the lock is taken, so the lock guards only the vector.
  copy.bytes.assign(bytes, bytes + size);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->records_.push_back(std::move(copy));
  self->changed_.notify_all();
}

size_t BusRecorder::countOf(uint16_t event) const {
  return std::count_if(records_.begin(), records_.end(),
                       [&](const RecordedEvent& r) { return r.event == event; });
}

std::vector<RecordedEvent> BusRecorder::waitFor(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // On time-out the records gathered so far are still returned, so the caller must check the size.
  changed_.wait_for(lock, limit, [&] { return records_.size() >= count; });
  return records_;
}

bool BusRecorder::waitForEvents(uint16_t event, size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with the lock held, which countOf needs.
  return changed_.wait_for(lock, limit, [&] { return countOf(event) >= count; });
}

std::vector<RecordedEvent> BusRecorder::records() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

LogCapture::LogCapture() {
  TLXLogger::instance()->setConsoleSink([this](std::string_view text) {
    // The line is printed before the lock is taken, so the output still shows while it is
    // captured.
    std::cout << text << std::flush;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
    changed_.notify_all();
  });
}

LogCapture::~LogCapture() { TLXLogger::instance()->setConsoleSink(nullptr); }

bool LogCapture::waitForLine(const std::vector<std::string>& parts,
                             std::chrono::milliseconds limit) {
  // A line matches when it contains every part, in any order.
  auto matches = [&](const std::string& line) {
    return std::all_of(parts.begin(), parts.end(),
                       [&](const std::string& part) { return line.find(part) != std::string::npos; });
  };
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit,
                           [&] { return std::any_of(lines_.begin(), lines_.end(), matches); });
}

int LogCapture::count(const std::string& part) {
  std::lock_guard<std::mutex> lock(mutex_);
  // This counts matching lines, not occurrences, so a line that contains `part` twice counts once.
  return static_cast<int>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
    return line.find(part) != std::string::npos;
  }));
}
