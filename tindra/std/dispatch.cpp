/*
 * Routes each operation on an operator or processor to its implementation by variant index. Each
 * public function switches on the index and includes operators.def, whose rows expand the local
 * TINDRA_STANDARD and TINDRA_ENGINE macros into one case each: a standard row's columns pick a
 * helper or family function by token pasting, an engine row defers to its member. Counts, port
 * types, folding and processor building run on the Operator; state and processing run on the
 * Processor that operator_into_processor built from it. An index that no case matches ends in a
 * fatal error.
 */
#include "tindra/std/dispatch.hpp"

#include <string_view>

#include "support/fatal.hpp"
#include "tindra/operator/output_fill.hpp"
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
using RunResult = std::expected<void, RunError>;

// Reached only when a switch below matches no case, that is when the index lies outside the rows
// of operators.def; being noreturn, it lets each switching function end with this call instead of
// a return.
[[noreturn, gnu::cold]] void fail_dispatch_index(std::uint8_t index) {
    support::fatal("operator index {} is past the {} members", index, operator_set_size);
}

// ---- the handlers that the rows of tindra/operator/operators.def name --------------------------

// `inputs` and `outputs`: the counts that follow from the stored fields.
std::uint64_t inputs_0(const auto&) { return 0; }
std::uint64_t inputs_1(const auto&) { return 1; }
std::uint64_t inputs_3(const auto&) { return 3; }
// A missing lane count counts as one lane; outputs_lanes, channel_processor and latch_processor
// default the same way, so the port counts and the kept processor stay in step.
std::uint64_t inputs_lanes(const LaneRoutingFields& fields) { return fields.lanes.value_or(1); }
std::uint64_t inputs_count(const auto& fields) { return fields.input_count; }
std::uint64_t inputs_signature(const ElementWiseSignature& fields) { return fields.inputs.size(); }
// A latch with a stream input takes two inputs, otherwise one; latch_processor keeps the same flag
// and latch_run hands it to the kernel, so the kernel knows which layout it got.
std::uint64_t inputs_stream_input(const LatchFields& fields) { return fields.stream_input ? 2 : 1; }
std::uint64_t outputs_1(const auto&) { return 1; }
std::uint64_t outputs_lanes(const LaneRoutingFields& fields) { return fields.lanes.value_or(1); }

// `kept`: the processors that keep part of the stored fields.
proc::Constant constant_processor(const op::Constant& constant) { return {{constant.value}}; }
// The channel index and lane count are both kept, though channel_run passes only the index to the
// kernel.
proc::Channel channel_processor(const op::Channel& channel) {
    return {{channel.index, channel.lanes.value_or(1)}};
}
// The splice keeps only its atom's element, which splice_at_run passes on as the element type.
proc::SpliceAt splice_at_processor(const op::SpliceAt& splice) { return {{splice.atom.element()}}; }
proc::EventMerge event_merge_processor(const op::EventMerge& merge) {
    return {{merge.event_type, merge.input_count}};
}
// All four fields go into the processor because hash_float_uniform_run hands each of them to the
// kernel.
proc::HashFloatUniform hash_float_uniform_processor(const op::HashFloatUniform& hash) {
    return {{hash.seed, hash.min, hash.max, hash.input_count}};
}
proc::Latch latch_processor(const op::Latch& latch) {
    return {{latch.lanes.value_or(1), latch.element_type, latch.stream_input}};
}
proc::Rms rms_processor(const op::Rms& rms) { return {{rms.lanes, rms.element_type}}; }
proc::Peak peak_processor(const op::Peak& peak) { return {{peak.lanes, peak.element_type}}; }

// `run` `kept`: the kernels handed what their processor keeps, or a part of the run.
RunResult constant_run(const Processor& processor, const IoView& io, OperatorState*, RunContext&) {
    // Each of these handlers unpacks its processor with get at one fixed processor index, so it
    // must only be reached from that row's case in operator_process.
    return constant_process(processor.get<P::Constant>().value, io);
}
RunResult channel_run(const Processor& processor, const IoView& io, OperatorState*, RunContext&) {
    return channel_process(processor.get<P::Channel>().index, io);
}
RunResult splice_at_run(const Processor& processor, const IoView& io, OperatorState*, RunContext&) {
    return splice_at_process(processor.get<P::SpliceAt>().element_type, io);
}
// The random source comes from the run context, so this processor keeps no fields for it.
RunResult random_bool_run(const Processor&, const IoView& io, OperatorState*, RunContext& context) {
    return random_bool_process(io, context.random);
}
RunResult hash_float_uniform_run(const Processor& processor, const IoView& io, OperatorState*,
                                 RunContext& context) {
    const proc::HashFloatUniform& hash = processor.get<P::HashFloatUniform>();
    // The kernel also gets the context's arena by dereference, so the run context must carry one
    // when this operator runs.
    return hash_float_uniform_process(hash.seed, hash.min, hash.max, hash.input_count, io,
                                      *context.arena);
}
RunResult latch_run(const Processor& processor, const IoView& io, OperatorState* state,
                    RunContext&) {
    // The only handler here that passes the state pointer on; the others ignore it.
    return latch_process(processor.get<P::Latch>().stream_input, io, state);
}

// An engine member's processor, which must be the processor of its index.
Processor engine_processor(const Operator& op, const ProcessorBuildContext& context) {
    Processor processor = op.engine().into_processor(context);
    // Compares the built processor's index with the one the operator index maps to, so a member
    // that builds another kind of processor fails here instead of being sent down the wrong
    // processor case later.
    support::check_eq(index_value(processor.index()), index_value(processor_index_of(op.index())),
                      "an engine operator becomes the processor of its index");
    return processor;
}

}  // namespace

// ---- the switches ------------------------------------------------------------------------------
//
// Each switch has one case per row of tindra/operator/operators.def. In a standard row's case the
// row's column for the operation picks the body: the helper named after the column's value
// (`inputs_lanes`), the family's function, or one of the `TINDRA_<COLUMN>_<value>` macros beside
// the switch. An engine row's case asks the member's `EngineOperator` or `ProcessorKernel`.

std::uint64_t operator_input_count(const Operator& op) {
    // Each row of operators.def expands into one case; the inputs column is pasted onto inputs_,
    // so a row whose column is lanes calls inputs_lanes with that member's stored fields.
    switch (op.index()) {
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        ...)                                                                    \
    case O::name: return inputs_##inputs(op.get<O::name>());
#define TINDRA_ENGINE(name, ...) \
    case O::name: return op.engine().input_count();
#include "tindra/operator/operators.def"
    }
    // Reached only when no case matched, since every case returns.
    fail_dispatch_index(index_value(op.index()));
}

std::uint64_t operator_output_count(const Operator& op) {
    switch (op.index()) {
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, ...)                                                           \
    case O::name: return outputs_##outputs(op.get<O::name>());
#define TINDRA_ENGINE(name, ...) \
    case O::name: return op.engine().output_count();
#include "tindra/operator/operators.def"
    }
    fail_dispatch_index(index_value(op.index()));
}

InputPortType operator_input_port(const Operator& op, std::uint64_t index) {
    switch (op.index()) {
// Only the family column matters here: a row whose family is equal calls equal_input_type with the
// stored fields.
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, ...) \
    case O::name: return family##_input_type(op.get<O::name>(), index);
#define TINDRA_ENGINE(name, ...) \
    case O::name: return op.engine().input_port(index);
#include "tindra/operator/operators.def"
    }
    fail_dispatch_index(index_value(op.index()));
}

PortType operator_output_port(const Operator& op, std::uint64_t index) {
    switch (op.index()) {
// own: the family works out the output port itself; stored: element_wise_output derives it from
// the stored fields and names the operator in its error text.
#define TINDRA_OUTPUT_own(name, family) return family##_output_type(op.get<O::name>(), index);
#define TINDRA_OUTPUT_stored(name, family) \
    return element_wise_output(op.get<O::name>(), index, operator_name(O::name));
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, output, ...)                                                   \
    case O::name: TINDRA_OUTPUT_##output(name, family)
#define TINDRA_ENGINE(name, ...) \
    case O::name: return op.engine().output_port(index);
#include "tindra/operator/operators.def"
#undef TINDRA_OUTPUT_own
#undef TINDRA_OUTPUT_stored
    }
    fail_dispatch_index(index_value(op.index()));
}

FoldResult operator_try_fold(const Operator& op, std::vector<ElementVec> inputs) {
    switch (op.index()) {
// own rows fold through the family, moving the input values in; never rows decline, so the
// operator is left unfolded.
#define TINDRA_FOLD_own(name, family) \
    return family##_try_fold(op.get<O::name>(), std::move(inputs));
#define TINDRA_FOLD_never(name, family) return std::nullopt;  // the inputs go with this frame
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, output, fold, ...)                                             \
    case O::name: TINDRA_FOLD_##fold(name, family)
#define TINDRA_ENGINE(name, ...) \
    case O::name: return op.engine().try_fold(std::move(inputs));
#include "tindra/operator/operators.def"
#undef TINDRA_FOLD_own
#undef TINDRA_FOLD_never
    }
    fail_dispatch_index(index_value(op.index()));
}

Operator operator_clone(const Operator& op) { return op; }

Processor operator_into_processor(const Operator& op, const ProcessorBuildContext& context) {
    switch (op.index()) {
// empty rows build a processor with no fields; kept rows call the family's _processor helper
// above, which copies just what the run needs.
#define TINDRA_KEPT_empty(name, proc_name, family) return proc::proc_name{};
#define TINDRA_KEPT_kept(name, proc_name, family) return family##_processor(op.get<O::name>());
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, output, fold, kept, ...)                                       \
    case O::name: TINDRA_KEPT_##kept(name, proc_name, family)
#define TINDRA_ENGINE(name, ...) \
    case O::name: return engine_processor(op, context);
#include "tindra/operator/operators.def"
#undef TINDRA_KEPT_empty
#undef TINDRA_KEPT_kept
    }
    fail_dispatch_index(index_value(op.index()));
}

const ContentsRequest* operator_contents_request(const Operator& op) {
    // Only the audio clip operator asks for contents; every other operator, standard or engine,
    // answers null without consulting its member.
    if (op.index() != O::AudioOperator) return nullptr;
    return op.engine().contents_request();
}

// A stateful standard member keeps its state through its family; the kernel of an engine member
// answers for its own.
std::optional<StateSignature> operator_state_signature(const Processor& processor) {
    // Switches on the processor index rather than the operator index, so this and the functions
    // below work on a built processor; engine cases reach the member's kernel through
    // processor.kernel().
    switch (processor.index()) {
#define TINDRA_STATE_SIGNATURE_false(proc_name, family) return std::nullopt;
#define TINDRA_STATE_SIGNATURE_true(proc_name, family) \
    return family##_state_signature(processor.get<P::proc_name>());
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, ...) \
    case P::proc_name: TINDRA_STATE_SIGNATURE_##stateful(proc_name, family)
#define TINDRA_ENGINE(name, number, proc_name, ...) \
    case P::proc_name: return processor.kernel()->state_signature();
#include "tindra/operator/operators.def"
#undef TINDRA_STATE_SIGNATURE_false
#undef TINDRA_STATE_SIGNATURE_true
    }
    fail_dispatch_index(index_value(processor.index()));
}

std::unique_ptr<OperatorState> operator_new_state(const Processor& processor) {
    switch (processor.index()) {
// A row whose stateful column is false has no state to make, so asking for one ends in
// fail_new_state_without_override instead of a return.
#define TINDRA_NEW_STATE_false(proc_name, family) fail_new_state_without_override();
#define TINDRA_NEW_STATE_true(proc_name, family) \
    return family##_new_state(processor.get<P::proc_name>());
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, ...) \
    case P::proc_name: TINDRA_NEW_STATE_##stateful(proc_name, family)
#define TINDRA_ENGINE(name, number, proc_name, ...) \
    case P::proc_name: return processor.kernel()->new_state();
#include "tindra/operator/operators.def"
#undef TINDRA_NEW_STATE_false
#undef TINDRA_NEW_STATE_true
    }
    fail_dispatch_index(index_value(processor.index()));
}

std::expected<void, RunError> operator_process(const Processor& processor, const IoView& io,
                                               OperatorState* state, RunContext& context) {
    switch (processor.index()) {
// void: the kernel reports nothing, so success is returned after it; io: the kernel's own result
// is returned; kept: the handler above unpacks the processor and takes the state and context.
#define TINDRA_RUN_void(proc_name, family) \
    family##_process(io);                  \
    return {};
#define TINDRA_RUN_io(proc_name, family) return family##_process(io);
#define TINDRA_RUN_kept(proc_name, family) return family##_run(processor, io, state, context);
#define TINDRA_STANDARD(name, number, proc_name, proc_number, foldable, stateful, family, inputs, \
                        outputs, output, fold, kept, run, ...)                                  \
    case P::proc_name: TINDRA_RUN_##run(proc_name, family)
#define TINDRA_ENGINE(name, number, proc_name, ...) \
    case P::proc_name: return processor.kernel()->process(io, state, context);
#include "tindra/operator/operators.def"
#undef TINDRA_RUN_void
#undef TINDRA_RUN_io
#undef TINDRA_RUN_kept
    }
    fail_dispatch_index(index_value(processor.index()));
}

// Names the processors that write every element of every output on each run; any processor not
// listed answers false.
bool operator_writes_every_output(const Processor& processor) {
    switch (processor.index()) {
        // The variadic folds write their whole output run: a fill, a copy or the first two
        // inputs combined, before any further input folds into what they wrote.
        case P::Add:
        case P::Mul:
        case P::Min:
        case P::Max:
        // The pan writes both sides of every frame (src/ops/pan.cpp); the audio clip its tail
        // and its audio over every frame, its activity and both lanes of its playhead
        // (src/ops/clip/audio/audio_clip.cpp).
        case P::Pan:
        case P::AudioClip: return true;
        default: return false;
    }
}

// True for processors driven position by position over their inputs; any processor not listed
// answers false, which includes every engine processor except DbToAmp.
bool operator_maps_elements(const Processor& processor) {
    switch (processor.index()) {
        // The unary maps and rounding operators, the binary element-wise operators, the
        // variadic folds, the clamp, the comparisons and the logic folds (tindra/std/loops.hpp
        // drives each over its pieces, a one-element piece standing for every position), and
        // the engine's decibel-to-amplitude map (src/ops/db_to_amp.cpp).
        case P::Not:
        case P::Abs:
        case P::Ceil:
        case P::Cos:
        case P::Exp:
        case P::Floor:
        case P::Fract:
        case P::Log:
        case P::Negate:
        case P::Round:
        case P::Sin:
        case P::Sqrt:
        case P::Tan:
        case P::Trunc:
        case P::Atan2:
        case P::Div:
        case P::Modulo:
        case P::Pow:
        case P::Remainder:
        case P::Sub:
        case P::Add:
        case P::Mul:
        case P::Min:
        case P::Max:
        case P::Clamp:
        case P::Equal:
        case P::NotEqual:
        case P::LessThan:
        case P::LessOrEqual:
        case P::GreaterThan:
        case P::GreaterOrEqual:
        case P::All:
        case P::None:
        case P::Any:
        case P::DbToAmp: return true;
        default: return false;
    }
}

}  // namespace tindra
