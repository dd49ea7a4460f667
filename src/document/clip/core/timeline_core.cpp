/*
 * Compiles a timeline clip core, where placed instances start at beat positions relative to the
 * body under a "bpm" input. The timeline's head duration is the longest lead over the placements:
 * an item's own head less the time until its start. It is reported as zero, as a constant when the
 * tempo is a literal or every item starts at 0, or else as a head function with a bound. The build
 * feeds a clock operator with the placement starts. The clock gives each item its own body
 * distance, and each child is gated by its own lifecycle memory. The stages are aggregated; the
 * tail comes from the clock alone.
 */
#include "src/document/clip/core/timeline_core.hpp"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/ops/clip/timeline.hpp"
#include "support/fatal.hpp"
#include "support/float_narrow.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::PrimitiveType;
using tindra::Timing;

constexpr double ticks = static_cast<double>(ticks_per_beat);
// The tempo limits, the same as the "bpm" input's min and max and the clamp emitted in
// build_lead_max.
constexpr double slowest = 20.0;
constexpr double fastest = 999.0;
// Leads are raised by 1 + 2^-21 before they are narrowed, so that no rounding on the way makes a
// head start late.
constexpr double lead_raise = 1.0000004768371582;

double beats_of(Beats beats) { return static_cast<double>(beats.ticks) / ticks; }

// A tempo limited to 20..999; a NaN takes the slowest.
double clamp_tempo(double bpm) { return std::fmin(fastest, std::fmax(slowest, bpm)); }

using emit::f32_stream_port;
using emit::f64_stream_port;
// The F64 counterpart of emit::f32_stream, used for lead arithmetic done in double precision.
tindra::ValueType f64_stream() { return emit::leaf(PrimitiveType::F64, Timing::Stream); }

// The single F32 value of a literal, if `id` is one.
std::optional<float> f32_literal_value(const tindra::FunctionBuilder& builder, ExprId id) {
    // Only a one-element F32 literal counts. A bpm bound to such a literal lets the head duration
    // be a constant.
    const auto* literal = builder.exprs[id.value].get_if<tindra::expr::Literal>();
    if (literal == nullptr || literal->value.element_type() != PrimitiveType::F32 ||
        literal->value.length() != 1)
        return std::nullopt;
    return literal->value.values<float>()[0];
}

// One placement. The start is kept as beats for time arithmetic and as ticks for exact tests of
// zero and sign. `head` is the child's own head duration.
struct TimedItem {
    InstanceId instance;
    double start_beats = 0.0;
    std::int64_t start_ticks = 0;
    HeadDuration head;
};

// The head function's value: the largest lead over the items, and 0.
std::expected<ExprId, ClipFault> build_lead_max(HeadBuilder& head, ExprId bpm,
                                                const std::vector<TimedItem>& items) {
    tindra::FunctionBuilder& f = head.function();
    // The bpm is clamped in F32 the same way clamp_tempo does on doubles, then widened to F64.
    const ExprId clamped = f.bind_variable(
        emit::f32_stream(),
        emit::apply(f, emit::element_wise<tindra::op::Clamp>(3, f32_stream_port()),
                    {bpm, emit::f32_literal(f, 20.0f), emit::f32_literal(f, 999.0f)}),
        "bpm_clamped");
    const ExprId clamped_f64 = f.bind_variable(
        f64_stream(), emit::cast(f, emit::atom(PrimitiveType::F64), clamped), "bpm_clamped_f64");
    const ExprId rate = emit::sample_rate(f);
    const ExprId raise = emit::literal<double>(f, lead_raise);
    // The 0.0 entry keeps the maximum from going below zero and gives Max at least one argument.
    std::vector<ExprId> leads{emit::f32_literal(f, 0.0f)};
    for (std::size_t j = 0; j < items.size(); ++j) {
        const TimedItem& item = items[j];
        const bool has_head = !std::holds_alternative<HeadDuration::Zero>(item.head.value);
        // An item without a head that starts at or after 0 would have a lead of at most zero, so
        // it is skipped. An item before 0 without a head still counts: 2 beats before, at 120 bpm,
        // lead by 1 s.
        if (!has_head && item.start_ticks >= 0) continue;
        // An item at start 0 leads by exactly its own head, evaluated at the head's own position.
        if (item.start_ticks == 0) {
            auto value = head.build_head_function(item.instance, head.pos());
            if (!value) return std::unexpected(value.error());
            leads.push_back(*value);
            continue;
        }
        const std::string prefix = fmt::format("p{}", j);
        // The start in seconds is start_beats × 60 / bpm; for example, 4 beats at 120 bpm give 2
        // s.
        const ExprId seconds_f64 = f.bind_variable_owned(
            f64_stream(),
            emit::apply(f, emit::element_wise<tindra::op::Div>(2, f64_stream_port()),
                        {emit::literal<double>(f, item.start_beats * 60.0), clamped_f64}),
            prefix + "_seconds_f64");
        const ExprId seconds = f.bind_variable_owned(
            emit::f32_stream(), emit::cast(f, emit::atom(PrimitiveType::F32), seconds_f64),
            prefix + "_seconds");
        ExprId at = head.pos();
        // A child with a head function is evaluated at the position shifted back by its start in
        // samples. A constant head needs no position, so it keeps head.pos().
        if (std::holds_alternative<HeadDuration::Function>(item.head.value)) {
            const ExprId samples = f.bind_variable_owned(
                emit::f32_stream(),
                emit::apply(f, emit::element_wise<tindra::op::Mul>(2, f32_stream_port()),
                            {seconds, rate}),
                prefix + "_samples");
            at = f.bind_variable_owned(
                emit::f32_stream(),
                emit::apply(f, emit::element_wise<tindra::op::Sub>(2, f32_stream_port()),
                            {head.pos(), samples}),
                prefix + "_pos");
        }
        auto value = head.build_head_function(item.instance, at);
        if (!value) return std::unexpected(value.error());
        const ExprId head_f64 = f.bind_variable_owned(
            f64_stream(), emit::cast(f, emit::atom(PrimitiveType::F64), *value),
            prefix + "_head_f64");
        // The subtraction is done in F64 and raised before narrowing to F32, so the lead is not
        // rounded short.
        const ExprId lead_f64 = f.bind_variable_owned(
            f64_stream(),
            emit::apply(f, emit::element_wise<tindra::op::Sub>(2, f64_stream_port()),
                        {head_f64, seconds_f64}),
            prefix + "_lead_f64");
        const ExprId raised = f.bind_variable_owned(
            f64_stream(),
            emit::apply(f, emit::element_wise<tindra::op::Mul>(2, f64_stream_port()),
                        {lead_f64, raise}),
            prefix + "_lead_raised");
        leads.push_back(f.bind_variable_owned(emit::f32_stream(),
                                              emit::cast(f, emit::atom(PrimitiveType::F32), raised),
                                              prefix + "_lead"));
    }
    return f.bind_variable(
        emit::f32_stream(),
        emit::apply(f, emit::element_wise<tindra::op::Max>(leads.size(), f32_stream_port()), leads),
        "head_max");
}

// The head function's bound: each item's largest head less its start at the tempo that makes
// the lead longest; none when a child's head function has no bound.
std::optional<double> lead_bound(const std::vector<TimedItem>& items,
                                 std::optional<ValueRange> bpm_range) {
    // A missing bpm range takes the full range 20 to 999. The ends of a given range are clamped
    // into it.
    const ValueRange range =
        bpm_range ? ValueRange{clamp_tempo(bpm_range->lo), clamp_tempo(bpm_range->hi)}
                  : ValueRange{slowest, fastest};
    double bound = 0.0;
    for (const TimedItem& item : items) {
        double h = 0.0;
        if (const auto* fixed = std::get_if<HeadDuration::Constant>(&item.head.value)) {
            h = fixed->seconds;
        } else if (const auto* function = std::get_if<HeadDuration::Function>(&item.head.value)) {
            // A single unbounded child head makes the whole bound unknown.
            if (!function->bound) return std::nullopt;
            h = *function->bound;
        }
        // An item before 0 has a negative start_beats, so its lead grows as the tempo slows and
        // the slowest tempo is used. Any other item is taken at the fastest tempo: a head of 1 s
        // at 2 beats, with 999 bpm, gives 1 − 120/999 ≈ 0.88.
        const double tempo = item.start_ticks < 0 ? range.lo : range.hi;
        // fmax returns the other operand when one is NaN, so a NaN lead leaves the bound
        // unchanged.
        bound = std::fmax(bound, h - item.start_beats * 60.0 / tempo);
    }
    return bound;
}

}  // namespace

std::optional<InputDecl> timeline_core_inputs(const TimelineCore&, const CoreInputId& id) {
    // Only "bpm" is declared.
    if (id.view() != "bpm") return std::nullopt;
    DecimalInputDecl decl;
    decl.label = "BPM";
    decl.min = 20.0f;
    decl.max = 999.0f;
    decl.default_value = 120.0f;
    // The declaration is checked, given a depth derived from a span of 30, and checked again in
    // its final form.
    decl = derive_depth_from_span(check_decimal_input_decl(std::move(decl)), 30.0f);
    return InputDecl{check_decimal_input_decl(std::move(decl))};
}

// The timeline holds only with a zero body length and every placement at tick 0 passing
// context.head_instance_flag. Without placements, the zero body length alone decides.
bool timeline_holds_for_children(const TimelineCore& core, HeadDurationContext& context) {
    if (core.body_length.ticks != 0) return false;
    for (const auto& [start, instance] : core.placements) {
        if (start.ticks != 0 || !context.head_instance_flag(instance)) return false;
    }
    return true;
}

std::expected<HeadDuration, ClipFault> timeline_head_duration(const TimelineCore& core,
                                                              HeadDurationContext& context) {
    std::vector<TimedItem> items;
    bool any_head = false;
    bool any_before = false;
    bool all_at_zero = true;
    bool all_fixed = true;
    for (const auto& [start, instance] : core.placements) {
        TimedItem item{instance, beats_of(start), start.ticks,
                       context.head_instance_timing(instance)};
        any_head |= !std::holds_alternative<HeadDuration::Zero>(item.head.value);
        all_fixed &= !std::holds_alternative<HeadDuration::Function>(item.head.value);
        any_before |= start.ticks < 0;
        all_at_zero &= start.ticks == 0;
        items.push_back(std::move(item));
    }
    // No head anywhere and nothing before 0 means every lead is at most zero.
    if (!any_head && !any_before) return HeadDuration{HeadDuration::Zero{}};

    const CoreInputId bpm_id = CoreInputId::literal("bpm");
    std::unique_ptr<HeadBuilder> head = context.begin_head_function();
    // The bpm is bound inside the head function even on the constant path, because the literal
    // check reads the bound expression.
    const std::expected<ExprId, ClipFault> bpm = head->bind_head_input(bpm_id);
    if (!bpm) return std::unexpected(bpm.error());
    std::optional<double> tempo;
    if (const std::optional<float> literal = f32_literal_value(head->function(), *bpm))
        tempo = clamp_tempo(static_cast<double>(*literal));

    // All-fixed heads give a constant when no start needs a tempo (all at 0) or the tempo is a
    // literal. For example, heads of 0.5 s at 0 and 1.5 s at 2 beats, at 120 bpm, give max(0.5,
    // 0.5) = 0.5.
    if (all_fixed && (all_at_zero || tempo)) {
        double longest = 0.0;
        for (const TimedItem& item : items) {
            const auto* fixed = std::get_if<HeadDuration::Constant>(&item.head.value);
            const double h = fixed != nullptr ? fixed->seconds : 0.0;
            const double lead = all_at_zero ? h : h - item.start_beats * 60.0 / *tempo;
            longest = std::fmax(longest, lead);  // a NaN lead is passed over
        }
        // A longest lead of zero or less is reported as no head at all.
        if (longest > 0.0) return HeadDuration{HeadDuration::Constant{longest}};
        return HeadDuration{HeadDuration::Zero{}};
    }

    // Otherwise the lead is computed at run time and bounded from the bpm input's range.
    const std::expected<ExprId, ClipFault> value = build_lead_max(*head, *bpm, items);
    if (!value) return std::unexpected(value.error());
    const std::optional<double> bound = lead_bound(items, context.head_core_input_range(bpm_id));
    return context.finish_head_function(std::move(head), *value, bound);
}

CoreBuildResult compile_timeline_core(const TimelineCore& core, tindra::FunctionBuilder& builder,
                                      CoreBuildContext context, ProbeList* probes) {
    const auto bpm = context.core_inputs.find(CoreInputId::literal("bpm"));
    // The "bpm" core input must have been bound.
    if (bpm == context.core_inputs.end()) support::fatal("no entry found for key");

    ExprId own_head;
    // The own head duration becomes a stream in samples. It is 0 for no head. A constant head
    // gives seconds × sample rate. A head function is called at the negated body distance.
    if (std::holds_alternative<HeadDuration::Zero>(context.own_head.value)) {
        own_head = builder.bind_variable(emit::f32_stream(), emit::f32_literal(builder, 0.0f),
                                         "own_head_dur");
    } else if (const auto* fixed = std::get_if<HeadDuration::Constant>(&context.own_head.value)) {
        // The seconds are rounded up when narrowed to F32, so the duration in samples is not
        // short.
        const ExprId seconds = emit::f32_literal(builder, support::f32_rounded_up(fixed->seconds));
        const ExprId block = builder.bind_variable(
            emit::f32_uniform(),
            emit::apply(builder,
                        emit::element_wise<tindra::op::Mul>(
                            2, emit::port(PrimitiveType::F32, Timing::Uniform)),
                        {seconds, emit::sample_rate(builder)}),
            "own_head_dur_block");
        own_head = builder.bind_variable(emit::f32_stream(), emit::to_stream(builder, block),
                                         "own_head_dur");
    } else {
        const auto& function = std::get<HeadDuration::Function>(context.own_head.value);
        const ExprId negated = builder.bind_variable(
            emit::f32_stream(),
            emit::apply(builder, tindra::op::Negate{tindra::UnaryFields{f32_stream_port()}},
                        {context.body_dist}),
            "own_neg_distance");
        std::vector<ExprId> args{negated, context.trigger_key, context.instance_key, context.tempo};
        for (const std::uint64_t input : function.inputs) {
            // Each declared input index must address one of the clip's inputs.
            if (input >= context.clip_inputs.size())
                support::fatal("a head function input {} lies past the clip's {} inputs", input,
                               context.clip_inputs.size());
            args.push_back(context.clip_inputs[input]);
        }
        const ExprId seconds = builder.bind_variable(
            emit::f32_stream(),
            emit::push(builder, tindra::expr::Call{function.function, std::move(args), std::nullopt,
                                                   tindra::LabelList{}, 0}),
            "own_head_seconds");
        own_head = builder.bind_variable(
            emit::f32_stream(),
            emit::apply(builder, emit::element_wise<tindra::op::Mul>(2, f32_stream_port()),
                        {seconds, emit::sample_rate(builder)}),
            "own_head_dur");
    }

    auto starts = std::make_shared<ops::TimelineStarts>();
    std::vector<InstanceId> items;
    for (const auto& [start, instance] : core.placements) {
        starts->push_back(beats_of(start));
        items.push_back(instance);
    }
    // The clock keeps its state under the clip's state key. It takes the body distance, the own
    // head in samples and the bpm, and gets the starts in placement order.
    const ExprId clock = emit::apply(
        builder,
        ops::timeline_clock_operator(std::move(starts), items.size(), beats_of(core.body_length)),
        {context.body_dist, own_head, bpm->second}, clip_state_key(context.clip));
    // The tuple holds the clock tail, a before-body-end flag, a two-element beat position, and
    // then one body distance per item in the same order as `items`.
    std::vector<tindra::TupleEntry> clock_entries{
        {emit::f32_stream(), "clock_tail"},
        {emit::bool_uniform(), "before_body_end"},
        {emit::leaf(PrimitiveType::F32, Timing::Uniform, 2), "beat_position"}};
    for (std::size_t j = 0; j < items.size(); ++j) {
        clock_entries.push_back({emit::f32_stream(), fmt::format("p{}_body_dist", j)});
    }
    const std::vector<ExprId> clocked = builder.bind_tuple(std::move(clock_entries), clock);
    // The guard runs before clocked[2] is read below.
    if (clocked.size() < 3) support::fatal("a tuple binding yields one variable per entry");
    // A kind-2 probe reports the beat position every block.
    if (probes != nullptr) {
        const std::int32_t id =
            append_probe(*probes, ProbeDescriptor{.kind = 2, .clip = context.clip});
        builder.stmts.push_back(tindra::stmt::EmitEvent{emit::i32_literal(builder, id), clocked[2],
                                                        tindra::LabelList{}});
    }
    // The clock contributes a stage derived from before_body_end, so the timeline's stage covers
    // its own body as well as its items.
    std::vector<ExprId> stages{stage_from_flag(builder, clocked[1], "clock_stage")};

    const std::vector<DataType> types = context.instance_output_types;
    std::vector<std::optional<ExprId>> table(types.size());
    for (std::size_t j = 0; j < items.size(); ++j) {
        const std::string prefix = fmt::format("p{}", j);
        const auto child = context.instances.find(items[j]);
        if (child == context.instances.end()) support::fatal("no entry found for key");
        // Each item gets its own lifecycle memory, starting at 0. Once that memory reads finished,
        // the item rests at the ended outputs and its child is no longer called.
        const tindra::MemoryId lifecycle = builder.new_i32_memory_owned(0, prefix + "_lifecycle");
        const ExprId finished = read_call_finished(builder, lifecycle, prefix);
        tindra::Block resting{{}, ended_outputs(builder, types)};
        tindra::Block playing;
        // The child plays at its own body distance from the clock, clocked[3 + j].
        playing.results = gate_child_instance(builder, playing.stmts, context, child->second,
                                              clocked[3 + j], lifecycle, prefix);
        std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), prefix + "_tail"},
                                                {emit::i32_uniform(), prefix + "_stage"}};
        for (std::size_t slot = 0; slot < types.size(); ++slot) {
            entries.push_back(
                {document_type_to_value_type(types[slot]), fmt::format("{}_out{}", prefix, slot)});
        }
        const std::vector<ExprId> values = builder.bind_tuple(
            std::move(entries),
            emit::if_else(builder, finished, std::move(resting), std::move(playing)));
        if (values.size() < 2) support::fatal("a tuple binding yields one variable per entry");
        stages.push_back(values[1]);
        // A later item that feeds the same entry takes it over.
        for (const std::uint64_t position : child->second.output_positions) {
            if (position >= types.size() || 2 + position >= values.size())
                support::fatal("an instance output position {} lies past the {} table entries",
                               position, types.size());
            table[position] = values[2 + position];
        }
    }

    CoreBuildResult result;
    // Every output slot must have been fed by at least one item.
    for (const std::optional<ExprId>& entry : table) {
        if (!entry) support::fatal("every instance output is routed from an item");
        result.instance_outputs.push_back(*entry);
    }
    // The tail is the clock's alone, not an aggregate over the items.
    result.tail = clocked[0];
    result.stage = aggregate_stage(builder, stages, "agg_stage");
    return result;
}

}  // namespace kalvo::document
