/*
 * Out-of-line checks of Processor: constructing one around an external kernel and the stop for
 * asking a processor of one index for another's member.
 */
#include "tindra/std/processor.hpp"

#include "support/fatal.hpp"

namespace tindra {

Processor::Processor(std::unique_ptr<const ProcessorKernel> kernel)
    : value_(proc::External{std::move(kernel)}) {
    // Read back from value_, because the argument was moved into it by the initializer.
    const ProcessorKernel* held = std::get_if<proc::External>(&value_)->kernel.get();
    if (held == nullptr) support::fatal("a Processor needs a kernel");
    // The same window as engine operators: standard indices and anything past the set are refused.
    const std::uint8_t index = index_value(held->index());
    if (index < standard_operator_count || index >= operator_set_size) {
        support::fatal("an external kernel runs a processor of index {}..={}, not {}",
                       standard_operator_count, operator_set_size - 1, index);
    }
}

// The cold path of a member accessor, reporting the expected and the actual processor names.
void Processor::fail_member(ProcessorIndex expected) const {
    support::fatal("expected the {} processor, got {}", processor_name(expected),
                   processor_name(index()));
}

}  // namespace tindra
