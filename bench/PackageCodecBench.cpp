// Blocks per second of the package codec on a 4 MiB firmware, beside the bare RSA calls
// for the same number of blocks: the difference is the codec's own overhead.
#include <benchmark/benchmark.h>
#include <openssl/rsa.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PackageCodec.h"
#include "RsaKey.h"

namespace {

// 4 << 20 is 4 MiB; the package's block count, and so every benchmark's work, scales with it.
constexpr size_t kFirmwareSize = 4 << 20;

struct Fixture {
  // A 1024-bit key gives 128-byte RSA blocks, the size the raw loops hard-code.
  RsaKey key = RsaKey::generate(1024, 3);
  std::string firmwarePath;
  std::vector<uint8_t> package;
  int64_t blocks = 0;

  Fixture() {
    // mkstemp fills in the Xs in place, so pattern then holds the real path.
    char pattern[] = "/tmp/mervane-bench-XXXXXX";
    int fd = mkstemp(pattern);
    firmwarePath = pattern;
    std::vector<uint8_t> firmware(kFirmwareSize);
    // Byte i is (i * 131 + 7) mod 256; for example, byte 1 is 138.
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<uint8_t>(i * 131 + 7);
    // Aborts on a failed open or a short write, so no benchmark runs on a partial file.
    if (fd < 0 || write(fd, firmware.data(), firmware.size()) != static_cast<ssize_t>(firmware.size())) {
      std::abort();
    }
    close(fd);
    PackageCodec codec(key.get());
    UpdatePackageHeader header;
    if (!codec.encryptFileToBuffer(&header, firmwarePath, &package)) std::abort();
    // Integer division gives the block count that reportBlocks and both raw loops use, so all four
    // benchmarks do the same number of blocks.
    blocks = static_cast<int64_t>(package.size()) / codec.blockSize();
  }
  ~Fixture() { std::remove(firmwarePath.c_str()); }
};

// The fixture is built on the first call, which each benchmark makes before its timed loop. Its
// destructor deletes the temporary file at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void reportBlocks(benchmark::State& state) {
  // kIsRate divides blocks times iterations by elapsed time, giving blocks per second.
  state.counters["blocks/s"] = benchmark::Counter(
      static_cast<double>(fixture().blocks * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CodecEncrypt(benchmark::State& state) {
  PackageCodec codec(fixture().key.get());
  std::vector<uint8_t> package;
  for (auto _ : state) {
    UpdatePackageHeader header;
    if (!codec.encryptFileToBuffer(&header, fixture().firmwarePath, &package)) std::abort();
    benchmark::DoNotOptimize(package.data());
  }
  reportBlocks(state);
}

void BM_CodecDecrypt(benchmark::State& state) {
  PackageCodec codec(fixture().key.get());
  std::vector<uint8_t> payload;
  for (auto _ : state) {
    UpdatePackageHeader header;
    const auto& package = fixture().package;
    if (!codec.decryptBuffer(&header, package.data(), package.size(), &payload)) std::abort();
    benchmark::DoNotOptimize(payload.data());
  }
  reportBlocks(state);
}

void BM_RawSign(benchmark::State& state) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(fixture().key.get(), nullptr);
  EVP_PKEY_sign_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  // 117 is 128 minus the 11 bytes of PKCS#1 v1.5 padding, the largest input one block takes.
  // chunk[0] changes per block so the inputs differ.
  std::vector<uint8_t> chunk(117, 0x5A);
  std::vector<uint8_t> block(128);
  for (auto _ : state) {
    for (int64_t i = 0; i < fixture().blocks; ++i) {
      size_t length = block.size();
      chunk[0] = static_cast<uint8_t>(i);
      if (EVP_PKEY_sign(ctx, block.data(), &length, chunk.data(), chunk.size()) != 1) std::abort();
    }
    benchmark::DoNotOptimize(block.data());
  }
  EVP_PKEY_CTX_free(ctx);
  reportBlocks(state);
}

void BM_RawVerifyRecover(benchmark::State& state) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(fixture().key.get(), nullptr);
  EVP_PKEY_verify_recover_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  std::vector<uint8_t> plain(128);
  const auto& package = fixture().package;
  for (auto _ : state) {
    for (int64_t i = 0; i < fixture().blocks; ++i) {
      size_t length = plain.size();
      // Reads the codec's package as consecutive 128-byte blocks from offset 0 and aborts on any
      // block that fails to recover.
      if (EVP_PKEY_verify_recover(ctx, plain.data(), &length, package.data() + i * 128, 128) != 1) {
        std::abort();
      }
    }
    benchmark::DoNotOptimize(plain.data());
  }
  EVP_PKEY_CTX_free(ctx);
  reportBlocks(state);
}

// The registration order puts each codec benchmark beside its bare-RSA counterpart.
BENCHMARK(BM_CodecEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSign)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodecDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawVerifyRecover)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
