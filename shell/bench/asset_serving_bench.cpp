// Time to answer one request for the largest embedded file: exact-key lookup, a fresh brotli
// decode (nothing is cached) and content typing.
#include <benchmark/benchmark.h>

#include "asset_server.hpp"
#include "startup.hpp"

namespace {

// Compares the stored, compressed sizes and skips slots with an empty key. On a tie the first slot
// wins, and a table without files gives an empty key.
std::string largest_key() {
    const auto& table = morvalen::interface_files();
    std::string key;
    std::size_t size = 0;
    for (std::size_t i = 0; i < table.slot_count(); ++i) {
        const auto& slot = table.slot(i);
        if (!slot.key.empty() && slot.size > size) {
            size = slot.size;
            key = std::string(slot.key);
        }
    }
    return key;
}

void BM_ServeLargestFile(benchmark::State& state) {
    // Found before the loop so that the scan of the table is not timed.
    const std::string key = largest_key();
    const auto* file = morvalen::interface_files().find(key);
    state.SetLabel(key + " (" + std::to_string(file->size) + " compressed bytes)");
    std::size_t served = 0;
    for (auto _ : state) {
        auto asset = morvalen::serve_asset(morvalen::interface_files(), key);
        served = asset.body.size();
        benchmark::DoNotOptimize(asset);
    }
    // Throughput counts decoded bytes, the body size times the iterations, while the label shows
    // the compressed size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served));
}
BENCHMARK(BM_ServeLargestFile)->Unit(benchmark::kMicrosecond);

// Times the lookup alone, to tell its share of BM_ServeLargestFile from the decoding.
void BM_LookupOnly(benchmark::State& state) {
    const std::string key = largest_key();
    for (auto _ : state)
        benchmark::DoNotOptimize(morvalen::interface_files().find(key));
}
BENCHMARK(BM_LookupOnly);

}  // namespace

BENCHMARK_MAIN();
