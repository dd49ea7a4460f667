// The indices of the 62 operators: `OperatorIndex` numbers the compile-time set `Operator`,
// `ProcessorIndex` the run-time set `Processor`. Indices 0–44 are the standard operators of
// tindra/std, 45–61 the engine's own (src/ops). The two orders agree up to 57; the four clip
// and synthesiser members sit in another order at 58–61 of `Processor`. Both enums, the names,
// the foldable and stateful lists and the operator-to-processor mapping are made from the one
// list of members, tindra/operator/operators.def.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <variant>

namespace tindra {

enum class OperatorIndex : std::uint8_t {
#define TINDRA_OPERATOR(name, index, processor, processor_index, foldable, stateful) name = index,
#include "tindra/operator/operators.def"
};

enum class ProcessorIndex : std::uint8_t {
#define TINDRA_OPERATOR(name, index, processor, processor_index, foldable, stateful) \
    processor = processor_index,
#include "tindra/operator/operators.def"
};

constexpr std::uint8_t index_value(OperatorIndex index) { return static_cast<std::uint8_t>(index); }
constexpr std::uint8_t index_value(ProcessorIndex index) {
    return static_cast<std::uint8_t>(index);
}

// One member as the list gives it.
struct OperatorRow {
    OperatorIndex index;
    ProcessorIndex processor;  // the processor it becomes
    std::string_view name;     // as messages print it
    std::string_view processor_name;
    bool standard;  // a standard operator of tindra/std, not one of the engine's own
    bool foldable;
    bool stateful;
};

// Every member, in `OperatorIndex` order.
inline constexpr OperatorRow operator_rows[] = {
#define TINDRA_STANDARD(name, index, processor, processor_index, foldable, stateful, ...) \
    {OperatorIndex::name, ProcessorIndex::processor, #name, #processor, true, foldable, stateful},
#define TINDRA_ENGINE(name, index, processor, processor_index, foldable, stateful) \
    {OperatorIndex::name, ProcessorIndex::processor, #name, #processor, false, foldable, stateful},
#include "tindra/operator/operators.def"
};

inline constexpr std::uint8_t operator_set_size = std::size(operator_rows);
inline constexpr std::uint8_t standard_operator_count = [] {
    std::uint8_t count = 0;
    for (const OperatorRow& row : operator_rows) count += row.standard ? 1 : 0;
    return count;
}();

namespace detail {
// Whether the rows number the members 0, 1, 2, … in their order with the standard members
// first, each standard member becomes the processor of its own index (both sets' variants hold
// the standard members at their index), and every processor index is given once.
constexpr bool operator_rows_are_well_formed() {
    bool processor_used[std::size(operator_rows)] = {};
    for (std::size_t i = 0; i < std::size(operator_rows); ++i) {
        const OperatorRow& row = operator_rows[i];
        const std::size_t processor = static_cast<std::size_t>(row.processor);
        if (static_cast<std::size_t>(row.index) != i) return false;
        if (row.standard != (i < standard_operator_count)) return false;
        if (row.standard && processor != i) return false;
        if (processor >= std::size(operator_rows) || processor_used[processor]) return false;
        processor_used[processor] = true;
    }
    return true;
}
}  // namespace detail

static_assert(detail::operator_rows_are_well_formed(),
              "the operator list numbers its members 0, 1, 2, … with the standard members first "
              "and gives each member a processor index of its own");

constexpr bool is_standard(OperatorIndex index) {
    return index_value(index) < standard_operator_count;
}
constexpr bool is_standard(ProcessorIndex index) {
    return index_value(index) < standard_operator_count;
}

// The index of the processor that an operator becomes (the list's `processor_index`): the same
// up to 57, then AudioOperator → 58, NotesOperator → 59, TimelineClock → 60,
// SubtractiveOperator → 61. An index past the members keeps its value.
constexpr ProcessorIndex processor_index_of(OperatorIndex index) {
    if (index_value(index) >= operator_set_size) {
        return static_cast<ProcessorIndex>(index_value(index));
    }
    return operator_rows[index_value(index)].processor;
}

// Whether an application of the operator may be dropped when nothing reads its results (the
// list's `foldable`); false past the members.
constexpr bool is_foldable(OperatorIndex index) {
    return index_value(index) < operator_set_size && operator_rows[index_value(index)].foldable;
}

// Whether the operator owns a state slot in every application (the list's `stateful`); false
// past the members. The compiler gives each application of one a processor-state slot; its
// processor declares a state signature exactly then.
constexpr bool is_stateful(OperatorIndex index) {
    return index_value(index) < operator_set_size && operator_rows[index_value(index)].stateful;
}

namespace detail {
// Whether the alternatives at `Positions` of `Variant` each name their own position as their
// `member_index`: the variant's order is the index order.
template <typename Variant, std::size_t... Positions>
constexpr bool members_at_their_indices(std::index_sequence<Positions...>) {
    return (
        (index_value(std::variant_alternative_t<Positions, Variant>::member_index) == Positions) &&
        ...);
}
}  // namespace detail

// The member's name as messages print it: "Add", "GreaterThan", "AudioOperator".
std::string_view operator_name(OperatorIndex index);
// "Add", …, "AudioClip", "NotesClip", "TimelineClock", "Subtractive".
std::string_view processor_name(ProcessorIndex index);

}  // namespace tindra
