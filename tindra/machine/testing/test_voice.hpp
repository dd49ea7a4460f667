// Host-side fixtures for the machine's tests: dense host values over owned storage, one voice
// that runs blocks of a program with its own state and arena, and the unwrapping of a nest of
// `PipelineFailed` errors.
//
//   TestVoice voice(std::move(program), root);
//   HostValue out = HostValue::zero_stream(PrimitiveType::F32, 1, 8);
//   const DataMut outputs[] = {out.out()};
//   auto run = voice.run({}, outputs, 8);
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "support/bump_arena.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/machine/pipeline_state.hpp"
#include "tindra/program/program.hpp"

namespace tindra::testing {

// A dense value the host offers to a port: an interleaved stream or a uniform value.
class HostValue {
public:
    // `values` holds frames × channels elements, the channels of a frame adjacent.
    static HostValue stream(ElementVec values, std::uint16_t channels);
    static HostValue uniform(ElementVec values);
    // A stream of `frames` frames of zeros.
    static HostValue zero_stream(PrimitiveType type, std::uint16_t channels, std::uint64_t frames);

    DataRef in() const;
    DataMut out();

    const ElementVec& values() const { return values_; }
    template <Element T>
    std::vector<T> as() const {
        const std::span<const T> all = values_.values<T>();
        return {all.begin(), all.end()};
    }

private:
    HostValue(ElementVec values, std::uint16_t channels, bool stream)
        : values_(std::move(values)), channels_(channels), stream_(stream) {}

    ElementVec values_;
    std::uint16_t channels_;
    bool stream_;
};

// One voice of a program: its state (made when the voice is), and the arena its blocks use.
class TestVoice {
public:
    TestVoice(Program program, PipelineIndex entry, std::uint64_t arena_bytes = 1 << 20);

    // One block of `frames` frames, after resetting the arena.
    std::expected<RunContext, RunError> run(std::span<const DataRef> inputs,
                                            std::span<const DataMut> outputs, std::uint64_t frames);

    Program program;
    PipelineIndex entry;
    PipelineState state;
    support::BumpArena arena;
    FailureStore* failures = nullptr;  // where a failed block keeps its error; none: the heap
};

// A nest of `PipelineFailed` layers: each layer's call stack, outermost first, and the error the
// innermost layer holds (the error itself when it is no `PipelineFailed`).
struct FailureNest {
    std::vector<std::vector<CallFrame>> call_stacks;
    const RunError* reported = nullptr;

    // The Debug text of the reported error.
    std::string reported_text() const;
    // The call stack length of every layer, outermost first.
    std::vector<std::uint64_t> depths() const;
};

FailureNest unwrap_failure(const RunError& error);

}  // namespace tindra::testing
