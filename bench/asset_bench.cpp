// Time for the asset service to answer a request (lookup + brotli decompression): the page
// itself and the largest vendor file; plus the bare lookup.
#include <benchmark/benchmark.h>

#include <string>

#include "app/assets.h"

namespace {

// The lookup here is outside the timing: it supplies the sizes for the report and turns an unknown
// path into a skipped benchmark. Each timed iteration calls serve_asset, which looks the path up
// again itself.
void serve(benchmark::State& state, std::string_view path) {
  const app::AssetEntry* entry = app::find_asset(path);
  if (!entry) {
    state.SkipWithError((std::string(path) + " is not in the table").c_str());
    return;
  }
  for (auto _ : state) {
    auto served = app::serve_asset(path);
    benchmark::DoNotOptimize(served);
  }
  // Throughput is counted in decompressed bytes, so files that compress differently stay
  // comparable.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * entry->size));
  state.SetLabel(std::string(path) + ", " + std::to_string(entry->size) + " bytes from " +
                 std::to_string(entry->compressed.size()));
}

void BM_ServeIndexHtml(benchmark::State& state) { serve(state, "/index.html"); }
BENCHMARK(BM_ServeIndexHtml)->Unit(benchmark::kMillisecond);

void BM_ServeLargestVendorFile(benchmark::State& state) {
  const app::AssetEntry* largest = nullptr;
  // The loop variable must stay a reference, because its address outlives the loop; it points into
  // the static asset table.
  for (const auto& entry : app::all_assets()) {
    if (entry.key.starts_with("/vendor/") && (!largest || entry.size > largest->size)) largest = &entry;
  }
  // Without a vendor file the bare prefix is passed, which cannot be a key, so serve reports the
  // skip.
  serve(state, largest ? largest->key : "/vendor/");
}
BENCHMARK(BM_ServeLargestVendorFile)->Unit(benchmark::kMillisecond);

void BM_ServeKatexFont(benchmark::State& state) { serve(state, "/vendor/katex/fonts/KaTeX_Main-Regular.woff2"); }
BENCHMARK(BM_ServeKatexFont)->Unit(benchmark::kMicrosecond);

void BM_FindAsset(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(app::find_asset("/vendor/tesseract/tesseract-core-simd.wasm"));
}
BENCHMARK(BM_FindAsset);

}  // namespace

BENCHMARK_MAIN();
