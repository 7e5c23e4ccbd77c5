// The two sides of a capture task and the session it feeds, kept small so that another build
// can put a capture task of its own behind the same session.
#ifndef MERVANE_CORE_TLXCAPTURETASK_H_
#define MERVANE_CORE_TLXCAPTURETASK_H_

#include <cstdint>

// What a capture task calls on the session it feeds, on the capture task's thread.
class TLXCaptureSink {
 public:
  virtual ~TLXCaptureSink() = default;
  // Sends one packet (the session's header space, then one block) to every terminal.
  virtual void sendCapturedPacket(char* packet, uint32_t length) = 0;
  // The capture task's last call on the sink, from its destructor.
  virtual void captureGone() = 0;
};

// A task that captures sound and hands it to its sink in packets. The session that creates
// it calls every operation but kill from its own thread; the task deletes itself on kill.
class TLXCaptureTask {
 public:
  static constexpr int kOK = 0;
  static constexpr int kFailed = -1;

  virtual ~TLXCaptureTask() = default;
  // Opens the capture with `reserve` header bytes before each block; kOK or kFailed.
  virtual int open(int reserve) = 0;
  // Sets the sink that every packet goes to.
  virtual void setSink(TLXCaptureSink* sink) = 0;
  // Lets the task start running.
  virtual void start() = 0;
  // Stops the capture; the task ends and is deleted on its own thread.
  virtual void kill() = 0;
};

#endif  // MERVANE_CORE_TLXCAPTURETASK_H_
