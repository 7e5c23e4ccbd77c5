// IMA ADPCM codec throughput on a 10-minute 16 kHz mono signal, in MB/s of 16-bit PCM, in
// memory and file to file, side by side with sox doing the same conversions on the same
// files (sox's wall time per run minus its start-up, measured on a 0.1 s file). Also the
// encoder's allocations per block (a counting operator new in this binary), and the cost of
// one wave-source block (read 1010 bytes and encode) against the file read alone.
//   build/bench/bin/bench_core_ima_codec
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "Mervane/Core/ImaAdpcm.h"
#include "Mervane/Core/ImaBlocks.h"
#include "Mervane/Core/TLXWavSource.h"
#include "runtime/OSFileSource.h"
#include "support/AudioFixture.h"
#include "support/TempDir.h"

namespace {

// Counts every call to the global operator new and new[] in this binary, the benchmark library's
// own allocations included; BM_EncodeInMemory takes the difference across one encode pass to get
// the allocations made while encoding.
uint64_t gAllocations = 0;

// A zero-byte request still gets one byte, so each new returns a distinct non-null pointer, and a
// failed malloc throws std::bad_alloc instead of returning null, as operator new must.
void* countedAllocation(size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Replacing the global operators routes all allocations through the counter; every delete form,
// sized ones included, must free with std::free because the memory came from malloc.
void* operator new(size_t size) { return countedAllocation(size); }
void* operator new[](size_t size) { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace af = audiofixture;
using Clock = std::chrono::steady_clock;

namespace {

// 16000 samples per second for 600 seconds gives 9,600,000 samples before trimming to whole
// blocks.
constexpr uint32_t kRate = 16000;
constexpr double kSeconds = 600;

struct Files {
  TempDir dir;
  // Trimmed to a whole number of kImaBlockSamples, so every encode pass fills exactly
  // f.blocks.size() bytes.
  std::vector<int16_t> pcm;  // whole blocks
  std::string blocks;        // our encoding of pcm
  std::string pcmWav;        // paths
  std::string imaWav;
  std::string shortWav;
  double pcmMegabytes = 0;
};

Files& files() {
  // Built once on the first call and never deleted, so the temporary directory and its files stay
  // for the whole run.
  static Files* f = [] {
    auto* f = new Files;
    std::vector<int16_t> sweep = af::sweep(kRate, 20, 50, 7000);
    const std::vector<int16_t> noise = af::whiteNoise(sweep.size(), -20);
    // Each sample is half the sweep plus the noise sample at the same index.
    for (size_t i = 0; i < sweep.size(); ++i) sweep[i] = int16_t(sweep[i] / 2 + noise[i]);
    // The integer divide then multiply drops any partial block at the end.
    const size_t count = size_t(kRate * kSeconds) / kImaBlockSamples * kImaBlockSamples;
    f->pcm.resize(count);
    // The sweep repeats from its start as often as needed to fill ten minutes.
    for (size_t i = 0; i < count; ++i) f->pcm[i] = sweep[i % sweep.size()];
    f->blocks = imaEncodeBlocks(f->pcm);
    f->pcmWav = f->dir.write("in.wav", af::pcmWav(f->pcm, kRate));
    f->imaWav = f->dir.write("in_ima.wav", af::imaWav(f->blocks, kRate, uint32_t(count)));
    // 16000 / 10 = 1600 silent samples, 0.1 s, used only to measure sox's fixed cost per run.
    f->shortWav = f->dir.write("short.wav", af::pcmWav(std::vector<int16_t>(kRate / 10, 0), kRate));
    // Two bytes per 16-bit sample, so at most 9,600,000 × 2 = 19.2 MB.
    f->pcmMegabytes = double(count) * 2 / 1e6;
    return f;
  }();
  return *f;
}

void BM_EncodeInMemory(benchmark::State& state) {
  Files& f = files();
  // Sized to the reference encoding so blocks are written in place and the timed loop itself
  // allocates nothing.
  std::string out(f.blocks.size(), '\0');
  uint64_t allocations = 0;
  for (auto _ : state) {
    const uint64_t before = gAllocations;
    // A fresh state each pass, so every pass encodes from the same starting point.
    AdpcmState s;
    uint8_t* block = reinterpret_cast<uint8_t*>(out.data());
    for (size_t at = 0; at < f.pcm.size(); at += kImaBlockSamples, block += kImaBlockBytes) {
      adpcmEncodeBlock(f.pcm.data() + at, block, &s);
    }
    allocations += gAllocations - before;
    benchmark::DoNotOptimize(out.data());
  }
  // Total allocations divided by passes times blocks per pass, giving the average per encoded
  // block.
  state.counters["allocations/block"] =
      double(allocations) / double(state.iterations() * (f.pcm.size() / kImaBlockSamples));
}

void BM_DecodeInMemory(benchmark::State& state) {
  Files& f = files();
  std::vector<int16_t> out(f.pcm.size());
  for (auto _ : state) {
    for (size_t b = 0; b * kImaBlockBytes < f.blocks.size(); ++b) {
      adpcmDecodeBlock(reinterpret_cast<const uint8_t*>(f.blocks.data()) + b * kImaBlockBytes,
                       out.data() + b * kImaBlockSamples);
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// File to file with our codec: stdio in, blocks out, as a converter would do it.
void encodeFile(const std::string& in, const std::string& out) {
  FILE* src = std::fopen(in.c_str(), "rb");
  FILE* dst = std::fopen(out.c_str(), "wb");
  // Skips a 44-byte header, the same offset BM_FileReadAlone starts from.
  std::fseek(src, 44, SEEK_SET);
  int16_t samples[kImaBlockSamples];
  uint8_t block[kImaBlockBytes];
  AdpcmState s;
  std::fwrite("RIFF\0\0\0\0WAVE", 1, 12, dst);  // a header placeholder of the same cost
  // Stops at the first short read, so a trailing partial block is not encoded.
  while (std::fread(samples, 2, kImaBlockSamples, src) == size_t(kImaBlockSamples)) {
    adpcmEncodeBlock(samples, block, &s);
    std::fwrite(block, 1, sizeof block, dst);
  }
  std::fclose(src);
  std::fclose(dst);
}

void decodeFile(const std::string& in, const std::string& out) {
  FILE* src = std::fopen(in.c_str(), "rb");
  FILE* dst = std::fopen(out.c_str(), "wb");
  char header[512];
  // head holds however many bytes fread returned, up to 512; skipping 8 bytes past the "data" tag
  // passes the tag and its 4-byte size to reach the first block.
  const std::string head(header, std::fread(header, 1, sizeof header, src));
  std::fseek(src, long(head.find("data") + 8), SEEK_SET);
  uint8_t block[kImaBlockBytes];
  int16_t samples[kImaBlockSamples];
  while (std::fread(block, 1, sizeof block, src) == sizeof block) {
    adpcmDecodeBlock(block, samples);
    std::fwrite(samples, 2, kImaBlockSamples, dst);
  }
  std::fclose(src);
  std::fclose(dst);
}

void BM_EncodeFileToFile(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) encodeFile(f.pcmWav, f.dir.file("ours_ima.wav"));
}

void BM_DecodeFileToFile(benchmark::State& state) {
  Files& f = files();
  for (auto _ : state) decodeFile(f.imaWav, f.dir.file("ours.raw"));
}

// Wall time of one whole sox process, start-up included; a failed run is only reported on stderr
// and its time is still returned.
double soxSeconds(const std::vector<std::string>& args) {
  const Clock::time_point start = Clock::now();
  if (!af::runSox(args)) std::fprintf(stderr, "sox failed\n");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// sox's start-up and file handling on a 0.1 s file: the median of 9 runs.
double soxStartup(const std::vector<std::string>& args) {
  // Nine runs sorted, and index 4 is the median, which a single slow run cannot move.
  std::vector<double> runs;
  for (int i = 0; i < 9; ++i) runs.push_back(soxSeconds(args));
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

void BM_SoxEncode(benchmark::State& state) {
  Files& f = files();
  // The start-up cost is measured with the same encode options on the 0.1 s file.
  const double startup = soxStartup({f.shortWav, "-e", "ima-adpcm", f.dir.file("s.wav")});
  for (auto _ : state) {
    // With UseManualTime this value becomes the iteration's time, so the figure is sox's
    // conversion work without its fixed start-up.
    state.SetIterationTime(
        soxSeconds({f.pcmWav, "-e", "ima-adpcm", f.dir.file("sox_ima.wav")}) - startup);
  }
  state.counters["startup ms"] = startup * 1e3;
}

void BM_SoxDecode(benchmark::State& state) {
  Files& f = files();
  const std::string shortIma = f.dir.file("short_ima.wav");
  // The short IMA file is made first so decode start-up is measured on IMA input of the same kind.
  af::runSox({f.shortWav, "-e", "ima-adpcm", shortIma});
  const double startup = soxStartup({shortIma, "-t", "raw", "-e", "signed", "-b", "16", f.dir.file("s.raw")});
  for (auto _ : state) {
    state.SetIterationTime(
        soxSeconds({f.imaWav, "-t", "raw", "-e", "signed", "-b", "16", f.dir.file("sox.raw")}) -
        startup);
  }
  state.counters["startup ms"] = startup * 1e3;
}

// One wave-source block (read 1010 bytes, encode) against reading the same 1010 bytes.
void BM_WavSourceBlock(benchmark::State& state) {
  Files& f = files();
  TLXWavSource source;
  uint8_t* const* buffer = nullptr;
  const int* length = nullptr;
  source.open(f.pcmWav.c_str(), 12, &buffer, &length);
  for (auto _ : state) {
    // At end of file the source is reopened with the clock paused, so rewinding is not counted as
    // block cost.
    if (source.read() <= 0) {
      state.PauseTiming();
      source.open(f.pcmWav.c_str(), 12, &buffer, &length);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(*buffer);
  }
}

void BM_FileReadAlone(benchmark::State& state) {
  Files& f = files();
  OSFileSource file;
  file.Open(f.pcmWav.c_str());
  uint8_t pcm[kImaBlockPcmBytes];
  uint64_t position = 44;
  for (auto _ : state) {
    uint32_t got = 0;
    file.ReadAt(position, pcm, sizeof pcm, &got);
    // A short read means end of data: the next read starts again at byte 44, so later iterations
    // read full chunks.
    position = got == sizeof pcm ? position + got : 44;
    benchmark::DoNotOptimize(pcm);
  }
}

// Prints the usual table, then MB/s of each codec run and the ratios to sox.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      // Per-iteration seconds; the max with 1 keeps a run with zero iterations from dividing by
      // zero.
      const double seconds = run.real_accumulated_time / double(std::max<int64_t>(run.iterations, 1));
      if (name.rfind("BM_WavSourceBlock", 0) == 0) blockNs_ = seconds * 1e9;
      if (name.rfind("BM_FileReadAlone", 0) == 0) readNs_ = seconds * 1e9;
      for (const char* key : {"BM_EncodeInMemory", "BM_DecodeInMemory", "BM_EncodeFileToFile",
                              "BM_DecodeFileToFile", "BM_SoxEncode", "BM_SoxDecode"}) {
        // rfind(key, 0) == 0 is a prefix test, so names with suffixes added by the library still
        // match; for example 19.2 MB in 0.1 s gives 192 MB/s.
        if (name.rfind(key, 0) == 0) mbps_[key] = files().pcmMegabytes / seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void summary() const {
    // A benchmark filtered out of the run reads as 0 MB/s, and its ratios print as 0 instead of
    // dividing by zero.
    auto at = [this](const char* key) {
      auto it = mbps_.find(key);
      return it == mbps_.end() ? 0.0 : it->second;
    };
    std::printf("\n%.1f MB of PCM (10 min, 16 kHz mono)\n", files().pcmMegabytes);
    std::printf("%-10s %14s %14s %14s %10s %10s\n", "", "ours memory", "ours file", "sox file",
                "mem/sox", "file/sox");
    for (const char* dir : {"Encode", "Decode"}) {
      const double mem = at((std::string("BM_") + dir + "InMemory").c_str());
      const double file = at((std::string("BM_") + dir + "FileToFile").c_str());
      const double sox = at((std::string("BM_Sox") + dir).c_str());
      std::printf("%-10s %11.1f MB/s %9.1f MB/s %9.1f MB/s %9.1fx %9.1fx\n", dir, mem, file, sox,
                  sox > 0 ? mem / sox : 0, sox > 0 ? file / sox : 0);
    }
    // The block cost minus the bare read cost is the time that encoding adds to each block.
    std::printf("wave-source block: %.0f ns, file read alone %.0f ns (encode adds %.0f ns)\n",
                blockNs_, readNs_, blockNs_ - readNs_);
  }

 private:
  std::map<std::string, double> mbps_;
  double blockNs_ = 0;
  double readNs_ = 0;
};

}  // namespace

// Each in-process benchmark runs for at least 2 s; the sox ones below run exactly 5 times because
// each run starts a process.
BENCHMARK(BM_EncodeInMemory)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeInMemory)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_EncodeFileToFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_DecodeFileToFile)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SoxEncode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SoxDecode)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WavSourceBlock);
BENCHMARK(BM_FileReadAlone);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Stops before any benchmark runs when sox cannot be found.
  if (af::soxPath().empty()) {
    std::fprintf(stderr, "%s\n", af::kNoSox);
    return 1;
  }
  // Builds the fixture before timing starts, so the first benchmark does not pay for generating
  // and writing the files.
  files();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Called after all runs, once the reporter has collected every rate.
  reporter.summary();
  benchmark::Shutdown();
  return 0;
}
