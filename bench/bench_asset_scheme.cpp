// The app:// handler's work per request: find the asset (with fallbacks) and decompress it.
// Measured over the embedded table as built, and over a synthetic 3 MB script the size of the
// front end's main bundle, compressed as the build compresses it.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "host/asset_scheme.hpp"
#include "host/embedded_files.hpp"

namespace {

using tessary::host::answer_asset_request;
using tessary::host::EmbeddedFile;

// One iteration serves the whole table, so the reported time is for the full set of assets and not
// for one request.
void BM_ServeEveryEmbeddedAsset(benchmark::State& state) {
  const auto table = tessary::host::embedded_assets();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : table) {
      auto answer = answer_asset_request(table, file.key);
      benchmark::DoNotOptimize(answer);
      // Adds up across all iterations, so the total goes to SetBytesProcessed as it is, while the
      // item count below still has to be multiplied by the iterations.
      bytes += file.size;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(table.size()));
}
BENCHMARK(BM_ServeEveryEmbeddedAsset);

void BM_ServeRouteFallback(benchmark::State& state) {
  const auto table = tessary::host::embedded_assets();
  for (auto _ : state) {
    auto answer = answer_asset_request(table, "/schedules?tab=history");
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServeRouteFallback);

struct LargeScript {
  std::string text;
  std::string blob;
  EmbeddedFile entry[1];
  // The fixed seed gives the same text on each run, so timings stay comparable. entry keeps a raw
  // pointer into blob, so a copy of this object would still point at the original's blob.
  LargeScript() {
    static const char* words[] = {"const ", "function ", "return ", "this.", "props", "state", "=>", "{", "}", "(",
                                  ")", ";\n", "useEffect", "invoke(", "'get_settings'", "await ", "if (", "else ",
                                  "null", "undefined", "React.createElement", "className:", "\"flex gap-2\"", "0x1f"};
    std::mt19937 random(42);
    while (text.size() < 3 * 1024 * 1024) text += words[random() % (sizeof words / sizeof *words)];
    // Sized for zstd's worst case first, so the output is sure to fit; the next line trims the
    // buffer to the length that was written.
    blob.resize(ZSTD_compressBound(text.size()));
    blob.resize(ZSTD_compress(blob.data(), blob.size(), text.data(), text.size(), 19));
    // Set only after the last resize, since a resize that reallocates would leave the pointer
    // dangling.
    entry[0] = {"/assets/index-deadbeef.js", reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), text.size()};
  }
};

void BM_ServeThreeMegabyteScript(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count, and the slow level 19 compression should run once.
  static const LargeScript script;
  for (auto _ : state) {
    auto answer = answer_asset_request(script.entry, "/assets/index-deadbeef.js");
    benchmark::DoNotOptimize(answer);
  }
  // Throughput counts the decompressed text, not the smaller blob.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(script.text.size()));
  state.counters["compressed_bytes"] = static_cast<double>(script.blob.size());
}
BENCHMARK(BM_ServeThreeMegabyteScript)->Unit(benchmark::kMillisecond);

}  // namespace
