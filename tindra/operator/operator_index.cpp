/*
 * Gives each operator and processor its name by index, stopping fatally when an index lies past
 * the set. Operator names are read straight from the rows. Processor names are first gathered at
 * compile time into processor order, because the rows follow operator order.
 */
#include "tindra/operator/operator_index.hpp"

#include <array>

#include "support/fatal.hpp"

namespace tindra {
namespace {

// The processor names at their `ProcessorIndex`; the rows give them in `OperatorIndex` order.
constexpr std::array<std::string_view, operator_set_size> processor_names = [] {
    std::array<std::string_view, operator_set_size> names{};
    for (const OperatorRow& row : operator_rows) {
        // The header's static assertion gives every processor index exactly once, so each slot is
        // filled once.
        names[index_value(row.processor)] = row.processor_name;
    }
    return names;
}();

[[noreturn, gnu::cold]] void fail_index(std::uint8_t index) {
    support::fatal("operator index {} is past the {} members", index, operator_set_size);
}

}  // namespace

std::string_view operator_name(OperatorIndex index) {
    if (index_value(index) >= operator_set_size) fail_index(index_value(index));
    return operator_rows[index_value(index)].name;
}

std::string_view processor_name(ProcessorIndex index) {
    if (index_value(index) >= operator_set_size) fail_index(index_value(index));
    return processor_names[index_value(index)];
}

}  // namespace tindra
