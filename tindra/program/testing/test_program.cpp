/*
 * Builds Pipeline and Program values by hand for tests. Free functions make stages with defaults
 * filled in. TestPipeline accumulates one pipeline's tables and stages, and TestProgram collects
 * pipelines, parameters and settings. Both builders chain by reference and finish with build(),
 * which moves the value out. TestProgram keeps its depth list beside its pipelines and turns it
 * into nesting depths and state sizes only in build, so build must follow every add, tombstone and
 * depth_bound call.
 */
#include "tindra/program/testing/test_program.hpp"

#include "support/fatal.hpp"
#include "tindra/data_type/element_vec.hpp"
#include "tindra/program/builder.hpp"

namespace tindra::testing {

Stage process(Processor processor, std::vector<Operand> inputs, std::vector<std::uint64_t> outputs,
              std::vector<PortType> output_types, std::optional<std::uint64_t> slot) {
    // The stage is stateful exactly when a slot is given; a stateless stage stores slot 0.
    return stage::Process{slot.has_value(),  slot.value_or(0),   std::move(processor),
                          std::move(inputs), std::move(outputs), std::move(output_types)};
}

Stage call(PipelineIndex callee, std::uint64_t call_state_slot, std::vector<Operand> args,
           std::vector<std::uint64_t> outputs, std::vector<PortType> output_types,
           std::optional<Operand> offset, std::optional<Operand> length) {
    // By default the call starts at an int32 literal 0 and runs for the segment length, covering
    // the whole frame.
    Operand start =
        offset ? std::move(*offset) : literal(ElementVec::from_values<std::int32_t>({0}));
    Operand count = length ? std::move(*length) : segment_length();
    // The site labels start empty.
    return stage::Call{std::move(start),   std::move(count),        std::move(args),
                       std::move(outputs), std::move(output_types), LabelList{},
                       callee,             call_state_slot};
}

TestPipeline& TestPipeline::input(PortType type) {
    pipeline_.inputs.push_back(std::move(type));
    return *this;
}

TestPipeline& TestPipeline::output(PortType type) {
    pipeline_.outputs.push_back(std::move(type));
    return *this;
}

TestPipeline& TestPipeline::registers(std::uint64_t count) {
    pipeline_.register_count = count;
    return *this;
}

TestPipeline& TestPipeline::processor_slots(std::uint64_t count) {
    // assign replaces any earlier slots, so a second call sets the count rather than adding to it,
    // unlike call_slot, which appends.
    pipeline_.processor_state_slots.assign(count, 0);
    return *this;
}

TestPipeline& TestPipeline::call_slot(PipelineIndex callee, std::uint64_t key) {
    // Both vectors grow together, so slot i's key and its callee share position i.
    pipeline_.call_state_slots.push_back(key);
    pipeline_.call_state_callees.push_back(callee);
    return *this;
}

TestPipeline& TestPipeline::memory(ElementVec initial) {
    pipeline_.memories.push_back(std::move(initial));
    return *this;
}

TestPipeline& TestPipeline::constant(ElementVec values, std::uint64_t frame_count) {
    const std::uint64_t channels = values.length();
    // The channel count is stored as uint16, so larger counts stop here before the cast would
    // truncate them.
    if (channels > 65535) support::fatal("a test constant has at most 65535 channels");
    // Stores the values materialised over frame_count frames next to the per-channel values.
    ElementVec frames = values.repeated(frame_count);
    pipeline_.constants.push_back(
        {std::move(values), std::move(frames), frame_count, static_cast<std::uint16_t>(channels)});
    return *this;
}

TestPipeline& TestPipeline::stage(Stage stage) {
    pipeline_.stages.push_back(std::move(stage));
    return *this;
}

TestPipeline& TestPipeline::scratch(std::uint64_t operands, std::uint64_t outputs) {
    pipeline_.max_stage_operands = operands;
    pipeline_.max_stage_outputs = outputs;
    return *this;
}

// Moves the pipeline out, so a second build returns the moved-from remains.
Pipeline TestPipeline::build() { return std::move(pipeline_); }

PipelineIndex TestProgram::add(Pipeline pipeline) {
    program_.pipelines.emplace_back(std::move(pipeline));
    // An empty depth means the default, resolved at build time.
    depths_.emplace_back();
    return {program_.pipelines.size() - 1};
}

PipelineIndex TestProgram::tombstone() {
    // A default-constructed entry is a null pipeline, which program_listing prints as a tombstone.
    program_.pipelines.emplace_back();
    depths_.emplace_back(0);
    return {program_.pipelines.size() - 1};
}

TestProgram& TestProgram::param(ScalarValue value) {
    // The key equals the position, and param_index maps that key to the same position.
    const auto index = static_cast<std::uint32_t>(program_.params.size());
    program_.params.push_back({index, value});
    program_.param_index.emplace(index, index);
    program_.param_values.push_back(value);
    return *this;
}

TestProgram& TestProgram::max_block_size(std::uint64_t frames) {
    program_.max_block_size = frames;
    return *this;
}

TestProgram& TestProgram::event_capacity(std::uint64_t base, std::uint64_t per_frame) {
    program_.event_capacity_base = base;
    program_.event_capacity_per_frame = per_frame;
    return *this;
}

TestProgram& TestProgram::event_buffers_per_chunk(std::uint64_t count) {
    program_.event_buffers_per_chunk = count;
    return *this;
}

TestProgram& TestProgram::sample_rate(float rate) {
    program_.sample_rate = rate;
    return *this;
}

TestProgram& TestProgram::depth_bound(PipelineIndex pipeline, std::uint64_t depth) {
    // Rejects an index that was not handed out by add or tombstone.
    support::check_index(pipeline.value, depths_.size());
    depths_[pipeline.value] = depth;
    return *this;
}

Program TestProgram::build() {
    program_.nesting_depths.clear();
    // Unset depths take the pipeline count at build time, so pipelines added after a depth_bound
    // call still count.
    for (const std::optional<std::uint64_t>& depth : depths_) {
        program_.nesting_depths.push_back(depth.value_or(program_.pipelines.size()));
    }
    // Computed from the final pipeline list, tombstones included.
    program_.state_sizes = pipeline_state_sizes(program_.pipelines);
    return std::move(program_);
}

}  // namespace tindra::testing
