// The standard operators' test kit: ports over owned storage, a runner that calls
// `operator_process` as an operator stage does, and bit-exact comparisons.
//
//   DenseData in = DenseData::stream(f32s({1, 2, 3, 4}), 2);   // two frames of two channels
//   DenseData out = DenseData::output(stream_port(PrimitiveType::F32, 2), 2);  // sentinel-filled
//   KernelRunner runner;
//   ASSERT_TRUE(runner.run(processor, {in.in()}, {out.out()}, 2));
//   EXPECT_TRUE(same_bits(out.values<float>(), {...}));
//
// Outputs start with every byte 0xA5 (`sentinel<T>()`), so a test sees exactly which elements a
// kernel wrote. Fatal stops are seen through the test hook of `support::fatal`:
// `EXPECT_FATAL(runner.run(...), "text")` or `support::testing::fatal_message_of`.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/bump_arena.hpp"
#include "support/chacha.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/data_type/port_type.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/operator.hpp"
#include "tindra/std/processor.hpp"

namespace tindra::testing {

// The byte that fills fresh outputs.
inline constexpr std::uint8_t sentinel_byte = 0xA5;

// The element whose every byte is the sentinel byte (for Bool the byte itself, read as a byte).
template <Element T>
Stored<T> sentinel() {
    Stored<T> value;
    std::memset(&value, sentinel_byte, sizeof value);
    return value;
}

// Port types of one atom.
inline AtomPortType atom_port_type(PrimitiveType element, std::uint16_t lanes, Timing timing,
                                   bool vector = false) {
    const AtomType atom =
        vector || lanes != 1 ? AtomType::vector(element, lanes) : AtomType::primitive(element);
    return {atom, timing};
}
inline AtomPortType uniform_port(PrimitiveType element, std::uint16_t lanes = 1) {
    return atom_port_type(element, lanes, Timing::Uniform);
}
inline AtomPortType stream_port(PrimitiveType element, std::uint16_t lanes = 1) {
    return atom_port_type(element, lanes, Timing::Stream);
}
inline AtomPortType event_port(PrimitiveType element, std::uint16_t lanes = 1) {
    return atom_port_type(element, lanes, Timing::Event);
}

// A Uniform or Stream value over owned storage.
class DenseData {
public:
    // One value per lane.
    static DenseData uniform(ElementVec values);
    // Frames × channels values, the channels of a frame adjacent.
    static DenseData stream(ElementVec values, std::uint16_t channels);
    // Any layout over `backing`: custom strides, frame stride 0, …
    static DenseData strided(ElementVec backing, StreamShape shape);
    // What the machine allocates for a dense output of `type` over `frames` frames (a Uniform
    // of its lanes, an interleaved Stream), every byte the sentinel.
    static DenseData output(const AtomPortType& type, std::uint64_t frames);

    DataRef in() const;
    DataMut out();

    const ElementVec& backing() const { return values_; }
    template <Element T>
    std::vector<Stored<T>> values() const {
        const auto* data = reinterpret_cast<const Stored<T>*>(values_.data());
        check_element_type(element_type_of<T>, values_.element_type());
        return {data, data + values_.length()};
    }

private:
    DenseData(ElementVec values, std::optional<StreamShape> shape)
        : values_(std::move(values)), shape_(shape) {}

    ElementVec values_;
    std::optional<StreamShape> shape_;  // none: Uniform
};

// Sealed atom events of one lane over owned storage, with a capacity and a frame window.
class EventData {
public:
    EventData(PrimitiveType type, std::uint64_t capacity);

    // Appends one event of one value at relative frame `frame`.
    EventData& push(std::uint32_t frame, const ScalarValue& value);
    // The write view's frame window (by default 0 and u32::MAX).
    EventData& window(std::uint32_t start, std::uint32_t length);

    // The sealed read view.
    DataRef in() const;
    DataMut out() const;
    const EventBuffer& buffer() const { return *buffer_; }

private:
    std::unique_ptr<EventBuffer> buffer_;
    EventDataMut view_;
};

// Runs processors over ports as an operator stage does: an `IoView` over [0, frames), the
// stage's state (none by default) and a run context of its own arena and of a random generator
// seeded with `random_seed()`. Construct it before any allocation count begins.
class KernelRunner {
public:
    explicit KernelRunner(std::uint64_t arena_bytes = 1 << 16);

    std::expected<void, RunError> run(const Processor& processor, std::span<const DataRef> inputs,
                                      std::span<const DataMut> outputs, std::uint64_t frames,
                                      OperatorState* state = nullptr);
    std::expected<void, RunError> run(const Processor& processor,
                                      std::initializer_list<DataRef> inputs,
                                      std::initializer_list<DataMut> outputs, std::uint64_t frames,
                                      OperatorState* state = nullptr) {
        return run(processor, std::span<const DataRef>(inputs.begin(), inputs.size()),
                   std::span<const DataMut>(outputs.begin(), outputs.size()), frames, state);
    }

    RunContext& context() { return context_; }
    support::BumpArena& arena() { return arena_; }

    // The fixed bytes the runner's generator is seeded with: 0, 1, …, 31.
    static std::array<std::uint8_t, 32> random_seed();

private:
    support::BumpArena arena_;
    support::ChaCha12Rng random_;
    RunContext context_;
};

// The processor of `op` for a build at 48 kHz and blocks of up to 4096 frames.
Processor processor_of(const Operator& op);

// An element-wise member (`op::Add`, `op::Equal`, …) of these ports.
template <typename Member>
Operator element_wise(std::vector<AtomPortType> inputs, AtomPortType output) {
    return Member{ElementWiseSignature{std::move(inputs), output}};
}

// The member `which` of the twenty that store an `ElementWiseSignature` (`All`, …, `Max`), of
// these ports; another member is a test failure.
Operator element_wise_of(OperatorIndex which, std::vector<AtomPortType> inputs,
                         AtomPortType output);

// The member `which` of the thirteen that store one port type (`Abs`, `Sqrt`, …, `Negate`), of
// `port`; another member is a test failure.
Operator unary_of(OperatorIndex which, AtomPortType port);

// The stop of running `processor` (with `state`, if any) over these ports for `frames` frames
// through the fatal hook, or none when the run goes through; for an `Operator`, of its processor.
std::optional<std::string> kernel_stop(const Processor& processor,
                                       const std::vector<DataRef>& inputs,
                                       const std::vector<DataMut>& outputs,
                                       std::uint64_t frames = 1, OperatorState* state = nullptr);
std::optional<std::string> kernel_stop(const Operator& op, const std::vector<DataRef>& inputs,
                                       const std::vector<DataMut>& outputs,
                                       std::uint64_t frames = 1);

// Runs `op` over `inputs` and `frames` frames into one fresh (sentinel-filled) output of the
// type of its output port 0, and returns that output. A run that fails is a test failure.
DenseData run_operator(const Operator& op, std::span<const DataRef> inputs, std::uint64_t frames);
inline DenseData run_operator(const Operator& op, std::initializer_list<DataRef> inputs,
                              std::uint64_t frames) {
    return run_operator(op, std::span<const DataRef>(inputs.begin(), inputs.size()), frames);
}

// The fold of `op` over `inputs`: exactly one vector of `expected`'s bits, or, for none, a
// decline.
::testing::AssertionResult folds_to(const Operator& op, std::vector<ElementVec> inputs,
                                    const std::optional<ElementVec>& expected);

// A value read back at run time: the compiler cannot see through it, so a libm call on it is
// the library's, never a constant the compiler folded.
template <typename T>
T at_run_time(T x) {
    volatile T v = x;
    return v;
}

namespace kernel_kit_detail {
// "[1.5 (0x3fc00000), nan (0x7fc00001)]": each element's value and bits.
template <typename S>
std::string bits_text(const std::vector<S>& values);
}  // namespace kernel_kit_detail

// Equal bit for bit (a NaN matches only its own payload, −0.0 only −0.0); on failure both lists
// with every element's bits. `S` is the stored element type (`std::uint8_t` for Bool).
template <typename S>
::testing::AssertionResult same_bits(const std::vector<S>& actual, const std::vector<S>& expected) {
    const bool equal = actual.size() == expected.size() &&
                       (actual.empty() || std::memcmp(actual.data(), expected.data(),
                                                      actual.size() * sizeof(S)) == 0);
    if (equal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got " << kernel_kit_detail::bits_text(actual) << ", expected "
           << kernel_kit_detail::bits_text(expected);
}
// Two element vectors of the same type and length, bit for bit.
::testing::AssertionResult same_bits(const ElementVec& actual, const ElementVec& expected);

// Bool elements as the bytes a kernel writes.
std::vector<std::uint8_t> bool_bytes(std::initializer_list<bool> values);

// A deep copy of each vector.
std::vector<ElementVec> clone_all(std::span<const ElementVec> vecs);

}  // namespace tindra::testing
