/*
 * Builds the test media session and the handle that owns it. The handle constructs the session
 * with a pointer to its own deleted_ flag and starts it on a system-chosen port. On destruction it
 * signals Kill and polls that flag. Callers reach the running task only through a mutex-guarded
 * queue and counters. send queues a packet and signals kSendEvent; Run swaps the queue out, sends
 * each packet to all sinks and advances sent_, and each timeout run appends its sweep result.
 * changed_ wakes the waiters in sendAndWait and waitForSweeps.
 */
#include "Mervane/Core/MediaSessionTestSupport.h"

#include "runtime/TestRuntime.h"

using namespace std::chrono_literals;

TLXSessionSettings TestSessionSettings(int64_t timeoutMs) {
  TLXSessionSettings settings;
  settings.timeoutMs = timeoutMs;
  // Sinks and the sweep read time through this pointer, so tests move time with TestWallClock::set
  // and advance.
  settings.clock = &TestWallClock::now;
  return settings;
}

TestMediaSession::TestMediaSession(const TLXSessionSettings& settings,
                                   std::atomic<bool>* deleted)
    : DestructionFlag(deleted), TLXSession(settings) {
  SetName("TestMediaSession");
}

TestMediaSession::~TestMediaSession() { deleteAllSinks(); }

bool TestMediaSession::start(uint32_t address) {
  if (fSocket.Open() != kOSNoErr || fSocket.Bind(address, 0) != kOSNoErr) return false;
  setBufferSizes();
  fReceiveBuffer.reset(new char[kReceiveBytes]);
  fSocket.SetTask(this);
  startTimeout();
  Signal(TaskEvent::Start);
  return true;
}

void TestMediaSession::send(const std::vector<char>& packet) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(packet);
    queued_++;
  }
  Signal(kSendEvent);
}

bool TestMediaSession::sendAndWait(const std::vector<char>& packet) {
  send(packet);
  std::unique_lock<std::mutex> lock(mutex_);
  // Read after send under the lock, so the target counts this packet and any queued before it;
  // once sent_ reaches it, the run has sent them all.
  const uint64_t target = queued_;
  return changed_.wait_for(lock, 20s, [&] { return sent_ >= target; });
}

std::vector<bool> TestMediaSession::sweepResults() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sweeps_;
}

bool TestMediaSession::waitForSweeps(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, 20s, [&] { return sweeps_.size() >= count; });
}

int64_t TestMediaSession::Run() {
  const uint32_t events = TakeEvents();
  if ((events & TaskEvent::Kill) != 0) return -1;
  if ((events & TaskEvent::Timeout) != 0) {
    const bool result = killTimeoutSink();
    std::lock_guard<std::mutex> lock(mutex_);
    sweeps_.push_back(result);
    changed_.notify_all();
  }
  recvData(&fSocket, fReceiveBuffer.get(), kReceiveBytes);

  std::vector<std::vector<char>> packets;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping under the lock lets sendToAll run without holding mutex_, so send never waits on
    // the network.
    packets.swap(pending_);
  }
  for (std::vector<char>& packet : packets) {
    sendToAll(packet.data(), static_cast<uint32_t>(packet.size()));
  }
  if (!packets.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_ += packets.size();
    changed_.notify_all();
  }
  fSocket.ArmEvent(kEventRead);
  return 0;
}

MediaSessionHandle::MediaSessionHandle(const TLXSessionSettings& settings, uint32_t address)
    : session_(new TestMediaSession(settings, &deleted_)) {
  started_ = session_->start(address);
  port_ = session_->getLocalPort();
}

MediaSessionHandle::~MediaSessionHandle() {
  session_->Signal(TaskEvent::Kill);
  PollUntil([this] { return deleted_.load(); });
}
