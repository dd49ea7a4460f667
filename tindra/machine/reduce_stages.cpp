// The stages that change the timing of a dense value within the running frame: `ToStream`
// repeats a value per channel at every frame; `ReduceFirst`, `ReduceLast` and `ReduceAt` take one
// frame of every channel; `FindFirst` finds the first frame of every channel that equals a
// comparand. Each reads its operands, allocates its result in the run's arena, fills it through
// channel views and stores it sealed in its destination register. Event sources, Unit elements
// and streams that do not span the frame are defects of the program and stop.
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "support/fatal.hpp"
#include "tindra/machine/stages.hpp"
#include "tindra/operator/allocator.hpp"

namespace tindra::detail {
namespace {

[[noreturn, gnu::cold]] void fail_unsupported_element(std::string_view stage, PrimitiveType type) {
    support::fatal("internal error: entered unreachable code: {}: unsupported element type {}",
                   stage, debug_name(type));
}

[[noreturn, gnu::cold]] void fail_no_frame(std::string_view stage) {
    support::fatal("{} requires at least one frame", stage);
}

// The elements of a dense value (a stream's whole backing); events stop with the channels guard.
const ElementSlice& dense_elements(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) return *values;
    if (const StreamRef* stream = value.stream()) return stream->backing;
    support::fatal_message(guard_text::channels);
}

// C: the values of a Uniform value, the channels of a Stream; events stop with the channels guard.
std::uint16_t dense_channels(const DataRef& value) {
    if (const ElementSlice* values = value.uniform()) {
        return static_cast<std::uint16_t>(values->count);
    }
    if (const StreamRef* stream = value.stream()) return stream->shape.channels;
    support::fatal_message(guard_text::channels);
}

// A Uniform value of `channels` elements of `element` in the arena, not zeroed: every stage
// here writes each element of its result.
std::expected<DataMut, RunError> alloc_uniform(FrameScope& scope, std::uint16_t channels,
                                               PrimitiveType element) {
    return alloc_uniform_unfilled(*scope.context.arena, channels, element);
}

// The reductions' common course after their operand reads: C from the source, a Uniform result
// of C values of its element type, the Unit stop, then result value c = `pick(source, c)` for
// every channel, sealed into register `dst`.
template <typename Pick>
StageResult reduce_channels(std::string_view stage, const DataRef& source, std::uint64_t dst,
                            FrameScope& scope, std::uint64_t index, Pick&& pick) {
    const std::uint16_t channels = dense_channels(source);
    const PrimitiveType element = dense_elements(source).element_type;
    auto result = alloc_uniform(scope, channels, element);
    if (!result) [[unlikely]]
        return std::unexpected(std::move(result.error()));
    visit_element_type(element, [&]<typename T>(std::type_identity<T>) {
        if constexpr (std::is_void_v<T>) {
            fail_unsupported_element(stage, element);
        } else {
            const TypedDataRef<T> values = source.typed<T>();
            const std::span<T> out = result->uniform()->typed<T>();
            for (std::uint16_t c = 0; c < channels; ++c) out[c] = pick(values, c);
        }
    });
    scope.frame.write_register(dst, written_ref(*result), index);
    return {};
}

// The fallback of a reduction in a frame without frames: the operand's value itself, unchanged.
StageResult store_fallback(const Operand& fallback, std::uint64_t dst, FrameScope& scope,
                           std::uint64_t index) {
    auto value = scope.read(fallback);
    if (!value) [[unlikely]]
        return std::unexpected(std::move(value.error()));
    scope.frame.write_register(dst, *value, index);
    return {};
}

// `ReduceFirst` and `ReduceLast`: the value at frame 0 or at the last frame of every channel.
template <bool Last>
StageResult reduce_end(std::string_view stage, const Operand& stream, const Operand& fallback,
                       std::uint64_t dst, FrameScope& scope, std::uint64_t index) {
    auto source = scope.read(stream);
    if (!source) [[unlikely]]
        return std::unexpected(std::move(source.error()));
    if (scope.frame.frame_count == 0) return store_fallback(fallback, dst, scope, index);
    return reduce_channels(
        stage, *source, dst, scope, index,
        [stage]<typename T>(const TypedDataRef<T>& values, std::uint16_t c) -> T {
            const ChannelRef<T> channel = values.channel(c);
            if (channel.frame_count == 0) [[unlikely]]
                fail_no_frame(stage);
            return channel[Last ? channel.frame_count - 1 : 0];
        });
}

// The frame `ReduceAt` reads in channel `c`: element 0 of index channel c (for a Stream index
// its first frame), which must be an I32, clamped to [0, last].
std::uint64_t clamped_index(const DataRef& index, std::uint64_t last, std::uint16_t c) {
    const ChannelRef<std::int32_t> channel = index.typed<std::int32_t>().channel(c);
    if (channel.frame_count == 0) [[unlikely]]
        support::fatal("ReduceAt Value index must have a frame");
    const std::int64_t at = std::clamp<std::int64_t>(channel[0], 0, static_cast<std::int64_t>(last));
    return static_cast<std::uint64_t>(at);
}

}  // namespace

StageResult run_to_stream(const stage::ToStream& to_stream, FrameScope& scope,
                          std::uint64_t index) {
    auto source = scope.read(to_stream.src);
    if (!source) [[unlikely]]
        return std::unexpected(std::move(source.error()));
    const std::uint16_t channels = dense_channels(*source);
    const ElementSlice& elements = dense_elements(*source);
    const std::uint64_t frames = scope.frame.frame_count;
    auto result = alloc_stream_unfilled(
        *scope.context.arena, StreamShape::interleaved(channels, frames), elements.element_type);
    if (!result) [[unlikely]]
        return std::unexpected(std::move(result.error()));
    visit_element_type(elements.element_type, [&]<typename T>(std::type_identity<T>) {
        if constexpr (std::is_void_v<T>) {
            fail_unsupported_element("ToStream", elements.element_type);
        } else {
            if (channels == 0) [[unlikely]]
                support::fatal("ToStream needs a source of at least one channel");
            if (elements.count != channels) [[unlikely]] {
                support::fatal("ToStream source holds {} elements for {} channels", elements.count,
                               channels);
            }
            const T* values = elements.typed<T>().data();
            T* out = result->stream()->backing.typed<T>().data();
            if (channels == 1) {
                std::fill_n(out, frames, values[0]);
            } else {
                for (std::uint64_t f = 0; f < frames; ++f) {
                    std::copy_n(values, channels, out + f * channels);
                }
            }
        }
    });
    scope.frame.write_register(to_stream.dst, written_ref(*result), index);
    return {};
}

StageResult run_reduce_first(const stage::ReduceFirst& reduce, FrameScope& scope,
                             std::uint64_t index) {
    return reduce_end<false>("ReduceFirst", reduce.stream, reduce.value, reduce.dst, scope, index);
}

StageResult run_reduce_last(const stage::ReduceLast& reduce, FrameScope& scope,
                            std::uint64_t index) {
    return reduce_end<true>("ReduceLast", reduce.stream, reduce.value, reduce.dst, scope, index);
}

StageResult run_reduce_at(const stage::ReduceAt& reduce, FrameScope& scope, std::uint64_t index) {
    auto source = scope.read(reduce.stream);
    if (!source) [[unlikely]]
        return std::unexpected(std::move(source.error()));
    auto at = scope.read(reduce.index);
    if (!at) [[unlikely]]
        return std::unexpected(std::move(at.error()));
    const std::uint64_t frames = scope.frame.frame_count;
    if (frames == 0) return store_fallback(reduce.value, reduce.dst, scope, index);
    const bool stream = source->stream() != nullptr;
    return reduce_channels(
        "ReduceAt", *source, reduce.dst, scope, index,
        [&]<typename T>(const TypedDataRef<T>& values, std::uint16_t c) -> T {
            // A Uniform source has one value per channel whatever the index says.
            if (!stream) return values.channel(c)[0];
            const std::uint64_t frame = clamped_index(*at, frames - 1, c);
            const ChannelRef<T> channel = values.channel(c);
            if (frame >= channel.frame_count) [[unlikely]]
                support::fatal("ReduceAt index must be within frame range after clamping");
            return channel[frame];
        });
}

StageResult run_find_first(const stage::FindFirst& find, FrameScope& scope, std::uint64_t index) {
    auto source = scope.read(find.stream);
    if (!source) [[unlikely]]
        return std::unexpected(std::move(source.error()));
    auto comparand = scope.read(find.value);
    if (!comparand) [[unlikely]]
        return std::unexpected(std::move(comparand.error()));
    const std::uint16_t channels = dense_channels(*source);
    auto result = alloc_uniform(scope, channels, PrimitiveType::I32);
    if (!result) [[unlikely]]
        return std::unexpected(std::move(result.error()));
    if (channels != 0) {
        const PrimitiveType element = dense_elements(*source).element_type;
        const std::uint64_t frames = scope.frame.frame_count;
        const std::span<std::int32_t> out = result->uniform()->typed<std::int32_t>();
        visit_element_type(element, [&]<typename T>(std::type_identity<T>) {
            if constexpr (std::is_void_v<T>) {
                fail_unsupported_element("FindFirst", element);
            } else {
                const TypedDataRef<T> values = source->typed<T>();
                for (std::uint16_t c = 0; c < channels; ++c) {
                    const ChannelRef<T> wanted = comparand->typed<T>().channel(c);
                    // Frames never exceed the i32 range, so neither does a position.
                    std::uint64_t position = frames;
                    if (wanted.frame_count == 0) {
                        // A Stream comparand in a frame without frames: the empty source
                        // matches nothing, and there is no element to compare with.
                        if (frames != 0) [[unlikely]]
                            support::fatal("FindFirst Value comparand must have a frame");
                    } else {
                        const T k = wanted[0];
                        const ChannelRef<T> channel = values.channel(c);
                        // `==` on floats is IEEE equality: NaN matches nothing, -0 matches +0.
                        for (std::uint64_t n = 0; n < channel.frame_count; ++n) {
                            if (channel[n] == k) {
                                position = n;
                                break;
                            }
                        }
                    }
                    out[c] = static_cast<std::int32_t>(position);
                }
            }
        });
    }
    scope.frame.write_register(find.dst, written_ref(*result), index);
    return {};
}

}  // namespace tindra::detail
