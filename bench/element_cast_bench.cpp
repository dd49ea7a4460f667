// The saturating F32 to I32 conversion of the element vectors and the Cast stage, against a
// plain copy of the same elements as the baseline.
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "tindra/data_type/element_cast.hpp"

namespace {

constexpr std::uint64_t element_count = 4096;

// Values across the whole range, with some NaNs and values past the I32 range.
std::vector<float> inputs() {
    std::mt19937 random(0xCA57);
    std::uniform_real_distribution<float> spread(-4e9f, 4e9f);
    std::vector<float> values(element_count);
    for (float& v : values) v = spread(random);
    for (std::uint64_t i = 0; i < element_count; i += 64)
        values[i] = std::numeric_limits<float>::quiet_NaN();
    return values;
}

void BM_CopyF32(benchmark::State& state) {
    const std::vector<float> src = inputs();
    std::vector<float> dst(element_count);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), element_count * sizeof(float));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * element_count);
}
BENCHMARK(BM_CopyF32);

void BM_CastF32ToI32(benchmark::State& state) {
    const std::vector<float> src = inputs();
    std::vector<std::int32_t> dst(element_count);
    for (auto _ : state) {
        tindra::cast_elements(src.data(), dst.data(), element_count);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * element_count);
}
BENCHMARK(BM_CastF32ToI32);

}  // namespace

BENCHMARK_MAIN();
