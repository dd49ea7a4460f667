// What the engine's operators share: the bases through which each joins tindra's operator sets
// (an `EngineOperator` for its compile-time side, a `ProcessorKernel` for its run), their port
// types, the shape hash of their state signatures, the state checks, the number rules (max and
// min that ignore NaN, a clamp that keeps it, saturating conversions) and readers of a block's
// mono inputs.
//
// Every member answers the dispatch operations of tindra/std/dispatch.hpp through these bases:
// its operator its `OperatorIndex`, its kernel `processor_index_of` of it. Engine ports carry no
// identity or absorbing element.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/fatal.hpp"
#include "support/hash.hpp"
#include "tindra/data_type/atom_type.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/processor.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/fold.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/processor.hpp"

namespace kalvo::ops {

using tindra::AtomType;
using tindra::ElementVec;
using tindra::FoldResult;
using tindra::InputPortType;
using tindra::IoView;
using tindra::OperatorIndex;
using tindra::OperatorState;
using tindra::PortType;
using tindra::PrimitiveType;
using tindra::Processor;
using tindra::ProcessorBuildContext;
using tindra::ProcessorIndex;
using tindra::RunContext;
using tindra::RunError;
using tindra::StateSignature;
using tindra::Timing;

using RunResult = std::expected<void, RunError>;

// ---- ports ------------------------------------------------------------------------------------

// An F32 stream of `lanes` lanes: the Primitive for one, the Vector otherwise.
inline PortType f32_stream(std::uint16_t lanes = 1) {
    return PortType::atom(tindra::atom_type_of(PrimitiveType::F32, lanes), Timing::Stream);
}
// The audio of a device: two lanes when stereo, else one.
inline PortType audio_port(bool stereo) { return f32_stream(stereo ? 2 : 1); }
inline PortType f64_stream() {
    return PortType::atom(AtomType::primitive(PrimitiveType::F64), Timing::Stream);
}
inline PortType i64_stream() {
    return PortType::atom(AtomType::primitive(PrimitiveType::I64), Timing::Stream);
}
inline PortType bool_uniform() {
    return PortType::atom(AtomType::primitive(PrimitiveType::Bool), Timing::Uniform);
}
// A playhead: {position, speed}.
inline PortType playhead_port() {
    return PortType::atom(AtomType::vector(PrimitiveType::F32, 2), Timing::Uniform);
}
// Note events: kind (I32: 1 on, 0 off), key (I64), pitch (F32), velocity (F32).
PortType notes_port();

// An input without algebraic facts.
inline InputPortType plain_input(PortType port) {
    return InputPortType{std::move(port), std::nullopt, std::nullopt};
}

// ---- the bases --------------------------------------------------------------------------------

// The compile-time side of member `Derived`, which names its `OperatorIndex` as
// `operator_index`: its index, a copy through its copy constructor (shared tables stay shared),
// and no fold (the inputs go with the call).
template <typename Derived>
class EngineOperatorOf : public tindra::EngineOperator {
public:
    OperatorIndex index() const final { return Derived::operator_index; }
    std::unique_ptr<tindra::EngineOperator> clone() const final {
        return std::make_unique<Derived>(static_cast<const Derived&>(*this));
    }
    FoldResult try_fold(std::vector<ElementVec>) const override { return std::nullopt; }
};

// The run-time side of a member whose processor is `I`.
template <ProcessorIndex I>
class KernelOf : public tindra::ProcessorKernel {
public:
    static constexpr ProcessorIndex processor_index = I;
    ProcessorIndex index() const final { return I; }
};

// The `Operator` that carries `engine`.
template <typename Engine, typename... Args>
tindra::Operator engine_operator(Args&&... args) {
    return tindra::op::Engine(std::make_unique<Engine>(std::forward<Args>(args)...));
}

// The processor run by `kernel`.
template <typename Kernel, typename... Args>
Processor kernel_processor(Args&&... args) {
    return Processor(std::make_unique<const Kernel>(std::forward<Args>(args)...));
}

// ---- states and signatures --------------------------------------------------------------------

// The shape hash of a state signature: SipHash-1-3 under zero keys over the little-endian bytes
// of the processor's shape fields, in the order written.
class ShapeHash {
public:
    ShapeHash() : hasher_(support::SipKey{}, support::sip_1_3) {}
    ShapeHash& f32_bits(float value) {
        support::hash_append(hasher_, std::bit_cast<std::uint32_t>(value));
        return *this;
    }
    ShapeHash& u64(std::uint64_t value) {
        support::hash_append(hasher_, value);
        return *this;
    }
    ShapeHash& u16(std::uint16_t value) {
        support::hash_append(hasher_, value);
        return *this;
    }
    std::uint64_t finish() { return hasher_.finish(); }

private:
    support::SipHasher hasher_;
};

// The hash of a state whose layout depends on nothing: that of no bytes, 0xd1fba762150c532c.
inline constexpr std::uint64_t empty_shape_hash = 0xd1fba762150c532cull;

// The signature of state type `State` with `shape_hash`.
template <typename State>
StateSignature signature_of(std::uint64_t shape_hash = empty_shape_hash) {
    return StateSignature{tindra::state_type_id<State>(), shape_hash};
}

// The stage's state as a `State`: a missing one stops with `missing`, one of another type with
// `foreign`.
template <typename State>
State& checked_state(OperatorState* state, std::string_view missing, std::string_view foreign) {
    if (state == nullptr) [[unlikely]]
        support::fatal_message(missing);
    State* own = tindra::state_as<State>(state);
    if (own == nullptr) [[unlikely]]
        support::fatal_message(foreign);
    return *own;
}

// The stop of every engine processor whose run is not part of this library yet: its state, its
// run and (for the clip processors) the rest of its construction.
inline constexpr std::string_view interim_text =
    "this engine processor does not run yet: only its ports and state signature exist";
[[noreturn, gnu::cold]] void fail_interim();

// ---- numbers ----------------------------------------------------------------------------------

// The larger and the smaller of two values, a NaN operand ignored. Two values of which one is
// larger are told apart inline; equal values (the zeros of both signs among them) and NaNs are
// left to `std::fmax` and `std::fmin`, whose choice among them stays.
inline float nan_ignoring_max(float a, float b) {
    if (a > b) return a;
    if (b > a) return b;
    return std::fmax(a, b);
}
inline double nan_ignoring_max(double a, double b) {
    if (a > b) return a;
    if (b > a) return b;
    return std::fmax(a, b);
}
inline float nan_ignoring_min(float a, float b) {
    if (a < b) return a;
    if (b < a) return b;
    return std::fmin(a, b);
}

// `x` limited to [lo, hi]; a NaN stays NaN.
template <typename T>
T clamp_keeping_nan(T x, T lo, T hi) {
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

// Tempo in beats per minute limited to [20, 999]; a NaN stays NaN.
inline float clamped_tempo(float tempo) { return clamp_keeping_nan(tempo, 20.0f, 999.0f); }

// A whole-numbered float as an unsigned count: negative and NaN give 0, 2^64 and above the
// largest count.
inline std::uint64_t saturating_u64(float whole) {
    if (!(whole > 0.0f)) return 0;
    if (whole >= 0x1p64f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

// A whole-numbered float as a signed 64-bit integer, saturating at both ends; NaN gives 0.
inline std::int64_t saturating_i64(float whole) {
    if (whole >= 0x1p63f) return std::numeric_limits<std::int64_t>::max();
    if (whole >= -0x1p63f) return static_cast<std::int64_t>(whole);
    return whole < 0.0f ? std::numeric_limits<std::int64_t>::min() : 0;
}

inline constexpr float f32_max = std::numeric_limits<float>::max();

// A choice parameter's number as the index of a choice 0..`last`: rounded to the nearest whole
// number (halves away from zero), saturated to i64 (NaN 0), then clamped.
inline std::uint8_t choice_index(float x, std::uint8_t last) {
    const float whole = std::round(x);
    if (!(whole > 0.0f)) return 0;  // negative, zero and NaN
    return whole >= static_cast<float>(last) ? last : static_cast<std::uint8_t>(whole);
}

// The engine rates, in hertz, that the engine's processors are built for: every device and the
// synthesiser construct and run at both ends. The C interface refuses rates outside the range
// when it creates a processor or opens a device.
inline constexpr std::uint32_t min_engine_rate = 8'000;
inline constexpr std::uint32_t max_engine_rate = 384'000;

// ---- block readers ----------------------------------------------------------------------------

// One mono input of element type T over a block of `frames` frames, cut to the input window: a
// constant (one value, which stands for every frame) or one value per frame at its stride. An
// input of fewer values stops with an index violation, one of another element type with
// "expected {}, got {}".
template <tindra::Element T>
class FrameReader {
public:
    static FrameReader input(const IoView& io, std::uint64_t index, std::uint64_t frames);
    // Channel `channel` of a dense view already cut to its frames.
    static FrameReader channel(const tindra::DataRef& value, std::uint64_t channel,
                               std::uint64_t frames);

    bool is_constant() const { return count_ == 1; }
    T operator[](std::uint64_t frame) const { return data_[count_ == 1 ? 0 : frame * stride_]; }
    // Contiguous frames: one value after the other.
    bool is_contiguous() const { return stride_ == 1 || count_ == 1; }
    // One value at every frame: a constant, or frames at stride 0.
    bool is_one_value() const { return count_ == 1 || stride_ == 0; }
    const T* data() const { return data_; }

private:
    FrameReader(const T* data, std::uint64_t count, std::uint64_t stride)
        : data_(data), count_(count), stride_(stride) {}

    const T* data_;
    std::uint64_t count_;
    std::uint64_t stride_;
};

extern template class FrameReader<float>;
extern template class FrameReader<double>;
extern template class FrameReader<std::int64_t>;

// Output `index` cut to the output window, as channel `channel` of T for writing.
template <tindra::Element T>
tindra::ChannelMut<T> output_channel(const IoView& io, std::uint64_t index,
                                     std::uint64_t channel = 0);

extern template tindra::ChannelMut<float> output_channel(const IoView&, std::uint64_t,
                                                         std::uint64_t);
extern template tindra::ChannelMut<double> output_channel(const IoView&, std::uint64_t,
                                                          std::uint64_t);

// The single Bool value of output `index` (a one-lane uniform).
std::uint8_t& bool_output(const IoView& io, std::uint64_t index);

// The two lanes of a playhead output `index`; anything but a two-lane F32 uniform stops with
// "a playhead output is uniform".
std::span<float, 2> playhead_output(const IoView& io, std::uint64_t index);

}  // namespace kalvo::ops
