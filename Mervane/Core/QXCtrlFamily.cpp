#include "Mervane/Core/QXCtrlFamily.h"

#include "Mervane/Core/QXCtrlListenerSocket.h"

QXCtrlFamily::QXCtrlFamily(uint32_t tableBuckets, ListenerFactory makeListener)
    : table_(tableBuckets), makeListener_(makeListener) {}

int QXCtrlFamily::start(uint16_t port) {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_ != nullptr) return kAlreadyStarted;
  // Stays set when opening fails: the next start returns -6 until stop has run.
  listener_ = makeListener_(this);
  const OS_Error err = listener_->OpenAndListen(bindAddress_.load(), port);
  if (err != 0) return static_cast<int>(err);
  const OS_Error armed = listener_->ArmEvent(kEventRead);
  if (armed != kOSNoErr) return static_cast<int>(armed);
  return kStarted;
}

int QXCtrlFamily::stop() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  if (listener_ == nullptr) return 0;
  // Linux refuses a new bind on the port while the old socket is open, and after the
  // runtime has stopped no task thread is left to close it: the socket closes here.
  listener_->closeAndKill();
  listener_ = nullptr;
  return 0;
}

uint16_t QXCtrlFamily::listenerPort() {
  std::lock_guard<std::mutex> lock(listenerMutex_);
  return listener_ != nullptr ? listener_->GetLocalPortNumber() : 0;
}
