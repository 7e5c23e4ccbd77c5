// Message-bus test pieces: a record that counts its frees, a journal of what tagged handlers
// saw, in order, a handler that posts again and one that holds the bus. The handlers run on
// the bus thread; the test reads the journal and opens the gate.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"

// A record that counts its frees.
struct CountedRecord : TLXEventRecord {
  CountedRecord(uint16_t k, uint16_t e, std::atomic<int>* frees)
      : TLXEventRecord{k, e}, freed(frees) {}
  ~CountedRecord() { freed->fetch_add(1); }
  std::atomic<int>* freed;
};

// What the handlers saw, in order, with a wait for a number of entries.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    changed_.notify_all();
  }
  // Waits up to 20 s until `count` entries are in; returns them.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A handler context: entries go to `journal` as `tag` followed by the record's event.
struct Tagged {
  Journal* journal;
  const char* tag;
};

// A TLXMsgHandler that journals through a Tagged context.
inline void recordHandler(void* context, TLXEventRecord* record) {
  auto* tagged = static_cast<Tagged*>(context);
  tagged->journal->add(std::string(tagged->tag) + std::to_string(record->event));
}

// A context for repostingHandler.
struct Reposter {
  TLXMessageCenter* bus;
  Journal* journal;
  std::atomic<int>* freed;
};

// Journals "r<event>"; on event 1 posts a kind-0 record of event 3.
inline void repostingHandler(void* context, TLXEventRecord* record) {
  auto* r = static_cast<Reposter*>(context);
  r->journal->add("r" + std::to_string(record->event));
  if (record->event == 1) r->bus->post(new CountedRecord(0, 3, r->freed));
}

// Holds the bus thread inside gateHandler until the test opens it (at most 20 s).
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

inline void gateHandler(void* context, TLXEventRecord*) {
  auto* gate = static_cast<Gate*>(context);
  std::unique_lock<std::mutex> lock(gate->mutex);
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return gate->open; });
}
