// Helpers shared by the session tests: a recorder of the bus records of kind 0, a capture of
// the logger's console lines, and a listener on an ephemeral loopback port that the test
// deletes through the runtime.
#ifndef MERVANE_TESTS_CORE_SESSIONTESTSUPPORT_H_
#define MERVANE_TESTS_CORE_SESSIONTESTSUPPORT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Mervane/Core/TLXMessageCenter.h"
#include "runtime/TCPListenerSocket.h"

using namespace std::chrono_literals;

// Has the process's timeout checker make a pass now. The talk build's checker sleeps up to
// 60 s and sees a record armed meanwhile only at its next pass; a test that waits for a
// short session timeout makes that pass itself. Nothing happens in the Flashdeck build,
// whose checker passes every 100 ms.
void checkTimeoutsNow();
// Waits until `done` holds, making a checker pass before each look; false on timeout.
bool waitWithTimeoutChecks(const std::function<bool()>& done,
                           std::chrono::milliseconds limit = 20s);

// One bus record as it arrived: its event and its bytes.
struct RecordedEvent {
  uint16_t event = 0;
  std::vector<uint8_t> bytes;

  // Reads a field of the record at `offset`.
  uint32_t u32At(size_t offset) const;
  uint16_t u16At(size_t offset) const;
  std::string textAt(size_t offset, size_t size) const;  // up to the first zero
};

// Subscribes to kind 0 on the process's bus for its lifetime and keeps a copy of every
// login (event 1) and logout (event 0) record. Any thread may read it.
class BusRecorder {
 public:
  BusRecorder();
  ~BusRecorder();
  BusRecorder(const BusRecorder&) = delete;
  BusRecorder& operator=(const BusRecorder&) = delete;

  // Waits until at least `count` records are in and returns them all (fewer on timeout).
  std::vector<RecordedEvent> waitFor(size_t count, std::chrono::milliseconds limit = 20s);
  // Waits until `count` records of `event` are in; false on timeout.
  bool waitForEvents(uint16_t event, size_t count, std::chrono::milliseconds limit = 20s);
  std::vector<RecordedEvent> records();

 private:
  static void handler(void* context, TLXEventRecord* record);
  size_t countOf(uint16_t event) const;  // call with mutex_ held

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> records_;
  TLXSubscription* subscription_ = nullptr;
};

// Captures the logger's console output for its lifetime (and still prints it).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Waits until a line containing every one of `parts` was logged; false on timeout.
  bool waitForLine(const std::vector<std::string>& parts, std::chrono::milliseconds limit = 20s);
  // Returns how many lines contain `part`.
  int count(const std::string& part);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// Owns a listener task opened on 127.0.0.1 with an ephemeral port and armed; the destructor
// kills it and waits until the runtime has deleted it.
template <class Listener>
class ListenerHandle {
 public:
  template <class... Args>
  explicit ListenerHandle(Args&&... args)
      : listener_(new Deletable(&deleted_, std::forward<Args>(args)...)) {
    openError_ = listener_->OpenAndListen(0x7F000001, 0);
    if (openError_ == 0) listener_->ArmEvent(kEventRead);
  }
  ~ListenerHandle() {
    listener_->Signal(TaskEvent::Kill);
    std::unique_lock<std::mutex> lock(deleted_.mutex);
    deleted_.changed.wait_for(lock, 20s, [&] { return deleted_.done; });
  }
  ListenerHandle(const ListenerHandle&) = delete;
  ListenerHandle& operator=(const ListenerHandle&) = delete;

  int openError() const { return openError_; }
  uint16_t port() const { return listener_->GetLocalPortNumber(); }
  Listener* get() const { return listener_; }

 private:
  struct Deleted {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  class Deletable : public Listener {
   public:
    template <class... Args>
    explicit Deletable(Deleted* deleted, Args&&... args)
        : Listener(std::forward<Args>(args)...), deleted_(deleted) {}
    ~Deletable() override {
      std::lock_guard<std::mutex> lock(deleted_->mutex);
      deleted_->done = true;
      deleted_->changed.notify_all();
    }

   private:
    Deleted* deleted_;
  };

  Deleted deleted_;
  Listener* listener_;
  int openError_ = 0;
};

#endif  // MERVANE_TESTS_CORE_SESSIONTESTSUPPORT_H_
