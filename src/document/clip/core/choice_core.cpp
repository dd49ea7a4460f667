/*
 * Compiles a choice core, which plays one of its options per voice, and declares and times it. The
 * pick comes either from the "selection" input or from `random_pick`, a weighted draw over the
 * options' "weight:" inputs. The pick is latched under the clip's state key and clamped into the
 * option range, and that locked index drives two switches: one runs only the locked option's start
 * detection, the other takes the locked option's tail and stage. Every option's child call is
 * gated twice: a shared lifecycle memory marks the selection finished, which yields ended outputs,
 * and otherwise an option that is not running yields waiting outputs.
 */
#include "src/document/clip/core/choice_core.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/fatal.hpp"

namespace kalvo::document {
namespace {

using tindra::ExprId;
using tindra::PrimitiveType;
using tindra::Timing;

bool is_random(const ChoiceCore& core) {
    return std::holds_alternative<ChoiceMode::Random>(core.mode.value);
}

using emit::f32_stream_port;
using emit::i32_stream_port;
using emit::i32_port;
tindra::ValueType i32_stream() { return emit::leaf(PrimitiveType::I32, Timing::Stream); }

// An end of a selection range as an option index: raised to 0 (NaN giving 0), truncated, and
// lowered to `last`. 2^64 and beyond saturate before the lowering.
std::uint64_t option_index(double end, std::uint64_t last) {
    // Example with last 4: 2.7 gives 2, −3 gives 0, and 1e30 saturates and is then lowered to 4.
    const double raised = std::fmax(end, 0.0);
    constexpr double two_to_64 = 18446744073709551616.0;
    const std::uint64_t whole = raised >= two_to_64 ? std::numeric_limits<std::uint64_t>::max()
                                                    : static_cast<std::uint64_t>(raised);
    return std::min(whole, last);
}

// The weighted random pick of an option, "random_option": −1 when no weight is positive.
ExprId random_pick(tindra::FunctionBuilder& b, const ChoiceCore& core,
                   const CoreBuildContext& context) {
    // Needs a Random mode and at least one option, since `weights[0]` and `totals.back()` are read
    // below; the caller turns n = 0 into a literal −1 instead.
    const std::size_t n = core.options.size();
    const auto& mode = std::get<ChoiceMode::Random>(core.mode.value);
    // The draw hashes the trigger and instance keys under the mode's seed, so the same keys give
    // the same draw; its range fields are 0 and n.
    const ExprId draw =
        b.bind_variable(emit::f32_stream(),
                        emit::apply(b,
                                    tindra::op::HashFloatUniform{tindra::HashFloatUniformFields{
                                        mode.seed, 0.0f, static_cast<float>(n), 2}},
                                    {context.trigger_key, context.instance_key}),
                        "random_draw");
    const ExprId zero = emit::f32_literal(b, 0.0f);
    std::vector<ExprId> weights;
    for (std::size_t i = 0; i < n; ++i) {
        // Each option's weight must be bound under its "weight:" id; negative weights are raised
        // to 0 so they add nothing below.
        const auto bound = context.core_inputs.find(instance_input_id("weight:", core.options[i]));
        if (bound == context.core_inputs.end()) support::fatal("no entry found for key");
        weights.push_back(b.bind_variable_owned(
            emit::f32_stream(),
            emit::apply(b, emit::element_wise<tindra::op::Max>(2, f32_stream_port()),
                        {bound->second, zero}),
            fmt::format("opt{}_weight", i)));
    }
    // Shares below are weights divided by this largest weight, so the heaviest option's share is
    // 1.
    const ExprId largest =
        n == 1 ? weights[0]
               : b.bind_variable(
                     emit::f32_stream(),
                     emit::apply(b, emit::element_wise<tindra::op::Max>(n, f32_stream_port()),
                                 weights),
                     "largest_weight");
    // totals[i] is the running sum of the shares of options 0 to i.
    std::vector<ExprId> totals;
    for (std::size_t i = 0; i < n; ++i) {
        // Div gives 0 for a zero largest weight.
        const ExprId share = b.bind_variable_owned(
            emit::f32_stream(),
            emit::apply(b, emit::element_wise<tindra::op::Div>(2, f32_stream_port()),
                        {weights[i], largest}),
            fmt::format("opt{}_share", i));
        totals.push_back(
            i == 0 ? share
                   : b.bind_variable_owned(
                         emit::f32_stream(),
                         emit::apply(b, emit::element_wise<tindra::op::Add>(2, f32_stream_port()),
                                     {totals.back(), share}),
                         fmt::format("opt{}_total", i)));
    }
    // The draw spans 0 to n, so scaling it by sum/n spreads it over 0 to the sum of shares.
    // Example with weights 2, 0, 1: shares are 1, 0, 0.5, totals 1, 1, 1.5 and scale 0.5, so a
    // draw of 1.0 becomes 0.5 and a draw of 2.4 becomes 1.2.
    const ExprId scale =
        b.bind_variable(emit::f32_stream(),
                        emit::apply(b, emit::element_wise<tindra::op::Div>(2, f32_stream_port()),
                                    {totals.back(), emit::f32_literal(b, static_cast<float>(n))}),
                        "draw_scale");
    const ExprId weighted_draw = b.bind_variable(
        emit::f32_stream(),
        emit::apply(b, emit::element_wise<tindra::op::Mul>(2, f32_stream_port()), {draw, scale}),
        "weighted_draw");
    // Each of the first n−1 running sums that the weighted draw has reached adds 1 to the pick;
    // the last sum is never compared. In the example, 0.5 passes none (option 0) and 1.2 passes
    // both totals of 1 (option 2), so zero-weight option 1, whose total equals its predecessor's,
    // is skipped.
    std::vector<ExprId> steps;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A draw equal to a running sum passes it.
        const ExprId passed = b.bind_variable_owned(
            emit::bool_stream(),
            emit::apply(b, emit::element_wise<tindra::op::LessOrEqual>(2, f32_stream_port()),
                        {totals[i], weighted_draw}),
            fmt::format("opt{}_passed", i));
        steps.push_back(b.bind_variable_owned(i32_stream(),
                                              emit::cast(b, emit::atom(PrimitiveType::I32), passed),
                                              fmt::format("opt{}_step", i)));
    }
    // One option has no sums to pass, and two options need no Add over their single step.
    ExprId passed_options;
    if (n == 1) {
        passed_options = emit::i32_literal(b, 0);
    } else if (n == 2) {
        passed_options = steps[0];
    } else {
        passed_options = b.bind_variable(
            i32_stream(),
            emit::apply(b, emit::element_wise<tindra::op::Add>(steps.size(), i32_stream_port()),
                        steps),
            "passed_options");
    }
    // end_i is i+1 for a positive weight and 0 otherwise, so their maximum less one is the index
    // of the last positively weighted option, or −1 when no weight is positive.
    std::vector<ExprId> ends;
    for (std::size_t i = 0; i < n; ++i) {
        const ExprId weighted = b.bind_variable_owned(
            emit::bool_stream(),
            emit::apply(b, emit::element_wise<tindra::op::GreaterThan>(2, f32_stream_port()),
                        {weights[i], zero}),
            fmt::format("opt{}_weighted", i));
        const ExprId has = b.bind_variable_owned(
            i32_stream(), emit::cast(b, emit::atom(PrimitiveType::I32), weighted),
            fmt::format("opt{}_has", i));
        ends.push_back(b.bind_variable_owned(
            i32_stream(),
            emit::apply(b, emit::element_wise<tindra::op::Mul>(2, i32_stream_port()),
                        {has, emit::i32_literal(b, static_cast<std::int32_t>(i + 1))}),
            fmt::format("opt{}_end", i)));
    }
    const ExprId weighted_end =
        n == 1
            ? ends[0]
            : b.bind_variable(
                  i32_stream(),
                  emit::apply(b, emit::element_wise<tindra::op::Max>(n, i32_stream_port()), ends),
                  "weighted_end");
    const ExprId last_weighted =
        b.bind_variable(i32_stream(),
                        emit::apply(b, emit::element_wise<tindra::op::Add>(2, i32_stream_port()),
                                    {weighted_end, emit::i32_literal(b, -1)}),
                        "last_weighted");
    // The Min keeps the pick from passing the last positively weighted option. With all weights 0,
    // every total is 0 and the draw scales to 0, so it passes n−1 sums; last_weighted is then −1,
    // so the result is −1.
    return b.bind_variable(i32_stream(),
                           emit::apply(b, emit::element_wise<tindra::op::Min>(2, i32_stream_port()),
                                       {passed_options, last_weighted}),
                           "random_option");
}

}  // namespace

// Random choices have no selection input, so they always fit; a selection choice fits only up to
// `max_selection_options` options.
bool choice_selection_fits(const ChoiceMode& mode, std::uint64_t options) {
    return std::holds_alternative<ChoiceMode::Random>(mode.value) ||
           options <= max_selection_options;
}

// Gives the declaration of input `id` when the core has it: the integer "selection" for a
// selection choice that fits, or one weight per option for a random choice; any other id gives
// none.
std::optional<InputDecl> choice_core_inputs(const ChoiceCore& core, const CoreInputId& id) {
    const std::size_t n = core.options.size();
    if (!is_random(core)) {
        if (id.view() != "selection" || !choice_selection_fits(core.mode, n)) return std::nullopt;
        IntegerInputDecl decl;
        decl.label = "Selection";
        decl.default_value = 0;
        // The range is 0 to n−1, e.g. 0 to 3 for four options, and 0 to 0 with no options; with
        // one option or none, the depth is 0.
        decl = with_range(std::move(decl), 0, n == 0 ? 0 : static_cast<std::int32_t>(n - 1));
        decl = derive_depth_from_span(std::move(decl), n <= 1 ? 0.0f : 1.0f);
        return InputDecl{check_integer_input_decl(std::move(decl))};
    }
    // Weight ids are matched by option, and the option's position feeds the label.
    for (std::size_t i = 0; i < n; ++i) {
        if (instance_input_id("weight:", core.options[i]) == id)
            return choice_option_weight_input(i);
    }
    return std::nullopt;
}

// `position` counts from 0 and the label counts from 1, so position 0 is labelled "Option 1
// Weight".
InputDecl choice_option_weight_input(std::size_t position) {
    DecimalInputDecl decl;
    decl.label = fmt::format("Option {} Weight", position + 1);
    decl.min = 0.0f;
    decl.default_value = 1.0f;
    // The declaration is checked once with its minimum and default set, then again after the
    // depth, modulation window and pair are added.
    decl = check_decimal_input_decl(std::move(decl));
    decl.starting_depth = 1.0f;
    decl = modulated_within(std::move(decl), -10.0f, 10.0f);
    decl.pair = std::array<float, 2>{0.1f, 20.0f};
    return InputDecl{check_decimal_input_decl(std::move(decl))};
}

// True when every option that could be picked is flagged by `head_instance_flag` as playing
// nothing; false at the first reachable option that is not.
bool choice_holds_for_children(const ChoiceCore& core, HeadDurationContext& context) {
    if (is_random(core)) {
        for (const InstanceId option : core.options) {
            const std::optional<ValueRange> range =
                context.head_core_input_range(instance_input_id("weight:", option));
            // An option whose weight never exceeds 0 is never drawn; a NaN end may be anything.
            if (range && range->hi <= 0.0) continue;
            if (!context.head_instance_flag(option)) return false;
        }
        return true;
    }
    // A selection choice with no options has nothing to play.
    const std::size_t n = core.options.size();
    if (n == 0) return true;
    const std::optional<ValueRange> range =
        context.head_core_input_range(CoreInputId::literal("selection"));
    // Without a known range every option is reachable. With a range, its ends become indices: 0.5
    // to 2.9 over five options checks options 0 to 2, and an end past the last option stops at
    // n−1.
    std::uint64_t lo = 0;
    std::uint64_t hi = n - 1;
    if (range) {
        lo = option_index(range->lo, n - 1);
        hi = option_index(range->hi, n - 1);
    }
    for (std::uint64_t i = lo; i <= hi; ++i) {
        if (!context.head_instance_flag(core.options[i])) return false;
    }
    return true;  // also for a window whose upper end lies below its lower end
}

// Arm k, for k from 0 to size−2, gives block k, and the last block is the default, so it also
// takes any index outside that range, such as −1.
ExprId choice_switch(tindra::FunctionBuilder& builder, ExprId index,
                     std::vector<tindra::Block> blocks) {
    if (blocks.size() < 2) support::fatal("a switch covers at least two options");
    tindra::expr::Switch choice;
    choice.scrutinee = index;
    for (std::size_t k = 0; k + 1 < blocks.size(); ++k) {
        choice.arms.push_back(tindra::SwitchArm{
            tindra::ScalarValue::of(static_cast<std::int32_t>(k)), std::move(blocks[k])});
    }
    choice.default_block = std::move(blocks.back());
    return emit::push(builder, std::move(choice));
}

// Names follow the order in which the option blocks give results: tail (F32 stream), stage (I32
// uniform), then one entry per child output, e.g. "opt1_tail", "opt1_stage", "opt1_out0".
std::vector<tindra::TupleEntry> gated_tuple_names(std::string_view prefix,
                                                  const std::vector<tindra::ValueType>& types) {
    std::vector<tindra::TupleEntry> entries{{emit::f32_stream(), fmt::format("{}_tail", prefix)},
                                            {emit::i32_uniform(), fmt::format("{}_stage", prefix)}};
    for (std::size_t k = 0; k < types.size(); ++k) {
        entries.push_back({types[k], fmt::format("{}_out{}", prefix, k)});
    }
    return entries;
}

// `probes` may be null, and then no choice probe is emitted. `context` must bind "selection" in
// selection mode or each weight in random mode, plus each option's InstanceInfo and tempo; a
// missing entry is fatal.
CoreBuildResult compile_choice_core(const ChoiceCore& core, tindra::FunctionBuilder& builder,
                                    CoreBuildContext context, ProbeList* probes) {
    const std::size_t n = core.options.size();
    const bool random = is_random(core);
    ExprId picked;
    // A random choice with no options picks −1 directly, since `random_pick` needs at least one
    // option.
    if (random) {
        picked = n == 0 ? emit::i32_literal(builder, -1) : random_pick(builder, core, context);
    } else {
        const auto bound = context.core_inputs.find(CoreInputId::literal("selection"));
        if (bound == context.core_inputs.end()) support::fatal("no entry found for key");
        picked = bound->second;
    }
    // The pick of the voice's first block holds for the whole voice.
    const ExprId current = builder.bind_variable(
        emit::i32_uniform(),
        emit::apply(builder,
                    tindra::op::Latch{tindra::LatchFields{std::nullopt, true, PrimitiveType::I32}},
                    {picked, emit::i32_literal(builder, 0)}, clip_state_key(context.clip)),
        "current_option");
    // A latched random pick below 0 means no weight was positive or there are no options, and it
    // marks the selection finished below.
    std::optional<ExprId> picked_none;
    if (random) {
        picked_none = builder.bind_variable(
            emit::bool_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::LessThan>(2, i32_port()),
                        {current, emit::i32_literal(builder, 0)}),
            "picked_none");
    }
    // The locked index is clamped into 0 to n−1: a selection of 7 over three options locks option
    // 2, and a random −1 locks option 0. With one option it is the literal 0, and with none it is
    // −1.
    ExprId locked;
    if (n <= 1) {
        locked = emit::i32_literal(builder, n == 0 ? -1 : 0);
    } else {
        locked = builder.bind_variable(
            emit::i32_uniform(),
            emit::apply(builder, emit::element_wise<tindra::op::Clamp>(3, i32_port()),
                        {current, emit::i32_literal(builder, 0),
                         emit::i32_literal(builder, static_cast<std::int32_t>(n - 1))}),
            "locked_idx");
    }
    // The choice probe (kind 5) reports the latched pick for a random choice with options, so a −1
    // from all-zero weights shows; otherwise it reports the locked index.
    if (probes != nullptr) {
        const std::int32_t id =
            append_probe(*probes, ProbeDescriptor{.kind = 5, .clip = context.clip});
        builder.stmts.push_back(tindra::stmt::EmitEvent{emit::i32_literal(builder, id),
                                                        random && n > 0 ? current : locked,
                                                        tindra::LabelList{}});
    }
    const std::vector<DataType>& types = context.instance_output_types;
    CoreBuildResult result;
    result.option_count = n;
    // With no options there is nothing to call, so no instance output may exist, and tail and
    // stage are constant 0.
    if (n == 0) {
        if (!types.empty()) support::fatal("every instance output is owned by exactly one option");
        result.tail = emit::f32_literal(builder, 0.0f);
        result.stage = emit::i32_literal(builder, 0);
        return result;
    }

    // One lifecycle memory is shared by every option call and is read once here; a finished
    // selection makes every option yield its ended outputs.
    const tindra::MemoryId lifecycle = builder.new_i32_memory(0, "selection_lifecycle");
    const ExprId finished_v = read_call_finished(builder, lifecycle, "selection");
    ExprId finished = finished_v;
    // For a random choice, a pick of −1 also counts as finished, so no option plays.
    if (random) {
        finished = builder.bind_variable(
            emit::bool_uniform(),
            emit::apply(builder,
                        emit::element_wise<tindra::op::Any>(
                            2, emit::port(PrimitiveType::Bool, Timing::Uniform)),
                        {finished_v, *picked_none}),
            "selection_finished");
    }
    const tindra::MemoryId started = builder.new_bool_memory("selection_started");
    std::vector<const InstanceInfo*> infos;
    std::vector<ExprId> tempos;
    for (const InstanceId option : core.options) {
        const auto info = context.instances.find(option);
        const auto tempo = context.instance_tempos.find(option);
        if (info == context.instances.end() || tempo == context.instance_tempos.end())
            support::fatal("no entry found for key");
        infos.push_back(&info->second);
        tempos.push_back(tempo->second);
    }

    std::vector<ExprId> running;
    if (n == 1) {
        running.push_back(child_is_running(builder, builder.stmts, started, context.body_dist,
                                           context.trigger_key, context.instance_key, tempos[0],
                                           *infos[0], context.instance_input_values, "opt0"));
    } else {
        // Only the locked option's start detection runs.
        std::vector<tindra::Block> detections;
        // Each detection block yields its option's index while running and −1 otherwise. The
        // switch on `locked` evaluates only the locked block, so running_option is either the
        // locked index or −1.
        for (std::size_t i = 0; i < n; ++i) {
            const std::string prefix = fmt::format("opt{}", i);
            tindra::Block detection;
            const ExprId is_running = child_is_running(
                builder, detection.stmts, started, context.body_dist, context.trigger_key,
                context.instance_key, tempos[i], *infos[i], context.instance_input_values, prefix);
            tindra::Block yes{{}, {emit::i32_literal(builder, static_cast<std::int32_t>(i))}};
            tindra::Block no{{}, {emit::i32_literal(builder, -1)}};
            detection.results.push_back(builder.bind_variable_in_owned(
                detection.stmts, emit::i32_uniform(), prefix + "_running_index",
                emit::if_else(builder, is_running, std::move(yes), std::move(no))));
            detections.push_back(std::move(detection));
        }
        const ExprId running_option = builder.bind_variable(
            emit::i32_uniform(), choice_switch(builder, locked, std::move(detections)),
            "running_option");
        // opt{i}_running can be true only for the locked option; every other option sees false.
        for (std::size_t i = 0; i < n; ++i) {
            running.push_back(builder.bind_variable_owned(
                emit::bool_uniform(),
                emit::apply(
                    builder, emit::element_wise<tindra::op::Equal>(2, i32_port()),
                    {running_option, emit::i32_literal(builder, static_cast<std::int32_t>(i))}),
                fmt::format("opt{}_running", i)));
        }
    }

    // Each instance-output entry is filled by the option that owns it, and an entry left unfilled
    // is fatal below.
    std::vector<std::optional<ExprId>> table(types.size());
    std::vector<ExprId> tails;
    std::vector<ExprId> stages;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string prefix = fmt::format("opt{}", i);
        const InstanceInfo& info = *infos[i];
        std::vector<DataType> child_types;
        std::vector<tindra::ValueType> value_types;
        for (const std::uint64_t position : info.output_positions) {
            if (position >= types.size())
                support::fatal("an instance output position {} lies past the {} table entries",
                               position, types.size());
            child_types.push_back(types[position]);
            value_types.push_back(document_type_to_value_type(types[position]));
        }
        // The call's statements go into the `calling` block, so they run only while the option is
        // running and the selection is not finished; otherwise the option gives waiting or ended
        // outputs of the same types.
        ChildCall call =
            invoke_child_instance(builder, context.call_keys, info, context.instance_input_values,
                                  types, context.body_dist, context.trigger_key,
                                  context.instance_key, tempos[i], prefix, std::nullopt, lifecycle);
        report_child_start(builder, lifecycle, call, prefix);
        tindra::Block calling{std::move(call.stmts), {call.tail, call.stage}};
        calling.results.insert(calling.results.end(), call.outputs.begin(), call.outputs.end());
        tindra::Block waiting{{}, waiting_outputs(builder, child_types)};
        const ExprId running_gate =
            emit::if_else(builder, running[i], std::move(calling), std::move(waiting));
        tindra::Block ended{{}, ended_outputs(builder, child_types)};
        tindra::Block going;
        going.results = builder.bind_tuple_in(
            going.stmts, gated_tuple_names(prefix + "_gate", value_types), running_gate);
        // The outer branch tests `finished` first, so ended outputs win over a running option.
        const std::vector<ExprId> values = builder.bind_tuple(
            gated_tuple_names(prefix, value_types),
            emit::if_else(builder, finished, std::move(ended), std::move(going)));
        if (values.size() < 2) support::fatal("a tuple binding yields one variable per entry");
        tails.push_back(values[0]);
        stages.push_back(values[1]);
        // values holds tail, stage, then outputs, and output k lands at table entry
        // output_positions[k].
        for (std::size_t k = 0; k < info.output_positions.size(); ++k) {
            table[info.output_positions[k]] = values[2 + k];
        }
    }
    for (const std::optional<ExprId>& entry : table) {
        if (!entry) support::fatal("every instance output is owned by exactly one option");
        result.instance_outputs.push_back(*entry);
    }
    // With one option, its tail and stage are the result directly.
    if (n == 1) {
        result.tail = tails[0];
        result.stage = stages[0];
        return result;
    }
    // The final switch on `locked` takes the locked option's tail and stage; the last option is
    // the switch default, which `locked` reaches only as n−1 because it is clamped.
    std::vector<tindra::Block> followed;
    for (std::size_t k = 0; k < n; ++k)
        followed.push_back(tindra::Block{{}, {tails[k], stages[k]}});
    const std::vector<ExprId> choice = builder.bind_tuple(
        {{emit::f32_stream(), "choice_tail"}, {emit::i32_uniform(), "choice_stage"}},
        choice_switch(builder, locked, std::move(followed)));
    result.tail = choice[0];
    result.stage = choice[1];
    return result;
}

}  // namespace kalvo::document
