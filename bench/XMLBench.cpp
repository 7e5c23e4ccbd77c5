// Parse and format throughput of the XML reader and writer over a generated 1 MiB document
// (about 10k tags with attributes and values), beside the practical floor: one memchr pass
// that counts '<' over the same bytes. Each XML benchmark reports `x_memchr`, how many
// times slower than that pass it runs, with the pass measured in the same run.
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstring>
#include <memory>
#include <string>

#include "Mervane/Core/TLXXmlHelper.h"
#include "Mervane/Core/XMLTag.h"

namespace {

constexpr size_t kDocumentSize = 1024 * 1024;
constexpr int kGroups = 100;
constexpr int kItemsPerGroup = 100;

// Builds 100 groups of 100 items, each item with three attributes and a text value whose
// length brings the formatted document to about 1 MiB.
std::unique_ptr<XMLTag> BuildTree(size_t valueLength) {
  auto root = std::make_unique<XMLTag>("config");
  root->AddAttribute("version", 3);
  for (int g = 0; g < kGroups; ++g) {
    XMLTag* group = new XMLTag("group");
    group->AddAttribute("id", g);
    for (int i = 0; i < kItemsPerGroup; ++i) {
      XMLTag* item = new XMLTag("item");
      item->AddAttribute("id", g * kItemsPerGroup + i);
      item->AddAttribute("name", ("terminal-" + std::to_string(i)).c_str());
      item->AddAttribute("type", i % 2 == 0 ? "IP" : "MIC01");
      std::string value = "zone " + std::to_string(g) + " & port " + std::to_string(i) + " ";
      value.resize(valueLength, 'v');
      item->SetValue(value.c_str());
      group->AddEmbeddedTag(item);
    }
    root->AddEmbeddedTag(group);
  }
  return root;
}

struct Document {
  std::unique_ptr<XMLTag> tree;
  std::string text;
};

const Document& TheDocument() {
  static const Document document = [] {
    const size_t probe = std::strlen(TLXXmlHelper::serializeXml(BuildTree(0).get()));
    const size_t valueLength = (kDocumentSize - probe) / (kGroups * kItemsPerGroup);
    Document d{BuildTree(valueLength), ""};
    d.text = TLXXmlHelper::serializeXml(d.tree.get());
    return d;
  }();
  return document;
}

// CPU seconds of this thread, so that a busy machine does not skew the ratio.
double ThreadCpuSeconds() {
  timespec now;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

size_t CountOpenings(const std::string& text) {
  size_t count = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while ((p = static_cast<const char*>(std::memchr(p, '<', end - p))) != nullptr) {
    ++count;
    ++p;
  }
  return count;
}

// Bytes per CPU second of the memchr pass, measured once (best of 200 passes).
double MemchrBytesPerSecond() {
  static const double rate = [] {
    const std::string& text = TheDocument().text;
    double best = 1e9;
    for (int i = 0; i < 200; ++i) {
      const double start = ThreadCpuSeconds();
      benchmark::DoNotOptimize(CountOpenings(text));
      const double took = ThreadCpuSeconds() - start;
      if (took > 0 && took < best) best = took;
    }
    return static_cast<double>(text.size()) / best;
  }();
  return rate;
}

// Runs `body` as the benchmark loop and reports bytes and the ratio to the memchr pass.
template <typename Body>
void Measure(benchmark::State& state, Body body) {
  const size_t bytes = TheDocument().text.size();
  const double floor = MemchrBytesPerSecond();
  const double start = ThreadCpuSeconds();
  for (auto _ : state) body();
  const double took = ThreadCpuSeconds() - start;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  const double rate = static_cast<double>(state.iterations() * bytes) / took;
  state.counters["x_memchr"] = floor / rate;
}

void BM_XmlParse(benchmark::State& state) {
  const std::string& text = TheDocument().text;
  Measure(state, [&] {
    XMLTag root;
    benchmark::DoNotOptimize(TLXXmlHelper::parseXmlText(text.c_str(), &root));
  });
}
BENCHMARK(BM_XmlParse)->Unit(benchmark::kMillisecond);

void BM_XmlFormat(benchmark::State& state) {
  XMLTag* tree = TheDocument().tree.get();
  Measure(state, [&] { benchmark::DoNotOptimize(TLXXmlHelper::serializeXml(tree)); });
}
BENCHMARK(BM_XmlFormat)->Unit(benchmark::kMillisecond);

void BM_MemchrCountOpenings(benchmark::State& state) {
  const std::string& text = TheDocument().text;
  for (auto _ : state) benchmark::DoNotOptimize(CountOpenings(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["tags"] = static_cast<double>(CountOpenings(text)) / 2;
}
BENCHMARK(BM_MemchrCountOpenings)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
