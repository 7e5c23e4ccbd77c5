/*
 * Writes a 440 Hz tone of the given rate and length as a PCM WAV file.
 */
#include "Mervane/Core/LiveSessionTestSupport.h"

#include "support/AudioFixture.h"

void WriteToneWav(const std::string& path, uint32_t rate, size_t samples) {
  std::ofstream out(path, std::ios::binary);
  out << audiofixture::pcmWav(audiofixture::tone(rate, samples, 440.0, 0.5), rate);
}
