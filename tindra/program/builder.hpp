// Making a `Program`: the `ProgramBuilder` that the module compiler fills with parameters,
// pipelines and derivations and then finishes, `fill_slot_keys` for a pipeline's state-slot
// tables, and the event figures every built program carries.
//
// Every failure here is a broken assumption of the compiler (a key or an index defined twice, a
// parameter index, a derivation or a stream constant that does not fit the program) and stops
// with its fixed message; nothing is reported as an error value.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "tindra/data_type/scalar_value.hpp"
#include "tindra/operator/pipeline_index.hpp"
#include "tindra/program/program.hpp"

namespace tindra {

// The event figures of every compiled program, those the runner uses by default: each event
// value a frame allocates has room for 64 events plus one per frame, and a chunk of a block may
// emit 512 events.
inline constexpr std::uint64_t program_event_capacity_base = 64;
inline constexpr std::uint64_t program_event_capacity_per_frame = 1;
inline constexpr std::uint64_t program_event_buffers_per_chunk = 512;

// Writes key i into entry i of `table`, first growing the table with zeros to i + 1 entries
// where it is shorter; entries past the keys keep their values.
void fill_slot_keys(std::vector<std::uint64_t>& table, std::vector<std::uint64_t> keys);

// Per entry the size of a new state of it (see `Program::state_sizes`): a depth-first walk over
// the call-state slots that sizes every pipeline once, after its callees, so the time is linear
// in the pipelines and their slots however often the states repeat.
std::vector<PipelineStateSize> pipeline_state_sizes(
    const std::vector<std::optional<Pipeline>>& pipelines);

class ProgramBuilder {
public:
    // A builder of `pipeline_count` empty pipeline entries, for blocks of up to `max_block_size`
    // frames at `sample_rate` hertz.
    ProgramBuilder(std::uint64_t pipeline_count, std::uint64_t max_block_size, float sample_rate);

    // Records a parameter; a key defined before stops with "Parameter at id {} is already
    // defined".
    void define_parameter(std::uint64_t key, ScalarValue value);

    // Parameter key → parameter index (0, 1, 2 … in ascending key order), built from the
    // parameters on the first call and kept: later definitions are not in it.
    const std::map<std::uint64_t, std::uint32_t>& param_index();

    // Stores `pipeline` at `index`. An index past the entries stops with "Pipeline index {} is
    // out of bounds", an entry that holds a pipeline with "Pipeline at index {} is already
    // defined" (the index as `PipelineIndex(3)`).
    void define_pipeline(PipelineIndex index, Pipeline pipeline);

    // Appends a derivation: the next derived parameter, numbered after the declared ones and
    // those derived before.
    void define_derivation(Derivation derivation);

    // The program: the parameters in key order, then the derived ones with the values their
    // derivations make of the declared ones (a derivation that sets another parameter than the
    // next, reads one that is not before it, reads more than `max_derivation_inputs` inputs or
    // makes a Unit value stops), every parameter operand checked against them, every stream
    // constant checked against the block size, the nesting depths and state sizes computed.
    Program build() &&;

private:
    std::optional<std::map<std::uint64_t, std::uint32_t>> param_index_;
    std::vector<std::optional<Pipeline>> pipelines_;
    std::uint64_t max_block_size_;
    float sample_rate_;
    std::map<std::uint64_t, ScalarValue> params_;
    std::vector<Derivation> derivations_;
};

}  // namespace tindra
