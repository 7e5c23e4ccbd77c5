// A comfort-noise source: the 16-bit PCM data of a WAVE file, handed out in frame-sized
// pieces that loop to the start. The data is taken to be at -40 dB. A missing file, one
// that is not 16-bit PCM or one shorter than a frame gives no noise. Owned by the switch
// and used under its lock.
#ifndef MERVANE_CORE_CCOMFORTNOISE_H_
#define MERVANE_CORE_CCOMFORTNOISE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CComfortNoise {
 public:
  static constexpr const char* kDefaultPath = "./data/cng.wav";
  static constexpr int kLevelDb = -40;

  // Loads the file at `path` (16-bit PCM only).
  explicit CComfortNoise(const std::string& path);
  // Serves `data` as the noise (tests).
  explicit CComfortNoise(std::vector<uint8_t> data) : fData(std::move(data)) {}

  // Copies the next `length` bytes into `buffer`, going back to the start first when they
  // would run past the end. Returns the offset copied from, or -1 when the data is not
  // longer than `length` (the buffer is left alone).
  long read(uint8_t* buffer, size_t length);

  size_t size() const { return fData.size(); }

 private:
  std::vector<uint8_t> fData;
  size_t fPosition = 0;
};

#endif  // MERVANE_CORE_CCOMFORTNOISE_H_
