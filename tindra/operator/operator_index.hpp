// The indices of the 62 operators: `OperatorIndex` numbers the compile-time set `Operator`,
// `ProcessorIndex` the run-time set `Processor`. Indices 0–44 are the standard operators of
// tindra/std, 45–61 the engine's own (src/ops). The two orders agree up to 57; the four clip
// and synthesiser members sit in another order at 58–61 of `Processor`. Every index is written
// out, so that no declaration order can renumber a member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>

namespace tindra {

enum class OperatorIndex : std::uint8_t {
    Constant = 0,
    Merge = 1,
    Split = 2,
    Channel = 3,
    SpliceAt = 4,
    EventMerge = 5,
    All = 6,
    None = 7,
    Any = 8,
    Not = 9,
    Abs = 10,
    Add = 11,
    Atan2 = 12,
    Ceil = 13,
    Clamp = 14,
    Cos = 15,
    Div = 16,
    Exp = 17,
    Floor = 18,
    Fract = 19,
    Log = 20,
    Modulo = 21,
    Mul = 22,
    Negate = 23,
    Pow = 24,
    Remainder = 25,
    Round = 26,
    Sqrt = 27,
    Sub = 28,
    Tan = 29,
    Trunc = 30,
    Equal = 31,
    NotEqual = 32,
    LessThan = 33,
    LessOrEqual = 34,
    GreaterThan = 35,
    GreaterOrEqual = 36,
    Min = 37,
    Max = 38,
    RandomBool = 39,
    HashFloatUniform = 40,
    Latch = 41,
    Sin = 42,
    Rms = 43,
    Peak = 44,
    // The engine's own operators.
    Filter = 45,
    Compressor = 46,
    Chorus = 47,
    Flanger = 48,
    Delay = 49,
    DbToAmp = 50,
    Position = 51,
    Pan = 52,
    ActivityDetector = 53,
    NoteActivityMeter = 54,
    Tremolo = 55,
    Distortion = 56,
    Bitcrusher = 57,
    NotesOperator = 58,
    TimelineClock = 59,
    SubtractiveOperator = 60,
    AudioOperator = 61,
};

enum class ProcessorIndex : std::uint8_t {
    Constant = 0,
    Merge = 1,
    Split = 2,
    Channel = 3,
    SpliceAt = 4,
    EventMerge = 5,
    All = 6,
    None = 7,
    Any = 8,
    Not = 9,
    Abs = 10,
    Add = 11,
    Atan2 = 12,
    Ceil = 13,
    Clamp = 14,
    Cos = 15,
    Div = 16,
    Exp = 17,
    Floor = 18,
    Fract = 19,
    Log = 20,
    Modulo = 21,
    Mul = 22,
    Negate = 23,
    Pow = 24,
    Remainder = 25,
    Round = 26,
    Sqrt = 27,
    Sub = 28,
    Tan = 29,
    Trunc = 30,
    Equal = 31,
    NotEqual = 32,
    LessThan = 33,
    LessOrEqual = 34,
    GreaterThan = 35,
    GreaterOrEqual = 36,
    Min = 37,
    Max = 38,
    RandomBool = 39,
    HashFloatUniform = 40,
    Latch = 41,
    Sin = 42,
    Rms = 43,
    Peak = 44,
    // The engine's own processors.
    Filter = 45,
    Compressor = 46,
    Chorus = 47,
    Flanger = 48,
    Delay = 49,
    DbToAmp = 50,
    Position = 51,
    Pan = 52,
    ActivityDetector = 53,
    NoteActivityMeter = 54,
    Tremolo = 55,
    Distortion = 56,
    Bitcrusher = 57,
    AudioClip = 58,      // from `AudioOperator`
    NotesClip = 59,      // from `NotesOperator`
    TimelineClock = 60,  // from `TimelineClock`
    Subtractive = 61,    // from `SubtractiveOperator`
};

inline constexpr std::uint8_t operator_set_size = 62;
inline constexpr std::uint8_t standard_operator_count = 45;

constexpr std::uint8_t index_value(OperatorIndex index) { return static_cast<std::uint8_t>(index); }
constexpr std::uint8_t index_value(ProcessorIndex index) {
    return static_cast<std::uint8_t>(index);
}

constexpr bool is_standard(OperatorIndex index) {
    return index_value(index) < standard_operator_count;
}
constexpr bool is_standard(ProcessorIndex index) {
    return index_value(index) < standard_operator_count;
}

// The index of the processor that an operator becomes: the same up to 57, then AudioOperator →
// 58, NotesOperator → 59, TimelineClock → 60, SubtractiveOperator → 61.
constexpr ProcessorIndex processor_index_of(OperatorIndex index) {
    switch (index) {
        case OperatorIndex::NotesOperator: return ProcessorIndex::NotesClip;
        case OperatorIndex::TimelineClock: return ProcessorIndex::TimelineClock;
        case OperatorIndex::SubtractiveOperator: return ProcessorIndex::Subtractive;
        case OperatorIndex::AudioOperator: return ProcessorIndex::AudioClip;
        default: return static_cast<ProcessorIndex>(index_value(index));
    }
}

// Whether an application of the operator may be dropped when nothing reads its results: every
// standard operator but `RandomBool`, and `DbToAmp`, `Position`, `Pan` and `TimelineClock`.
constexpr bool is_foldable(OperatorIndex index) {
    switch (index) {
        case OperatorIndex::RandomBool:
        case OperatorIndex::Filter:
        case OperatorIndex::Compressor:
        case OperatorIndex::Chorus:
        case OperatorIndex::Flanger:
        case OperatorIndex::Delay:
        case OperatorIndex::ActivityDetector:
        case OperatorIndex::NoteActivityMeter:
        case OperatorIndex::Tremolo:
        case OperatorIndex::Distortion:
        case OperatorIndex::Bitcrusher:
        case OperatorIndex::NotesOperator:
        case OperatorIndex::SubtractiveOperator:
        case OperatorIndex::AudioOperator: return false;
        case OperatorIndex::Constant:
        case OperatorIndex::Merge:
        case OperatorIndex::Split:
        case OperatorIndex::Channel:
        case OperatorIndex::SpliceAt:
        case OperatorIndex::EventMerge:
        case OperatorIndex::All:
        case OperatorIndex::None:
        case OperatorIndex::Any:
        case OperatorIndex::Not:
        case OperatorIndex::Abs:
        case OperatorIndex::Add:
        case OperatorIndex::Atan2:
        case OperatorIndex::Ceil:
        case OperatorIndex::Clamp:
        case OperatorIndex::Cos:
        case OperatorIndex::Div:
        case OperatorIndex::Exp:
        case OperatorIndex::Floor:
        case OperatorIndex::Fract:
        case OperatorIndex::Log:
        case OperatorIndex::Modulo:
        case OperatorIndex::Mul:
        case OperatorIndex::Negate:
        case OperatorIndex::Pow:
        case OperatorIndex::Remainder:
        case OperatorIndex::Round:
        case OperatorIndex::Sqrt:
        case OperatorIndex::Sub:
        case OperatorIndex::Tan:
        case OperatorIndex::Trunc:
        case OperatorIndex::Equal:
        case OperatorIndex::NotEqual:
        case OperatorIndex::LessThan:
        case OperatorIndex::LessOrEqual:
        case OperatorIndex::GreaterThan:
        case OperatorIndex::GreaterOrEqual:
        case OperatorIndex::Min:
        case OperatorIndex::Max:
        case OperatorIndex::HashFloatUniform:
        case OperatorIndex::Latch:
        case OperatorIndex::Sin:
        case OperatorIndex::Rms:
        case OperatorIndex::Peak:
        case OperatorIndex::DbToAmp:
        case OperatorIndex::Position:
        case OperatorIndex::Pan:
        case OperatorIndex::TimelineClock: return true;
    }
    return false;
}

// Whether the operator owns a state slot in every application: `Latch` and fifteen of the
// engine's own operators. The compiler gives each application of one a processor-state slot; its
// processor declares a state signature exactly then.
constexpr bool is_stateful(OperatorIndex index) {
    switch (index) {
        case OperatorIndex::Latch:
        case OperatorIndex::Filter:
        case OperatorIndex::Compressor:
        case OperatorIndex::Chorus:
        case OperatorIndex::Flanger:
        case OperatorIndex::Delay:
        case OperatorIndex::Position:
        case OperatorIndex::ActivityDetector:
        case OperatorIndex::NoteActivityMeter:
        case OperatorIndex::Tremolo:
        case OperatorIndex::Distortion:
        case OperatorIndex::Bitcrusher:
        case OperatorIndex::NotesOperator:
        case OperatorIndex::TimelineClock:
        case OperatorIndex::SubtractiveOperator:
        case OperatorIndex::AudioOperator: return true;
        case OperatorIndex::Constant:
        case OperatorIndex::Merge:
        case OperatorIndex::Split:
        case OperatorIndex::Channel:
        case OperatorIndex::SpliceAt:
        case OperatorIndex::EventMerge:
        case OperatorIndex::All:
        case OperatorIndex::None:
        case OperatorIndex::Any:
        case OperatorIndex::Not:
        case OperatorIndex::Abs:
        case OperatorIndex::Add:
        case OperatorIndex::Atan2:
        case OperatorIndex::Ceil:
        case OperatorIndex::Clamp:
        case OperatorIndex::Cos:
        case OperatorIndex::Div:
        case OperatorIndex::Exp:
        case OperatorIndex::Floor:
        case OperatorIndex::Fract:
        case OperatorIndex::Log:
        case OperatorIndex::Modulo:
        case OperatorIndex::Mul:
        case OperatorIndex::Negate:
        case OperatorIndex::Pow:
        case OperatorIndex::Remainder:
        case OperatorIndex::Round:
        case OperatorIndex::Sqrt:
        case OperatorIndex::Sub:
        case OperatorIndex::Tan:
        case OperatorIndex::Trunc:
        case OperatorIndex::Equal:
        case OperatorIndex::NotEqual:
        case OperatorIndex::LessThan:
        case OperatorIndex::LessOrEqual:
        case OperatorIndex::GreaterThan:
        case OperatorIndex::GreaterOrEqual:
        case OperatorIndex::Min:
        case OperatorIndex::Max:
        case OperatorIndex::RandomBool:
        case OperatorIndex::HashFloatUniform:
        case OperatorIndex::Sin:
        case OperatorIndex::Rms:
        case OperatorIndex::Peak:
        case OperatorIndex::DbToAmp:
        case OperatorIndex::Pan: return false;
    }
    return false;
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
