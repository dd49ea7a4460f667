#include "tindra/std/dispatch.hpp"

#include <string_view>
#include <type_traits>
#include <variant>

#include "support/fatal.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/compare/equality.hpp"
#include "tindra/std/compare/ordering.hpp"
#include "tindra/std/event/event_merge.hpp"
#include "tindra/std/logic/logic.hpp"
#include "tindra/std/math/arithmetic.hpp"
#include "tindra/std/math/measure.hpp"
#include "tindra/std/math/unary.hpp"
#include "tindra/std/math/variadic.hpp"
#include "tindra/std/routing/lanes.hpp"
#include "tindra/std/routing/splice_at.hpp"
#include "tindra/std/signature.hpp"
#include "tindra/std/source/constant.hpp"
#include "tindra/std/source/sources.hpp"
#include "tindra/std/state/latch.hpp"

namespace tindra {
namespace {

using O = OperatorIndex;
using P = ProcessorIndex;

[[noreturn, gnu::cold]] void fail_index(std::uint8_t index) {
    support::fatal("operator index {} is past the 62 members", index);
}

template <typename Member>
OperatorIndex op_index(const Member& member) {
    if constexpr (std::is_same_v<Member, op::Engine>) {
        return member.get().index();
    } else {
        return Member::member_index;
    }
}

// The stored fields of a member whose fields are a `Fields` (the shared field records, such as
// `ElementWiseSignature` of twenty members).
template <typename Fields>
const Fields& fields_of(const Operator& op) {
    return std::visit(
        [](const auto& member) -> const Fields& {
            if constexpr (std::is_base_of_v<Fields, std::remove_cvref_t<decltype(member)>>) {
                return member;
            } else {
                support::fatal("{} does not store these fields", operator_name(op_index(member)));
            }
        },
        op.variant());
}

// Who keeps a processor's state: nobody (the stateless standard members), the Latch, or the
// processor's external kernel.
enum class StateKeeper : std::uint8_t { None, Latch, Kernel };

StateKeeper state_keeper(ProcessorIndex member) {
    switch (member) {
        case P::Latch: return StateKeeper::Latch;
        case P::Constant:
        case P::Merge:
        case P::Split:
        case P::Channel:
        case P::SpliceAt:
        case P::EventMerge:
        case P::All:
        case P::None:
        case P::Any:
        case P::Not:
        case P::Abs:
        case P::Add:
        case P::Atan2:
        case P::Ceil:
        case P::Clamp:
        case P::Cos:
        case P::Div:
        case P::Exp:
        case P::Floor:
        case P::Fract:
        case P::Log:
        case P::Modulo:
        case P::Mul:
        case P::Negate:
        case P::Pow:
        case P::Remainder:
        case P::Round:
        case P::Sqrt:
        case P::Sub:
        case P::Tan:
        case P::Trunc:
        case P::Equal:
        case P::NotEqual:
        case P::LessThan:
        case P::LessOrEqual:
        case P::GreaterThan:
        case P::GreaterOrEqual:
        case P::Min:
        case P::Max:
        case P::RandomBool:
        case P::HashFloatUniform:
        case P::Sin:
        case P::Rms:
        case P::Peak: return StateKeeper::None;
        case P::Filter:
        case P::Compressor:
        case P::Chorus:
        case P::Flanger:
        case P::Delay:
        case P::DbToAmp:
        case P::Position:
        case P::Pan:
        case P::ActivityDetector:
        case P::NoteActivityMeter:
        case P::Tremolo:
        case P::Distortion:
        case P::Bitcrusher:
        case P::AudioClip:
        case P::NotesClip:
        case P::TimelineClock:
        case P::Subtractive: return StateKeeper::Kernel;
    }
    fail_index(index_value(member));
}

}  // namespace

std::uint64_t operator_input_count(const Operator& op) {
    switch (op.index()) {
        case O::Constant:
        case O::RandomBool: return 0;
        case O::Merge: return op.get<O::Merge>().lanes.value_or(1);
        case O::Split:
        case O::Channel:
        case O::Not:
        case O::Abs:
        case O::Ceil:
        case O::Cos:
        case O::Exp:
        case O::Floor:
        case O::Fract:
        case O::Log:
        case O::Negate:
        case O::Round:
        case O::Sqrt:
        case O::Tan:
        case O::Trunc:
        case O::Sin:
        case O::Rms:
        case O::Peak: return 1;
        case O::SpliceAt: return 3;
        case O::EventMerge: return op.get<O::EventMerge>().input_count;
        case O::All:
        case O::None:
        case O::Any:
        case O::Add:
        case O::Atan2:
        case O::Clamp:
        case O::Div:
        case O::Modulo:
        case O::Mul:
        case O::Pow:
        case O::Remainder:
        case O::Sub:
        case O::Equal:
        case O::NotEqual:
        case O::LessThan:
        case O::LessOrEqual:
        case O::GreaterThan:
        case O::GreaterOrEqual:
        case O::Min:
        case O::Max: return fields_of<ElementWiseSignature>(op).inputs.size();
        case O::HashFloatUniform: return op.get<O::HashFloatUniform>().input_count;
        case O::Latch: return op.get<O::Latch>().stream_input ? 2 : 1;
        case O::Filter:
        case O::Compressor:
        case O::Chorus:
        case O::Flanger:
        case O::Delay:
        case O::DbToAmp:
        case O::Position:
        case O::Pan:
        case O::ActivityDetector:
        case O::NoteActivityMeter:
        case O::Tremolo:
        case O::Distortion:
        case O::Bitcrusher:
        case O::NotesOperator:
        case O::TimelineClock:
        case O::SubtractiveOperator:
        case O::AudioOperator: return op.engine().input_count();
    }
    fail_index(index_value(op.index()));
}

std::uint64_t operator_output_count(const Operator& op) {
    switch (op.index()) {
        case O::Split: return op.get<O::Split>().lanes.value_or(1);
        case O::Constant:
        case O::Merge:
        case O::Channel:
        case O::SpliceAt:
        case O::EventMerge:
        case O::All:
        case O::None:
        case O::Any:
        case O::Not:
        case O::Abs:
        case O::Add:
        case O::Atan2:
        case O::Ceil:
        case O::Clamp:
        case O::Cos:
        case O::Div:
        case O::Exp:
        case O::Floor:
        case O::Fract:
        case O::Log:
        case O::Modulo:
        case O::Mul:
        case O::Negate:
        case O::Pow:
        case O::Remainder:
        case O::Round:
        case O::Sqrt:
        case O::Sub:
        case O::Tan:
        case O::Trunc:
        case O::Equal:
        case O::NotEqual:
        case O::LessThan:
        case O::LessOrEqual:
        case O::GreaterThan:
        case O::GreaterOrEqual:
        case O::Min:
        case O::Max:
        case O::RandomBool:
        case O::HashFloatUniform:
        case O::Latch:
        case O::Sin:
        case O::Rms:
        case O::Peak: return 1;
        case O::Filter:
        case O::Compressor:
        case O::Chorus:
        case O::Flanger:
        case O::Delay:
        case O::DbToAmp:
        case O::Position:
        case O::Pan:
        case O::ActivityDetector:
        case O::NoteActivityMeter:
        case O::Tremolo:
        case O::Distortion:
        case O::Bitcrusher:
        case O::NotesOperator:
        case O::TimelineClock:
        case O::SubtractiveOperator:
        case O::AudioOperator: return op.engine().output_count();
    }
    fail_index(index_value(op.index()));
}

InputPortType operator_input_port(const Operator& op, std::uint64_t index) {
    const O member = op.index();
    switch (member) {
        case O::Add: return add_input_type(op.get<O::Add>(), index);
        case O::Mul: return mul_input_type(op.get<O::Mul>(), index);
        case O::Min: return min_input_type(op.get<O::Min>(), index);
        case O::Max: return max_input_type(op.get<O::Max>(), index);
        case O::Equal: return equal_input_type(op.get<O::Equal>(), index);
        case O::NotEqual: return not_equal_input_type(op.get<O::NotEqual>(), index);
        case O::LessThan: return less_than_input_type(op.get<O::LessThan>(), index);
        case O::LessOrEqual: return less_or_equal_input_type(op.get<O::LessOrEqual>(), index);
        case O::GreaterThan: return greater_than_input_type(op.get<O::GreaterThan>(), index);
        case O::GreaterOrEqual:
            return greater_or_equal_input_type(op.get<O::GreaterOrEqual>(), index);
        case O::Constant: return constant_input_type(op.get<O::Constant>(), index);
        case O::Merge: return merge_input_type(op.get<O::Merge>(), index);
        case O::Split: return split_input_type(op.get<O::Split>(), index);
        case O::Channel: return channel_input_type(op.get<O::Channel>(), index);
        case O::SpliceAt: return splice_at_input_type(op.get<O::SpliceAt>(), index);
        case O::Sub: return sub_input_type(op.get<O::Sub>(), index);
        case O::Div: return div_input_type(op.get<O::Div>(), index);
        case O::Pow: return pow_input_type(op.get<O::Pow>(), index);
        case O::Atan2: return atan2_input_type(op.get<O::Atan2>(), index);
        case O::Modulo: return modulo_input_type(op.get<O::Modulo>(), index);
        case O::Remainder: return remainder_input_type(op.get<O::Remainder>(), index);
        case O::Clamp: return clamp_input_type(op.get<O::Clamp>(), index);
        case O::EventMerge: return event_merge_input_type(op.get<O::EventMerge>(), index);
        case O::All: return all_input_type(op.get<O::All>(), index);
        case O::None: return none_input_type(op.get<O::None>(), index);
        case O::Any: return any_input_type(op.get<O::Any>(), index);
        case O::Not: return not_input_type(op.get<O::Not>(), index);
        case O::Abs: return abs_input_type(op.get<O::Abs>(), index);
        case O::Ceil: return ceil_input_type(op.get<O::Ceil>(), index);
        case O::Cos: return cos_input_type(op.get<O::Cos>(), index);
        case O::Exp: return exp_input_type(op.get<O::Exp>(), index);
        case O::Floor: return floor_input_type(op.get<O::Floor>(), index);
        case O::Fract: return fract_input_type(op.get<O::Fract>(), index);
        case O::Log: return log_input_type(op.get<O::Log>(), index);
        case O::Negate: return negate_input_type(op.get<O::Negate>(), index);
        case O::Round: return round_input_type(op.get<O::Round>(), index);
        case O::Sqrt: return sqrt_input_type(op.get<O::Sqrt>(), index);
        case O::Tan: return tan_input_type(op.get<O::Tan>(), index);
        case O::Trunc: return trunc_input_type(op.get<O::Trunc>(), index);
        case O::RandomBool: return random_bool_input_type(op.get<O::RandomBool>(), index);
        case O::HashFloatUniform:
            return hash_float_uniform_input_type(op.get<O::HashFloatUniform>(), index);
        case O::Latch: return latch_input_type(op.get<O::Latch>(), index);
        case O::Sin: return sin_input_type(op.get<O::Sin>(), index);
        case O::Rms: return rms_input_type(op.get<O::Rms>(), index);
        case O::Peak: return peak_input_type(op.get<O::Peak>(), index);
        case O::Filter:
        case O::Compressor:
        case O::Chorus:
        case O::Flanger:
        case O::Delay:
        case O::DbToAmp:
        case O::Position:
        case O::Pan:
        case O::ActivityDetector:
        case O::NoteActivityMeter:
        case O::Tremolo:
        case O::Distortion:
        case O::Bitcrusher:
        case O::NotesOperator:
        case O::TimelineClock:
        case O::SubtractiveOperator:
        case O::AudioOperator: return op.engine().input_port(index);
    }
    fail_index(index_value(member));
}

PortType operator_output_port(const Operator& op, std::uint64_t index) {
    const O member = op.index();
    switch (member) {
        case O::All:
        case O::None:
        case O::Any:
        case O::Add:
        case O::Atan2:
        case O::Clamp:
        case O::Div:
        case O::Modulo:
        case O::Mul:
        case O::Pow:
        case O::Remainder:
        case O::Sub:
        case O::Min:
        case O::Max:
            return element_wise_output(fields_of<ElementWiseSignature>(op), index,
                                       operator_name(member));
        case O::Equal: return equal_output_type(op.get<O::Equal>(), index);
        case O::NotEqual: return not_equal_output_type(op.get<O::NotEqual>(), index);
        case O::LessThan: return less_than_output_type(op.get<O::LessThan>(), index);
        case O::LessOrEqual: return less_or_equal_output_type(op.get<O::LessOrEqual>(), index);
        case O::GreaterThan: return greater_than_output_type(op.get<O::GreaterThan>(), index);
        case O::GreaterOrEqual:
            return greater_or_equal_output_type(op.get<O::GreaterOrEqual>(), index);
        case O::Constant: return constant_output_type(op.get<O::Constant>(), index);
        case O::Merge: return merge_output_type(op.get<O::Merge>(), index);
        case O::Split: return split_output_type(op.get<O::Split>(), index);
        case O::Channel: return channel_output_type(op.get<O::Channel>(), index);
        case O::SpliceAt: return splice_at_output_type(op.get<O::SpliceAt>(), index);
        case O::EventMerge: return event_merge_output_type(op.get<O::EventMerge>(), index);
        case O::Not: return not_output_type(op.get<O::Not>(), index);
        case O::Abs: return abs_output_type(op.get<O::Abs>(), index);
        case O::Ceil: return ceil_output_type(op.get<O::Ceil>(), index);
        case O::Cos: return cos_output_type(op.get<O::Cos>(), index);
        case O::Exp: return exp_output_type(op.get<O::Exp>(), index);
        case O::Floor: return floor_output_type(op.get<O::Floor>(), index);
        case O::Fract: return fract_output_type(op.get<O::Fract>(), index);
        case O::Log: return log_output_type(op.get<O::Log>(), index);
        case O::Negate: return negate_output_type(op.get<O::Negate>(), index);
        case O::Round: return round_output_type(op.get<O::Round>(), index);
        case O::Sqrt: return sqrt_output_type(op.get<O::Sqrt>(), index);
        case O::Tan: return tan_output_type(op.get<O::Tan>(), index);
        case O::Trunc: return trunc_output_type(op.get<O::Trunc>(), index);
        case O::RandomBool: return random_bool_output_type(op.get<O::RandomBool>(), index);
        case O::HashFloatUniform:
            return hash_float_uniform_output_type(op.get<O::HashFloatUniform>(), index);
        case O::Latch: return latch_output_type(op.get<O::Latch>(), index);
        case O::Sin: return sin_output_type(op.get<O::Sin>(), index);
        case O::Rms: return rms_output_type(op.get<O::Rms>(), index);
        case O::Peak: return peak_output_type(op.get<O::Peak>(), index);
        case O::Filter:
        case O::Compressor:
        case O::Chorus:
        case O::Flanger:
        case O::Delay:
        case O::DbToAmp:
        case O::Position:
        case O::Pan:
        case O::ActivityDetector:
        case O::NoteActivityMeter:
        case O::Tremolo:
        case O::Distortion:
        case O::Bitcrusher:
        case O::NotesOperator:
        case O::TimelineClock:
        case O::SubtractiveOperator:
        case O::AudioOperator: return op.engine().output_port(index);
    }
    fail_index(index_value(member));
}

FoldResult operator_try_fold(const Operator& op, std::vector<ElementVec> inputs) {
    const O member = op.index();
    switch (member) {
        case O::Constant:
        case O::Split:
        case O::EventMerge:
        case O::RandomBool:
        case O::Rms:
        case O::Peak: return std::nullopt;  // the inputs go with this frame
        case O::Add: return add_try_fold(op.get<O::Add>(), std::move(inputs));
        case O::Mul: return mul_try_fold(op.get<O::Mul>(), std::move(inputs));
        case O::Min: return min_try_fold(op.get<O::Min>(), std::move(inputs));
        case O::Max: return max_try_fold(op.get<O::Max>(), std::move(inputs));
        case O::Equal: return equal_try_fold(op.get<O::Equal>(), std::move(inputs));
        case O::NotEqual: return not_equal_try_fold(op.get<O::NotEqual>(), std::move(inputs));
        case O::LessThan: return less_than_try_fold(op.get<O::LessThan>(), std::move(inputs));
        case O::LessOrEqual:
            return less_or_equal_try_fold(op.get<O::LessOrEqual>(), std::move(inputs));
        case O::GreaterThan:
            return greater_than_try_fold(op.get<O::GreaterThan>(), std::move(inputs));
        case O::GreaterOrEqual:
            return greater_or_equal_try_fold(op.get<O::GreaterOrEqual>(), std::move(inputs));
        case O::Merge: return merge_try_fold(op.get<O::Merge>(), std::move(inputs));
        case O::Channel: return channel_try_fold(op.get<O::Channel>(), std::move(inputs));
        case O::SpliceAt: return splice_at_try_fold(op.get<O::SpliceAt>(), std::move(inputs));
        case O::Sub: return sub_try_fold(op.get<O::Sub>(), std::move(inputs));
        case O::Div: return div_try_fold(op.get<O::Div>(), std::move(inputs));
        case O::Pow: return pow_try_fold(op.get<O::Pow>(), std::move(inputs));
        case O::Atan2: return atan2_try_fold(op.get<O::Atan2>(), std::move(inputs));
        case O::Modulo: return modulo_try_fold(op.get<O::Modulo>(), std::move(inputs));
        case O::Remainder: return remainder_try_fold(op.get<O::Remainder>(), std::move(inputs));
        case O::Clamp: return clamp_try_fold(op.get<O::Clamp>(), std::move(inputs));
        case O::All: return all_try_fold(op.get<O::All>(), std::move(inputs));
        case O::None: return none_try_fold(op.get<O::None>(), std::move(inputs));
        case O::Any: return any_try_fold(op.get<O::Any>(), std::move(inputs));
        case O::Not: return not_try_fold(op.get<O::Not>(), std::move(inputs));
        case O::Abs: return abs_try_fold(op.get<O::Abs>(), std::move(inputs));
        case O::Ceil: return ceil_try_fold(op.get<O::Ceil>(), std::move(inputs));
        case O::Cos: return cos_try_fold(op.get<O::Cos>(), std::move(inputs));
        case O::Exp: return exp_try_fold(op.get<O::Exp>(), std::move(inputs));
        case O::Floor: return floor_try_fold(op.get<O::Floor>(), std::move(inputs));
        case O::Fract: return fract_try_fold(op.get<O::Fract>(), std::move(inputs));
        case O::Log: return log_try_fold(op.get<O::Log>(), std::move(inputs));
        case O::Negate: return negate_try_fold(op.get<O::Negate>(), std::move(inputs));
        case O::Round: return round_try_fold(op.get<O::Round>(), std::move(inputs));
        case O::Sqrt: return sqrt_try_fold(op.get<O::Sqrt>(), std::move(inputs));
        case O::Tan: return tan_try_fold(op.get<O::Tan>(), std::move(inputs));
        case O::Trunc: return trunc_try_fold(op.get<O::Trunc>(), std::move(inputs));
        case O::HashFloatUniform:
            return hash_float_uniform_try_fold(op.get<O::HashFloatUniform>(), std::move(inputs));
        case O::Latch: return latch_try_fold(op.get<O::Latch>(), std::move(inputs));
        case O::Sin: return sin_try_fold(op.get<O::Sin>(), std::move(inputs));
        case O::Filter:
        case O::Compressor:
        case O::Chorus:
        case O::Flanger:
        case O::Delay:
        case O::DbToAmp:
        case O::Position:
        case O::Pan:
        case O::ActivityDetector:
        case O::NoteActivityMeter:
        case O::Tremolo:
        case O::Distortion:
        case O::Bitcrusher:
        case O::NotesOperator:
        case O::TimelineClock:
        case O::SubtractiveOperator:
        case O::AudioOperator: return op.engine().try_fold(std::move(inputs));
    }
    fail_index(index_value(member));
}

Operator operator_clone(const Operator& op) { return op; }

Processor operator_into_processor(const Operator& op, const ProcessorBuildContext& context) {
    switch (op.index()) {
        case O::Constant: return proc::Constant{{op.get<O::Constant>().value}};
        case O::Merge: return proc::Merge{};
        case O::Split: return proc::Split{};
        case O::Channel: {
            const op::Channel& channel = op.get<O::Channel>();
            return proc::Channel{{channel.index, channel.lanes.value_or(1)}};
        }
        case O::SpliceAt: return proc::SpliceAt{{op.get<O::SpliceAt>().atom.element()}};
        case O::EventMerge: {
            const op::EventMerge& merge = op.get<O::EventMerge>();
            return proc::EventMerge{{merge.event_type, merge.input_count}};
        }
        case O::All: return proc::All{};
        case O::None: return proc::None{};
        case O::Any: return proc::Any{};
        case O::Not: return proc::Not{};
        case O::Abs: return proc::Abs{};
        case O::Add: return proc::Add{};
        case O::Atan2: return proc::Atan2{};
        case O::Ceil: return proc::Ceil{};
        case O::Clamp: return proc::Clamp{};
        case O::Cos: return proc::Cos{};
        case O::Div: return proc::Div{};
        case O::Exp: return proc::Exp{};
        case O::Floor: return proc::Floor{};
        case O::Fract: return proc::Fract{};
        case O::Log: return proc::Log{};
        case O::Modulo: return proc::Modulo{};
        case O::Mul: return proc::Mul{};
        case O::Negate: return proc::Negate{};
        case O::Pow: return proc::Pow{};
        case O::Remainder: return proc::Remainder{};
        case O::Round: return proc::Round{};
        case O::Sqrt: return proc::Sqrt{};
        case O::Sub: return proc::Sub{};
        case O::Tan: return proc::Tan{};
        case O::Trunc: return proc::Trunc{};
        case O::Equal: return proc::Equal{};
        case O::NotEqual: return proc::NotEqual{};
        case O::LessThan: return proc::LessThan{};
        case O::LessOrEqual: return proc::LessOrEqual{};
        case O::GreaterThan: return proc::GreaterThan{};
        case O::GreaterOrEqual: return proc::GreaterOrEqual{};
        case O::Min: return proc::Min{};
        case O::Max: return proc::Max{};
        case O::RandomBool: return proc::RandomBool{};
        case O::HashFloatUniform: {
            const op::HashFloatUniform& hash = op.get<O::HashFloatUniform>();
            return proc::HashFloatUniform{{hash.seed, hash.min, hash.max, hash.input_count}};
        }
        case O::Latch: {
            const op::Latch& latch = op.get<O::Latch>();
            return proc::Latch{{latch.lanes.value_or(1), latch.element_type, latch.stream_input}};
        }
        case O::Sin: return proc::Sin{};
        case O::Rms: {
            const op::Rms& rms = op.get<O::Rms>();
            return proc::Rms{{rms.lanes, rms.element_type}};
        }
        case O::Peak: {
            const op::Peak& peak = op.get<O::Peak>();
            return proc::Peak{{peak.lanes, peak.element_type}};
        }
        case O::Filter:
        case O::Compressor:
        case O::Chorus:
        case O::Flanger:
        case O::Delay:
        case O::DbToAmp:
        case O::Position:
        case O::Pan:
        case O::ActivityDetector:
        case O::NoteActivityMeter:
        case O::Tremolo:
        case O::Distortion:
        case O::Bitcrusher:
        case O::NotesOperator:
        case O::TimelineClock:
        case O::SubtractiveOperator:
        case O::AudioOperator: {
            Processor processor = op.engine().into_processor(context);
            support::check_eq(index_value(processor.index()),
                              index_value(processor_index_of(op.index())),
                              "an engine operator becomes the processor of its index");
            return processor;
        }
    }
    fail_index(index_value(op.index()));
}

const ContentsRequest* operator_contents_request(const Operator& op) {
    if (op.index() != O::AudioOperator) return nullptr;
    return op.engine().contents_request();
}

std::optional<StateSignature> operator_state_signature(const Processor& processor) {
    switch (state_keeper(processor.index())) {
        case StateKeeper::None: return std::nullopt;
        case StateKeeper::Latch: return latch_state_signature(processor.get<P::Latch>());
        case StateKeeper::Kernel: return processor.kernel()->state_signature();
    }
    fail_index(index_value(processor.index()));
}

std::unique_ptr<OperatorState> operator_new_state(const Processor& processor) {
    switch (state_keeper(processor.index())) {
        case StateKeeper::None: fail_new_state_without_override();
        case StateKeeper::Latch: return latch_new_state(processor.get<P::Latch>());
        case StateKeeper::Kernel: return processor.kernel()->new_state();
    }
    fail_index(index_value(processor.index()));
}

std::expected<void, RunError> operator_process(const Processor& processor, const IoView& io,
                                               OperatorState* state, RunContext& context) {
    const P member = processor.index();
    switch (member) {
        // The kernels without a result of their own: Ok once they return.
        case P::Add: add_process(io); return {};
        case P::Mul: mul_process(io); return {};
        case P::Min: min_process(io); return {};
        case P::Max: max_process(io); return {};
        case P::Equal: equal_process(io); return {};
        case P::NotEqual: not_equal_process(io); return {};
        case P::LessThan: less_than_process(io); return {};
        case P::LessOrEqual: less_or_equal_process(io); return {};
        case P::GreaterThan: greater_than_process(io); return {};
        case P::GreaterOrEqual: greater_or_equal_process(io); return {};
        case P::Sub: sub_process(io); return {};
        case P::Div: div_process(io); return {};
        case P::Pow: pow_process(io); return {};
        case P::Atan2: atan2_process(io); return {};
        case P::Modulo: modulo_process(io); return {};
        case P::Remainder: remainder_process(io); return {};
        case P::Clamp: clamp_process(io); return {};
        case P::All: all_process(io); return {};
        case P::None: none_process(io); return {};
        case P::Any: any_process(io); return {};
        case P::Not: not_process(io); return {};
        case P::Abs: abs_process(io); return {};
        case P::Ceil: ceil_process(io); return {};
        case P::Cos: cos_process(io); return {};
        case P::Exp: exp_process(io); return {};
        case P::Floor: floor_process(io); return {};
        case P::Fract: fract_process(io); return {};
        case P::Log: log_process(io); return {};
        case P::Negate: negate_process(io); return {};
        case P::Round: round_process(io); return {};
        case P::Sqrt: sqrt_process(io); return {};
        case P::Tan: tan_process(io); return {};
        case P::Trunc: trunc_process(io); return {};
        case P::Sin: sin_process(io); return {};
        // The kernels that write their own result.
        case P::Constant: return constant_process(processor.get<P::Constant>().value, io);
        case P::Merge: return merge_process(io);
        case P::Split: return split_process(io);
        case P::Channel: return channel_process(processor.get<P::Channel>().index, io);
        case P::SpliceAt: return splice_at_process(processor.get<P::SpliceAt>().element_type, io);
        case P::EventMerge: return event_merge_process(io);
        case P::RandomBool: return random_bool_process(io, context.random);
        case P::HashFloatUniform: {
            const proc::HashFloatUniform& hash = processor.get<P::HashFloatUniform>();
            return hash_float_uniform_process(hash.seed, hash.min, hash.max, hash.input_count, io,
                                              *context.arena);
        }
        case P::Latch: return latch_process(processor.get<P::Latch>().stream_input, io, state);
        case P::Rms: return rms_process(io);
        case P::Peak: return peak_process(io);
        case P::Filter:
        case P::Compressor:
        case P::Chorus:
        case P::Flanger:
        case P::Delay:
        case P::DbToAmp:
        case P::Position:
        case P::Pan:
        case P::ActivityDetector:
        case P::NoteActivityMeter:
        case P::Tremolo:
        case P::Distortion:
        case P::Bitcrusher:
        case P::AudioClip:
        case P::NotesClip:
        case P::TimelineClock:
        case P::Subtractive: return processor.kernel()->process(io, state, context);
    }
    fail_index(index_value(member));
}

}  // namespace tindra
