/*
 * Provides test support for update tests. Packages are written through writeSealedPackage, signed
 * with the private key under UPDATE_TEST_KEY_DIR. ProgressRecorder subscribes to the bus for
 * UpdateProgressEvent's kind when constructed and unsubscribes when destroyed. Its handler copies
 * each matching record into a mutex-guarded list and wakes waiters, which block until a condition
 * over the list holds or the limit passes.
 */
#include "client/Flashdeck/UpdateTermMgr/UpdateTestSupport.h"

#include <algorithm>

#include "Mervane/Core/TLXMessageCenter.h"
#include "client/Flashdeck/SealedPackage.h"

std::string testPackagePrivateKeyPath() { return UPDATE_TEST_KEY_DIR "/rsa_private.key"; }

bool writeTestPackage(const std::string& path, const std::string& type,
                      const std::string& version, const std::vector<uint8_t>& payload) {
  return writeSealedPackage(path, payload, type, testPackagePrivateKeyPath(), version);
}

ProgressRecorder::ProgressRecorder(TLXMessageCenter* bus) : bus_(bus) {
  // The recorder itself is the callback context, so the destructor's unsubscribe must run before
  // the object goes away.
  bus_->subscribe(UpdateProgressEvent::kKind, &ProgressRecorder::handle, this, &subscription_);
}

ProgressRecorder::~ProgressRecorder() { bus_->unsubscribe(&subscription_); }

void ProgressRecorder::handle(void* context, TLXEventRecord* record) {
  // Records of the subscribed kind but with another event are dropped.
  if (record->event != UpdateProgressEvent::kEvent) return;
  auto* self = static_cast<ProgressRecorder*>(context);
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->records_.push_back(*static_cast<UpdateProgressEvent*>(record));
  self->arrived_.notify_all();
}

bool ProgressRecorder::waitFor(size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The check uses >=, so extra records still satisfy it; the result is false only when the limit
  // passes first.
  return arrived_.wait_for(lock, limit, [&] { return records_.size() >= count; });
}

bool ProgressRecorder::waitForRecord(uint16_t action, uint32_t offset,
                                     std::chrono::milliseconds limit) {
  // The predicate is re-evaluated under the lock each time a record arrives.
  return waitUntil(
      [&](const std::vector<UpdateProgressEvent>& records) {
        return std::any_of(records.begin(), records.end(), [&](const UpdateProgressEvent& record) {
          return record.action == action && record.offset == offset;
        });
      },
      limit);
}

bool ProgressRecorder::waitUntil(
    const std::function<bool(const std::vector<UpdateProgressEvent>&)>& done,
    std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return arrived_.wait_for(lock, limit, [&] { return done(records_); });
}

std::vector<UpdateProgressEvent> ProgressRecorder::records() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy taken under the lock, so callers never race with handle.
  return records_;
}

size_t ProgressRecorder::count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_.size();
}
