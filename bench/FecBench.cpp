// The XOR parity code per 268-byte media packet: a send (header and folds, with the
// delivery replaced by nothing) and a receive intake (a group of ten data packets and five
// parities, one packet per iteration), against a plain XOR of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Mervane/Core/TLXFecReceiveState.h"
#include "Mervane/Core/TLXFecSink.h"
#include "runtime/UDPSocket.h"

namespace {

constexpr uint32_t kPacketBytes = 268;

struct UnopenedSocket {
  UDPSocket socket{nullptr, Socket::kWantsDemuxer};
};

// Builds and folds, and keeps what it would have sent (when asked to) instead of sending.
class QuietFecSink : private UnopenedSocket, public TLXFecSink {
 public:
  QuietFecSink() : TLXFecSink(&socket) {}
  std::vector<std::vector<uint8_t>>* keep = nullptr;

 protected:
  bool deliver(const char* packet, uint32_t length) override {
    if (keep != nullptr) keep->emplace_back(packet, packet + length);
    return true;
  }
};

void BM_FecSend(benchmark::State& state) {
  QuietFecSink sink;
  std::vector<char> packet(kPacketBytes, 5);
  for (auto _ : state) {
    sink.send(packet.data(), kPacketBytes);
    benchmark::DoNotOptimize(packet.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPacketBytes);
}

void BM_FecReceive(benchmark::State& state) {
  // One group as sent with parities, packet 6 lost so that one rebuild happens per group.
  QuietFecSink sink;
  std::vector<std::vector<uint8_t>> sent;
  sink.keep = &sent;
  sink.setSendParity(true);
  std::vector<char> packet(kPacketBytes, 5);
  for (int i = 0; i < 10; i++) sink.send(packet.data(), kPacketBytes);
  sent.erase(sent.begin() + 6);

  TLXFecReceiveState receive;
  size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(receive.intake(sent[next].data(), sent[next].size()));
    if (++next == sent.size()) {
      next = 0;
      receive.reset();
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_PlainXor(benchmark::State& state) {
  std::vector<uint8_t> source(kPacketBytes, 5);
  std::vector<uint8_t> target(kPacketBytes, 0);
  for (auto _ : state) {
    for (uint32_t i = 0; i < kPacketBytes; i++) target[i] ^= source[i];
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * kPacketBytes);
}

BENCHMARK(BM_FecSend);
BENCHMARK(BM_FecReceive);
BENCHMARK(BM_PlainXor);

}  // namespace

BENCHMARK_MAIN();
