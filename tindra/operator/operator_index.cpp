#include "tindra/operator/operator_index.hpp"

#include <array>

#include "support/fatal.hpp"

namespace tindra {
namespace {

// Both sets in `OperatorIndex` order; the processor names differ only at 58–61.
constexpr std::array<std::string_view, operator_set_size> operator_names = {
    "Constant",
    "Merge",
    "Split",
    "Channel",
    "SpliceAt",
    "EventMerge",
    "All",
    "None",
    "Any",
    "Not",
    "Abs",
    "Add",
    "Atan2",
    "Ceil",
    "Clamp",
    "Cos",
    "Div",
    "Exp",
    "Floor",
    "Fract",
    "Log",
    "Modulo",
    "Mul",
    "Negate",
    "Pow",
    "Remainder",
    "Round",
    "Sqrt",
    "Sub",
    "Tan",
    "Trunc",
    "Equal",
    "NotEqual",
    "LessThan",
    "LessOrEqual",
    "GreaterThan",
    "GreaterOrEqual",
    "Min",
    "Max",
    "RandomBool",
    "HashFloatUniform",
    "Latch",
    "Sin",
    "Rms",
    "Peak",
    "Filter",
    "Compressor",
    "Chorus",
    "Flanger",
    "Delay",
    "DbToAmp",
    "Position",
    "Pan",
    "ActivityDetector",
    "NoteActivityMeter",
    "Tremolo",
    "Distortion",
    "Bitcrusher",
    "NotesOperator",
    "TimelineClock",
    "SubtractiveOperator",
    "AudioOperator",
};

[[noreturn, gnu::cold]] void fail_index(std::uint8_t index) {
    support::fatal("operator index {} is past the 62 members", index);
}

}  // namespace

std::string_view operator_name(OperatorIndex index) {
    if (index_value(index) >= operator_set_size) fail_index(index_value(index));
    return operator_names[index_value(index)];
}

std::string_view processor_name(ProcessorIndex index) {
    switch (index) {
        case ProcessorIndex::AudioClip: return "AudioClip";
        case ProcessorIndex::NotesClip: return "NotesClip";
        case ProcessorIndex::TimelineClock: return "TimelineClock";
        case ProcessorIndex::Subtractive: return "Subtractive";
        default: return operator_name(static_cast<OperatorIndex>(index_value(index)));
    }
}

}  // namespace tindra
