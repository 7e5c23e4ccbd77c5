// The WAV reader over files sox writes and over byte-built images that put every chunk
// size to the test: sizes past the end, odd sizes with and without pad, long format chunks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Mervane/Core/CWaveReader.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace af = audiofixture;

namespace {

// The format body is 16 bytes (fmt_18 adds a 2-byte extension size, fmt_too_short keeps 14) at 16
// kHz and 16 bits, which the header check below expects of every image that loads.
const std::string kFmt = af::chunk("fmt ", af::pcmFormatBody(1, 16000, 16));
const std::string kData1 = "0123456789abcdef";
const std::string kData2 = "ZYXWVUTS";

// Overwrites only the RIFF size field at bytes 4 to 7 and leaves the chunks as built.
std::string withRiffSize(std::string image, uint32_t size) {
  return image.replace(4, 4, af::le32(size));
}

struct Fixture {
  const char* name;
  std::string image;
  bool ok;
  std::string data;       // every data chunk joined
  std::string firstData;  // what the header walk finds
};

std::vector<Fixture> fixtures() {
  const std::string dataChunk = af::chunk("data", kData1);
  // Odd chunks parse with or without a pad byte. Later data chunks are joined into data, while
  // firstData is only the first. A data size past the end gives the bytes that are there. RIFF
  // sizes of 0 and 0xFFFFFFFF are ignored, but a short one (4 + 24 + 8 + 16 = 52) ends the walk
  // after the first data chunk. A huge LIST size loads with no data. Format tag 2, a 14-byte fmt
  // body, a form other than WAVE, and a header cut at 30 bytes fail.
  return {
      {"list_before_data",
       af::riff(kFmt + af::chunk("LIST", std::string("INFOISFT\x06\0\0\0Lavf5\0", 18)) + dataChunk), true, kData1,
       kData1},
      {"fmt_18", af::riff(af::chunk("fmt ", af::pcmFormatBody(1, 16000, 16) + af::le16(0)) + dataChunk),
       true, kData1, kData1},
      {"fmt_40_tag_1",
       af::riff(af::chunk("fmt ", af::pcmFormatBody(1, 16000, 16) + af::le16(22) +
                                      std::string(22, '\x7f')) +
                dataChunk),
       true, kData1, kData1},
      {"odd_chunk_padded", af::riff(kFmt + af::chunk("junk", "abc") + std::string(1, '\0') + dataChunk),
       true, kData1, kData1},
      {"odd_chunk_unpadded", af::riff(kFmt + af::chunk("junk", "abc") + dataChunk), true, kData1,
       kData1},
      {"odd_data_then_data",
       af::riff(kFmt + af::chunk("data", "odd") + std::string(1, '\0') + af::chunk("data", kData2)),
       true, "odd" + kData2, "odd"},
      {"two_data", af::riff(kFmt + dataChunk + af::chunk("bext", "xy") + af::chunk("data", kData2)),
       true, kData1 + kData2, kData1},
      {"data_cut_short", af::riff(kFmt + "data" + af::le32(1000) + kData1), true, kData1, kData1},
      {"riff_size_0", withRiffSize(af::riff(kFmt + dataChunk), 0), true, kData1, kData1},
      {"riff_size_ffffffff", withRiffSize(af::riff(kFmt + dataChunk), 0xFFFFFFFF), true, kData1,
       kData1},
      {"riff_size_short", withRiffSize(af::riff(kFmt + dataChunk + af::chunk("data", kData2)),
                                       uint32_t(4 + kFmt.size() + 8 + kData1.size())),
       true, kData1, kData1},
      {"huge_list_before_data",
       af::riff(kFmt + "LIST" + af::le32(0xFFFFFFF0) + "INFO" + dataChunk), true, "", ""},
      {"no_data", af::riff(kFmt), true, "", ""},
      {"format_tag_2",
       af::riff(af::chunk("fmt ", af::le16(2) + af::pcmFormatBody(1, 16000, 16).substr(2)) + dataChunk),
       false, "", ""},
      {"fmt_too_short", af::riff(af::chunk("fmt ", af::pcmFormatBody(1, 16000, 16).substr(0, 14)) + dataChunk),
       false, "", ""},
      {"not_wave", af::riff(kFmt + dataChunk).replace(8, 4, "AVI "), false, "", ""},
      {"header_cut", af::riff(kFmt).substr(0, 30), false, "", ""},
  };
}

// Copies the reader's sample bytes into a string so they compare directly with the expected text.
std::string held(const CWaveReader& reader) {
  return std::string(reader.data.begin(), reader.data.end());
}

}  // namespace

TEST(CWaveReader, ByteBuiltImages) {
  TempDir dir;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    // Each image is read three ways: from the file, from the same bytes in memory, and by
    // readHeader, which only locates the first data chunk.
    const std::string path = dir.write(std::string(f.name) + ".wav", f.image);
    CWaveReader fromFile;
    EXPECT_EQ(fromFile.loadFile(path.c_str()), f.ok);
    EXPECT_EQ(held(fromFile), f.data);

    CWaveReader fromMemory;
    EXPECT_EQ(fromMemory.loadMemory(reinterpret_cast<const uint8_t*>(f.image.data()), f.image.size()),
              f.ok);
    EXPECT_EQ(held(fromMemory), f.data);

    CWaveReader header;
    EXPECT_EQ(header.readHeader(path.c_str()), f.ok);
    EXPECT_FALSE(header.hasData());
    // The offset and size index the image itself, so an empty expectation needs a size of 0 for
    // failing and data-less images.
    EXPECT_EQ(f.image.substr(header.firstDataOffset, header.firstDataSize), f.firstData);
    if (f.ok) {
      EXPECT_EQ(header.format.sampleRate, 16000u);
      EXPECT_EQ(header.format.bitsPerSample, 16u);
    }
  }
}

TEST(CWaveReader, FileLoadsReplaceAndMemoryLoadsAppend) {
  TempDir dir;
  const std::string image = af::riff(kFmt + af::chunk("data", kData1));
  const std::string path = dir.write("a.wav", image);
  CWaveReader reader;
  ASSERT_TRUE(reader.loadFile(path.c_str()));
  ASSERT_TRUE(reader.loadFile(path.c_str()));
  EXPECT_EQ(held(reader), kData1);
  ASSERT_TRUE(reader.loadMemory(reinterpret_cast<const uint8_t*>(image.data()), image.size()));
  EXPECT_EQ(held(reader), kData1 + kData1);
  // clear() empties the reader; then a missing file, a directory path and a null buffer all fail
  // to load.
  reader.clear();
  EXPECT_FALSE(reader.hasData());
  EXPECT_FALSE(reader.loadFile(dir.file("missing.wav").c_str()));
  EXPECT_FALSE(reader.loadFile(dir.path().c_str()));
  EXPECT_FALSE(reader.loadMemory(nullptr, 100));
}

TEST(CWaveReader, FilesWrittenBySox) {
  // A missing sox fails the test rather than skipping it.
  if (af::soxPath().empty()) {
    FAIL() << af::kNoSox;
  }
  TempDir dir;
  struct Case {
    const char* name;
    uint32_t rate;
    int channels;
    int bits;
    bool ok;
  };
  // The extensible format's tag is not 1, so its load fails like format_tag_2, and the case stops
  // after that check.
  const Case cases[] = {
      {"mono 8 kHz", 8000, 1, 16, true},       {"mono 16 kHz", 16000, 1, 16, true},
      {"mono 44.1 kHz", 44100, 1, 16, true},   {"stereo 16 kHz", 16000, 2, 16, true},
      {"24-bit (extensible)", 16000, 1, 24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string wav = dir.file("sox.wav");
    ASSERT_TRUE(af::runSox({"-n", "-r", std::to_string(c.rate), "-c", std::to_string(c.channels),
                            "-b", std::to_string(c.bits), wav, "synth", "0.3", "sine", "440"}));
    CWaveReader reader;
    ASSERT_EQ(reader.loadFile(wav.c_str()), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(reader.format.sampleRate, c.rate);
    EXPECT_EQ(reader.format.channels, c.channels);
    const std::string raw = dir.file("sox.raw");
    // sox writes the same audio as headerless raw samples, the reference for the reader's data.
    ASSERT_TRUE(af::runSox({wav, "-t", "raw", "-"}, raw));
    EXPECT_EQ(held(reader), af::readFile(raw));
    // 0.3 s of 16-bit samples: for 16 kHz stereo, 16000 * 3 / 10 = 4800 frames * 2 channels * 2
    // bytes = 19200 bytes.
    EXPECT_EQ(reader.data.size(), size_t(c.rate * 3 / 10) * c.channels * 2);
  }
}
