// Programs assembled by hand for the machine's tests and benchmark: pipelines of given stages,
// operands, constants, memories and slots, with every capacity set directly instead of computed
// (the state sizes are computed as the program builder computes them).
// Unless set: blocks of at most 4096 frames, event values with room for 16 events (none more per
// frame), 16 emitted events per chunk, 48 kHz, scratch lists of 4, and each pipeline's frame
// depth bound the number of pipelines.
//
//   TestProgram program;
//   const PipelineIndex callee = program.add(TestPipeline().output(f32_stream).registers(1)
//                                               .stage(ret(operands(reg(0)))).build());
//   const PipelineIndex root = program.add(TestPipeline().call_slot(callee) ... .build());
//   Program built = program.build();
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tindra/data_type/testing/port_types.hpp"
#include "tindra/program/program.hpp"

namespace tindra::testing {

// Operands.
inline Operand literal(ElementVec values) { return operand::Literal{std::move(values)}; }
inline Operand constant_ref(std::uint64_t index) { return operand::ConstantRef{index}; }
inline Operand stream_constant(ScalarValue value, std::uint16_t channels) {
    return operand::StreamConstant{value, channels};
}
inline Operand empty_event(PortType type) { return operand::EmptyEvent{std::move(type)}; }
inline Operand input(std::uint64_t index) { return operand::PipelineInput{index}; }
inline Operand reg(std::uint64_t index) { return operand::Register{index}; }
inline Operand segment_length() { return operand::SegmentLength{}; }
inline Operand parameter(std::uint32_t index) { return operand::Parameter{index}; }
inline Operand repeat_of(operand::Register source) { return operand::StreamRepeatOf{source}; }
inline Operand repeat_of(operand::Parameter source) { return operand::StreamRepeatOf{source}; }
inline Operand repeat_of(operand::SegmentLength source) { return operand::StreamRepeatOf{source}; }
inline Operand repeat_of(operand::PipelineInput source) { return operand::StreamRepeatOf{source}; }

// A list of move-only values (which an initializer list cannot hold), each made a T.
template <typename T, typename... Items>
std::vector<T> move_list(Items&&... items) {
    std::vector<T> list;
    list.reserve(sizeof...(items));
    (list.push_back(T(std::forward<Items>(items))), ...);
    return list;
}

template <typename... Operands>
std::vector<Operand> operands(Operands&&... values) {
    return move_list<Operand>(std::forward<Operands>(values)...);
}

template <typename... Stages>
std::vector<Stage> stage_list(Stages&&... stages) {
    return move_list<Stage>(std::forward<Stages>(stages)...);
}

// Stages.
inline Stage copy(Operand src, std::uint64_t dst) { return stage::Copy{std::move(src), dst}; }
// An operator stage; `slot` makes it stateful.
Stage process(Processor processor, std::vector<Operand> inputs, std::vector<std::uint64_t> outputs,
              std::vector<PortType> output_types, std::optional<std::uint64_t> slot = std::nullopt);
// A `Call` over offset .. offset + length (by default the whole frame: offset 0, SegmentLength).
Stage call(PipelineIndex callee, std::uint64_t call_state_slot, std::vector<Operand> args,
           std::vector<std::uint64_t> outputs, std::vector<PortType> output_types,
           std::optional<Operand> offset = std::nullopt,
           std::optional<Operand> length = std::nullopt);
inline Stage jump(std::uint64_t target) { return stage::Jump{target, {}}; }
inline Stage branch(Operand condition, std::uint64_t then_target, std::uint64_t else_target) {
    return stage::Branch{std::move(condition), then_target, else_target};
}
inline Stage switch_on(Operand scrutinee, std::vector<stage::SwitchArm> arms,
                       std::uint64_t default_target) {
    return stage::Switch{std::move(scrutinee), std::move(arms), default_target};
}
inline Stage ret(std::vector<Operand> values) { return stage::Return{std::move(values)}; }
inline Stage ret() { return stage::Return{}; }
inline Stage to_stream(Operand src, std::uint64_t dst) {
    return stage::ToStream{std::move(src), dst};
}
inline Stage reduce_first(Operand stream, Operand fallback, std::uint64_t dst) {
    return stage::ReduceFirst{std::move(stream), std::move(fallback), dst};
}
inline Stage reduce_last(Operand stream, Operand fallback, std::uint64_t dst) {
    return stage::ReduceLast{std::move(stream), std::move(fallback), dst};
}
inline Stage reduce_at(Operand stream, Operand index, Operand fallback, std::uint64_t dst) {
    return stage::ReduceAt{std::move(stream), std::move(index), std::move(fallback), dst};
}
inline Stage find_first(Operand stream, Operand comparand, std::uint64_t dst) {
    return stage::FindFirst{std::move(stream), std::move(comparand), dst};
}
inline Stage cast(Operand src, std::uint64_t dst, AtomType to) {
    return stage::Cast{std::move(src), dst, to};
}
inline Stage emit_event(Operand code, std::optional<Operand> payload = std::nullopt) {
    return stage::EmitEvent{std::move(code), std::move(payload), LabelList{}};
}
inline Stage load(std::uint64_t memory, std::uint64_t dst) { return stage::Load{memory, dst}; }
inline Stage store(Operand src, std::uint64_t memory) {
    return stage::Store{std::move(src), memory};
}
inline Stage reset_state(std::uint64_t call_state_slot) {
    return stage::ResetState{call_state_slot};
}
inline Stage splat(Operand src, std::uint64_t dst, std::uint16_t channels) {
    return stage::Splat{std::move(src), dst, channels};
}

class TestPipeline {
public:
    TestPipeline& input(PortType type);
    TestPipeline& output(PortType type);
    TestPipeline& registers(std::uint64_t count);
    // `count` processor-state slots, of state key 0.
    TestPipeline& processor_slots(std::uint64_t count);
    // One more call-state slot of state key `key`, running `callee`.
    TestPipeline& call_slot(PipelineIndex callee, std::uint64_t key = 0);
    TestPipeline& memory(ElementVec initial);
    // One more stream constant: `values` (one per channel) materialised over `frame_count`.
    TestPipeline& constant(ElementVec values, std::uint64_t frame_count);
    TestPipeline& stage(Stage stage);
    // The room of a frame's scratch lists (4 and 4 unless set).
    TestPipeline& scratch(std::uint64_t operands, std::uint64_t outputs);

    // The pipeline; the builder is left empty.
    Pipeline build();

private:
    Pipeline pipeline_ = scratch_of_four();

    static Pipeline scratch_of_four() {
        Pipeline pipeline;
        pipeline.max_stage_operands = 4;
        pipeline.max_stage_outputs = 4;
        return pipeline;
    }
};

class TestProgram {
public:
    PipelineIndex add(Pipeline pipeline);
    // A removed pipeline's entry.
    PipelineIndex tombstone();

    // One more parameter, its key its index.
    TestProgram& param(ScalarValue value);
    TestProgram& max_block_size(std::uint64_t frames);
    TestProgram& event_capacity(std::uint64_t base, std::uint64_t per_frame);
    TestProgram& event_buffers_per_chunk(std::uint64_t count);
    TestProgram& sample_rate(float rate);
    // The frame depth bound of one pipeline (by default the number of pipelines, enough for any
    // chain of calls that does not repeat a pipeline).
    TestProgram& depth_bound(PipelineIndex pipeline, std::uint64_t depth);

    // The program; the builder is left empty.
    Program build();

private:
    Program program_ = defaults();

    static Program defaults() {
        Program program;
        program.max_block_size = 4096;
        program.event_capacity_base = 16;
        program.event_buffers_per_chunk = 16;
        program.sample_rate = 48000.0f;
        return program;
    }
    std::vector<std::optional<std::uint64_t>> depths_;
};

}  // namespace tindra::testing
