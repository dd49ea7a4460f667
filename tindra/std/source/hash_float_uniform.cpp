/*
 * Implements HashFloatUniform, which turns a seed and a list of I64 key inputs into F32 values in
 * a range. Each output element starts from the finalised seed and is mixed with each input's key
 * in input order. The top 24 bits of the result are then scaled into [min, max). The kernel keeps
 * one 64-bit word per frame in scratch taken from the run's arena. The fold runs the same mix over
 * one-element constants, so a folded value matches the processed value bit for bit.
 */
#include <bit>
#include <string_view>

#include "support/splitmix.hpp"
#include "tindra/operator/allocator.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"
#include "tindra/std/source/sources.hpp"

namespace tindra {
namespace {

constexpr std::string_view hash_float_uniform_name = "HashFloatUniform";

// The top 24 bits of `h` as a fraction in [0, 1 − 2^−24], scaled into [min, max) in F32:
// float(h >> 40) · 2^−24 (both exact) · (max − min), then + min, each rounded.
float hash_to_range(std::uint64_t h, float min, float max) {
    // Example: h >> 40 = 0x800000 gives 0.5, and with min −1 and max 1 the result is 0.5·2 − 1 =
    // 0. When max is below min the scale is negative, so values fall from min toward max.
    return static_cast<float>(h >> 40) * 0x1p-24f * (max - min) + min;
}

std::uint64_t mix(std::uint64_t h, std::int64_t key) {
    // The key's bits are reinterpreted as unsigned, so −1 mixes in as all ones.
    return support::splitmix64_finalize(h ^ std::bit_cast<std::uint64_t>(key));
}

}  // namespace

InputPortType hash_float_uniform_input_type(const HashFloatUniformFields& fields,
                                            std::uint64_t index) {
    // Every input has the same port: a one-lane I64 Stream with no extra facts.
    if (index >= fields.input_count) fail_no_input(hash_float_uniform_name, index);
    return {PortType::atom(AtomType::primitive(PrimitiveType::I64), Timing::Stream), std::nullopt,
            std::nullopt};
}

PortType hash_float_uniform_output_type(const HashFloatUniformFields&, std::uint64_t index) {
    if (index != 0) fail_no_output(hash_float_uniform_name, index);
    return PortType::atom(AtomType::primitive(PrimitiveType::F32), Timing::Stream);
}

FoldResult hash_float_uniform_try_fold(const HashFloatUniformFields& fields,
                                       std::vector<ElementVec> inputs) {
    // The fold declines unless it gets exactly input_count inputs and each is a one-element I64. A
    // declined fold leaves the work to the kernel.
    if (inputs.size() != fields.input_count) return std::nullopt;
    std::uint64_t h = support::splitmix64_finalize(fields.seed);
    for (const ElementVec& input : inputs) {
        if (input.element_type() != PrimitiveType::I64 || input.length() != 1) return std::nullopt;
        h = mix(h, input.values<std::int64_t>()[0]);
    }
    return one_result(ElementVec::from_values({hash_to_range(h, fields.min, fields.max)}));
}

std::expected<void, RunError> hash_float_uniform_process(std::uint64_t seed, float min, float max,
                                                         std::uint64_t input_count,
                                                         const IoView& io,
                                                         support::BumpArena& arena) {
    const std::span<float> out = output_run<float>(io, 0);
    const std::uint64_t n = out.size();
    std::uint64_t bytes = 0;
    std::byte* scratch = nullptr;
    // The scratch needs n × 8 bytes; for example, 4 frames need 32. On overflow the size reported
    // is UINT64_MAX, not a wrapped product.
    if (!__builtin_mul_overflow(n, sizeof(std::uint64_t), &bytes)) {
        scratch = arena.allocate(bytes, alignof(std::uint64_t));
    } else {
        bytes = UINT64_MAX;
    }
    // Returns before anything is written, so a failed allocation leaves the output untouched.
    if (scratch == nullptr) return std::unexpected(arena_exhausted({bytes}));
    // The __restrict lets the compiler assume no other pointer reaches these words.
    std::uint64_t* __restrict words = reinterpret_cast<std::uint64_t*>(scratch);
    // Every word starts from fin(seed), so with no inputs every element gets the same value.
    std::fill_n(words, n, support::splitmix64_finalize(seed));
    for (std::uint64_t k = 0; k < input_count; ++k) {
        const DensePiece<std::int64_t> keys = input_piece<std::int64_t>(io, k);
        // A scalar piece stands for every frame, and its one key is mixed into all n words.
        if (keys.is_scalar()) {
            const std::int64_t key = keys.scalar();
            for (std::uint64_t i = 0; i < n; ++i) words[i] = mix(words[i], key);
        } else {
            // A piece shorter than the block mixes only its first count words. For example, two
            // keys over four frames touch words 0 and 1, and words 2 and 3 keep what the earlier
            // inputs gave.
            const std::uint64_t m = std::min(n, keys.count);
            for (std::uint64_t i = 0; i < m; ++i) words[i] = mix(words[i], keys.data[i]);
        }
    }
    for (std::uint64_t i = 0; i < n; ++i) out[i] = hash_to_range(words[i], min, max);
    return {};
}

}  // namespace tindra
