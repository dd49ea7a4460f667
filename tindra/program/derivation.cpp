#include "tindra/program/derivation.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "support/fatal.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/run_context.hpp"

namespace tindra {
namespace {

[[noreturn, gnu::cold]] void fail_derivation(std::uint32_t target) {
    support::fatal("derived parameter {} has a processor that failed over one element", target);
}

[[noreturn, gnu::cold]] void fail_input_count(std::uint64_t count) {
    support::fatal("a derivation reads {} inputs, past the {} it may read", count,
                   max_derivation_inputs);
}

// The address of the element a scalar holds.
const void* element_address(const ScalarValue& value) {
    return value.visit([](const auto& element) -> const void* { return &element; });
}

// Input `input` as the replaced stage read it over its first frame: a one-element Uniform value,
// or a one-channel stream of one frame over the one element (what a stream constant or a repeated
// parameter is over a frame of one frame).
DataRef input_view(const DerivationInput& input, std::span<const ScalarValue> values) {
    const ScalarValue* value = &input.constant;
    if (input.parameter) {
        support::check_index(*input.parameter, values.size());
        value = &values[*input.parameter];
    }
    const ElementSlice element{value->element_type(), element_address(*value), 1};
    if (!input.stream) return element;
    return StreamRef{element,
                     {.channel_stride = 0, .frame_count = 1, .frame_stride = 0, .channels = 1}};
}

template <std::size_t... I>
std::array<DataRef, sizeof...(I)> blank_views(std::index_sequence<I...>) {
    return {((void)I, DataRef(ElementSlice{}))...};
}

void derive(const Derivation& derivation, std::span<ScalarValue> values, RunContext& context) {
    const std::uint64_t count = derivation.inputs.size();
    if (count > max_derivation_inputs) [[unlikely]]
        fail_input_count(count);
    std::array<DataRef, max_derivation_inputs> inputs =
        blank_views(std::make_index_sequence<max_derivation_inputs>());
    for (std::uint64_t i = 0; i < count; ++i) inputs[i] = input_view(derivation.inputs[i], values);
    // Room for one element of any type, as the stage's output buffer over one frame.
    alignas(std::max_align_t) std::byte result[sizeof(std::max_align_t)] = {};
    const ElementSliceMut element{derivation.element, result, 1};
    const DataMut output = derivation.stream
                               ? DataMut(StreamMut{element, StreamShape::interleaved(1, 1)})
                               : DataMut(element);
    const IoView io{{std::span<const DataRef>(inputs.data(), count), {0, 1}},
                    {std::span<const DataMut>(&output, 1), {0, 1}}};
    if (!operator_process(derivation.processor, io, nullptr, context)) [[unlikely]]
        fail_derivation(derivation.target);
    support::check_index(derivation.target, values.size());
    values[derivation.target] = *element_slice_scalar(element.as_const());
}

// The context of a derivation: the parameter values and the program's rate; no arena and no
// lists, which no element-wise processor reads.
RunContext derivation_context(const Program& program, std::span<const ScalarValue> values) {
    RunContext context;
    context.params = values;
    context.sample_rate = program.sample_rate;
    return context;
}

}  // namespace

void derive_parameters(const Program& program, std::span<ScalarValue> values) {
    RunContext context = derivation_context(program, values);
    for (const Derivation& derivation : program.derivations) derive(derivation, values, context);
}

void derive_parameters_reading(const Program& program, std::uint32_t param,
                               std::span<ScalarValue> values) {
    if (program.derivations.empty()) return;
    support::check_index(param, program.derivations_reading.size());
    RunContext context = derivation_context(program, values);
    for (const std::uint32_t position : program.derivations_reading[param]) {
        support::check_index(position, program.derivations.size());
        derive(program.derivations[position], values, context);
    }
}

}  // namespace tindra
