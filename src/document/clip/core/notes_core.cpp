/*
 * Declares the notes clip core's one input, bpm, and builds its head duration and its body.
 * notes_head_duration turns the head's length in beats into seconds at the bpm tempo: as a
 * constant when bpm is a literal, and otherwise as an emitted clamp and division together with a
 * longest-case bound. compile_notes_core applies the notes clip operator to the sorted note table
 * and maps its four outputs onto the tail, the stage and the core output.
 */
#include "src/document/clip/core/notes_core.hpp"

#include <cmath>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/notes.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/ops/clip/notes/notes_operator.hpp"
#include "support/fatal.hpp"
#include "support/float_narrow.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;

constexpr double ticks = static_cast<double>(ticks_per_beat);

// The single F32 value of a literal, if `id` is one.
std::optional<float> f32_literal_value(const tindra::FunctionBuilder& builder, ExprId id) {
    const auto* literal = builder.exprs[id.value].get_if<tindra::expr::Literal>();
    if (literal == nullptr || literal->value.element_type() != tindra::PrimitiveType::F32 ||
        literal->value.length() != 1)
        return std::nullopt;
    return literal->value.values<float>()[0];
}

}  // namespace

std::optional<InputDecl> notes_core_inputs(const NotesCore&, const CoreInputId& id) {
    if (id.view() != "bpm") return std::nullopt;
    return bpm_input_decl();
}

std::expected<HeadDuration, ClipFault> notes_head_duration(const NotesCore& core,
                                                           HeadDurationContext& context) {
    const NotesExtent extent = notes_extent(core);
    // body_start is 0, so this is the head's length in beats, the negated head_start; with T ticks
    // per beat, a first note at -2T gives 2.
    const double head_beats = static_cast<double>(extent.body_start.ticks) / ticks -
                              static_cast<double>(extent.head_start.ticks) / ticks;
    // A head of zero beats, or a NaN, needs no head function and binds no input.
    if (!(head_beats > 0.0)) return HeadDuration{HeadDuration::Zero{}};
    const CoreInputId bpm_id = CoreInputId::literal("bpm");
    std::unique_ptr<HeadBuilder> head = context.begin_head_function();
    const std::expected<ExprId, ClipFault> bpm = head->bind_head_input(bpm_id);
    if (!bpm) return std::unexpected(bpm.error());
    // Beats times 60, divided by a tempo in beats per minute, gives seconds: a 2-beat head makes c
    // 120, which at 120 bpm is 1 second.
    const float c = support::f32_rounded_up(head_beats * 60.0);
    tindra::FunctionBuilder& function = head->function();
    // A literal tempo is folded here into a constant duration, so no clamp or division is emitted.
    if (const std::optional<float> b = f32_literal_value(function, *bpm)) {
        // std::fmax and std::fmin pass a NaN tempo over: it counts as the slowest.
        const float tempo = std::fmin(999.0f, std::fmax(20.0f, *b));
        return HeadDuration{HeadDuration::Constant{static_cast<double>(c / tempo)}};
    }
    const tindra::AtomPortType port =
        emit::port(tindra::PrimitiveType::F32, tindra::Timing::Stream);
    const ExprId beats_seconds = emit::f32_literal(function, c);
    const ExprId slowest = emit::f32_literal(function, 20.0f);
    const ExprId fastest = emit::f32_literal(function, 999.0f);
    const ExprId clamped =
        function.bind_variable(emit::f32_stream(),
                               emit::apply(function, emit::element_wise<tindra::op::Clamp>(3, port),
                                           {*bpm, slowest, fastest}),
                               "bpm_clamped");
    const ExprId seconds =
        function.bind_variable(emit::f32_stream(),
                               emit::apply(function, emit::element_wise<tindra::op::Div>(2, port),
                                           {beats_seconds, clamped}),
                               "head_seconds");
    const std::optional<ValueRange> range = context.head_core_input_range(bpm_id);
    // The bound passed on is the longest head, c at the slowest tempo the bpm range allows,
    // clamped to the same range as the tempo. With no range it uses 20, so a c of 120 gives 6
    // seconds; a range low of 60 gives 2.
    const double lowest = range ? std::fmin(999.0, std::fmax(20.0, range->lo)) : 20.0;
    return context.finish_head_function(std::move(head), seconds, static_cast<double>(c) / lowest);
}

CoreBuildResult compile_notes_core(const NotesCore& core, tindra::FunctionBuilder& builder,
                                   CoreBuildContext context, ProbeList* probes) {
    const auto bpm = context.core_inputs.find(CoreInputId::literal("bpm"));
    // A missing bpm entry stops the program; its expression is the operator's second argument.
    if (bpm == context.core_inputs.end()) support::fatal("no entry found for key");
    const std::vector<IdentifiedNote> sorted = sorted_notes(core);
    const ops::SharedNoteTable table = note_times(sorted, notes_extent(core));
    // The same table supplies both the note times and, through table->extent, the operator's
    // extent argument.
    const ExprId applied = emit::apply(builder, ops::notes_clip_operator(table, table->extent),
                                       {context.body_dist, bpm->second, context.instance_key},
                                       clip_state_key(context.clip));
    // outs follows the entry order here: 0 is tail_dist, 1 is active, 2 is notes and 3 is
    // beat_position, a two-element F32 uniform. The indices below rely on this order.
    const std::vector<ExprId> outs = builder.bind_tuple_array(
        {tindra::TupleEntryView{emit::f32_stream(), "tail_dist"},
         tindra::TupleEntryView{emit::bool_uniform(), "active"},
         tindra::TupleEntryView{document_type_to_value_type(DataType::Notes), "notes"},
         tindra::TupleEntryView{emit::leaf(tindra::PrimitiveType::F32, tindra::Timing::Uniform, 2),
                                "beat_position"}},
        applied);
    if (outs.size() != 4) support::fatal("a tuple binding yields one variable per entry");
    // With a probe list, a kind-1 probe for this clip is registered, and an event carrying
    // beat_position is emitted under the returned probe id.
    if (probes != nullptr) {
        const std::int32_t id =
            append_probe(*probes, ProbeDescriptor{.kind = 1, .clip = context.clip});
        builder.stmts.push_back(
            tindra::stmt::EmitEvent{emit::i32_literal(builder, id), outs[3], tindra::LabelList{}});
    }
    CoreBuildResult result;
    result.core_outputs.emplace(OutputId::literal("output"), outs[2]);
    result.tail = outs[0];
    result.stage = stage_from_flag(builder, outs[1], "leaf_stage");
    return result;
}

}  // namespace kalvo::document
