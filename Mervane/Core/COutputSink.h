// Where the mic-talk switch delivers the audio meant for one party. The switch calls write
// under its own lock, from the task thread of whichever party fed it.
#ifndef MERVANE_CORE_COUTPUTSINK_H_
#define MERVANE_CORE_COUTPUTSINK_H_

#include <cstddef>
#include <cstdint>

class COutputSink {
 public:
  COutputSink() = default;
  virtual ~COutputSink() = default;
  COutputSink(const COutputSink&) = delete;
  COutputSink& operator=(const COutputSink&) = delete;

  // Delivers one frame of native-order 16-bit samples; returns the length taken.
  virtual long write(const uint8_t* data, size_t length) = 0;
};

#endif  // MERVANE_CORE_COUTPUTSINK_H_
