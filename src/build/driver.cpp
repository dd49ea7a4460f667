/*
 * Compiles each clip of a document into tindra HIR functions, then lowers and optionally optimises
 * them into a MIR module, and collects the maps a running program needs. `build_program` walks the
 * clips in the order `analyse_exclusions` gives. For each clip it claims a pair of function ids,
 * works out the head, and compiles the body with a `ClipCompileContext` that points into the
 * document and the `BuildState`; a fault at any step only excludes that clip. `FunctionTable`
 * requires each id to be declared before it is defined and defined at most once. The state's head
 * records and clip function ids are cleared at the start and refilled as clips succeed, so a later
 * clip sees the records of those compiled before it.
 */
#include "src/build/driver.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/build/head_duration.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/mixer/mixer.hpp"
#include "src/document/data_type.hpp"
#include "src/document/dependency.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"
#include "support/text.hpp"
#include "support/uuid.hpp"
#include "tindra/mir/opt/optimize.hpp"
#include "tindra/mir/opt/shared.hpp"
#include "tindra/std/dispatch.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;

// The tempo must be stored under `ContextKey::Tempo` as a decimal; a missing or non-decimal entry
// ends the process.
float document_tempo(const Document& document) {
    const auto found = document.context_values.find(document::ContextKey::Tempo);
    if (found == document.context_values.end()) support::fatal("no entry found for key");
    const float* tempo = found->second.as_decimal();
    if (tempo == nullptr)
        support::fatal("internal error: entered unreachable code: Tempo is held as a decimal, not {}",
                       support::debug_text(found->second));
    return *tempo;
}

// A deep copy of a high-level expression: literals through `element_vec_clone`, operators
// through `operator_clone`, everything else as it is.
tindra::Expr clone_expr(const tindra::Expr& expr) {
    return support::visit(
        [](const auto& value) -> tindra::Expr {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, tindra::expr::Literal>) {
                return tindra::expr::Literal{tindra::element_vec_clone(value.value)};
            } else if constexpr (std::is_same_v<T, tindra::expr::Apply>) {
                return tindra::expr::Apply{value.args, tindra::operator_clone(value.op),
                                           value.state_key};
            } else {
                return T(value);
            }
        },
        expr);
}

// Memory initial values are cloned value by value like literals, while variables, inputs, outputs,
// body and name are copied by assignment.
tindra::HirFunction clone_function(const tindra::HirFunction& function) {
    tindra::HirFunction copy{};
    copy.variables = function.variables;
    copy.inputs = function.inputs;
    copy.outputs = function.outputs;
    copy.memories.reserve(function.memories.size());
    for (const tindra::Memory& memory : function.memories) {
        std::vector<tindra::ElementVec> initial;
        for (const tindra::ElementVec& value : memory.initial)
            initial.push_back(tindra::element_vec_clone(value));
        copy.memories.push_back(tindra::Memory{std::move(initial), memory.name, memory.ty});
    }
    copy.exprs.reserve(function.exprs.size());
    for (const tindra::Expr& expr : function.exprs) copy.exprs.push_back(clone_expr(expr));
    copy.body = function.body;
    copy.name = function.name;
    return copy;
}

// The head of one clip as the clip kinds work it out, with the head function they may have
// built for it.
struct HeadStep {
    HeadRecord record;
    std::optional<tindra::HirFunction> function;
};

// `silent` is read before the head duration is computed. A clip that holds for its children gets a
// Zero head with the flag set, and any head function built for it is taken and dropped. A fault
// from `core_head_duration` is returned before any head function is taken.
std::expected<HeadStep, ClipFault> compute_head(const document::Clip& clip,
                                                const Document& document,
                                                const support::HashMap<ClipId, HeadRecord>& records,
                                                FunctionId head_id) {
    ClipHeadContext heads(clip, document, records, document.assets, head_id);
    const bool silent = document::core_holds_for_children(clip.core, heads);
    std::expected<HeadDuration, ClipFault> head = document::core_head_duration(clip.core, heads);
    if (!head) return std::unexpected(std::move(head.error()));
    HeadStep step;
    std::optional<tindra::HirFunction> function = heads.take_head_function();
    if (silent) {
        step.record = HeadRecord{HeadDuration{HeadDuration::Zero{}}, true};
    } else {
        step.record = HeadRecord{std::move(*head), false};
        step.function = std::move(function);
    }
    return step;
}

// The output types of a clip's function: the tail distance, the stage, then one per mixer output.
std::vector<tindra::ValueType> clip_output_types(const document::Clip& clip) {
    // The first two types must match the order of the compiled outputs: the tail distance first,
    // then the stage.
    std::vector<tindra::ValueType> types{emit::f32_stream(), emit::i32_uniform()};
    types.reserve(2 + clip.mixer.outputs.size());
    for (const document::ChannelId output : clip.mixer.outputs) {
        types.push_back(document::document_type_to_value_type(
            document::mixer_channel_output_type(entry_of(clip.mixer.channels, output))));
    }
    return types;
}

// This overwrites any exclusion already stored for the clip, so the latest fault is the one
// reported.
void record_fault(Exclusions& exclusions, ClipId clip, ClipFault fault) {
    exclusions.insert_or_assign(clip, ClipExclusion{ClipExclusion::Faulted{std::move(fault)}});
}

}  // namespace

tindra::HirModule clone_hir_module(const tindra::HirModule& module) {
    tindra::HirModule copy;
    for (const auto& [id, function] : module.functions)
        copy.functions.emplace(id, clone_function(function));
    copy.params = module.params;
    copy.declared = module.declared;
    return copy;
}

// Declaring an id again while it is still undefined does nothing; only a second declaration after
// a definition is fatal.
void FunctionTable::declare_function(FunctionId id) {
    const auto [entry, inserted] = entries_.try_emplace(id);
    if (!inserted && entry->second) support::fatal("Function ID already defined");
}

// Defining requires an earlier `declare_function`, and defines each id once at most; either breach
// ends the process.
void FunctionTable::define_function(FunctionId id, tindra::HirFunction function) {
    const auto entry = entries_.find(id);
    if (entry == entries_.end()) support::fatal("Function ID not declared");
    if (entry->second) support::fatal("Function ID already defined");
    entry->second = std::move(function);
}

// Consumes the table: defined functions are moved into the module and declared-only ones stay
// declared, which leaves `check_all_functions_defined` to deal with them.
tindra::HirModule FunctionTable::into_module(
    std::map<tindra::ParamKey, tindra::ScalarValue> params) && {
    tindra::HirModule module;
    for (auto& [id, function] : entries_) {
        module.declare_function(id);
        if (function) module.define_function(id, std::move(*function));
    }
    entries_.clear();
    tindra::check_all_functions_defined(module);
    module.params = std::move(params);
    return module;
}

// The search starts at the low 64 bits of the clip's UUID and steps up until neither `f` nor its
// xor partner is taken. For example, if `f` is free but its partner was given to an earlier clip,
// `f + 1` is tried next. Both ids are recorded, so no later clip can take either half of a pair.
FunctionIds::Pair FunctionIds::claim(ClipId clip) {
    std::uint64_t f = clip.uuid.low_u64();
    while (given_.contains(f) || given_.contains(f ^ head_function_xor)) ++f;
    const std::uint64_t h = f ^ head_function_xor;
    given_.insert(f);
    given_.insert(h);
    return {FunctionId{f}, FunctionId{h}};
}

// Unnamed clips take the first 8 characters of their UUID's text.
std::string clip_function_name(const document::Clip& clip, ClipId id) {
    if (clip.name) return support::to_snake_case(*clip.name);
    return support::uuid_text(id.uuid).substr(0, 8);
}

std::expected<BuildOutput, BuildError> build_program(BuildState& state, const Document& document,
                                                     LowerModule lower) {
    const BuildOptions options = state.options;
    BuildOutput output;
    output.tempo = document_tempo(document);
    // Probes are collected only when `collect_probes` is exactly 1; otherwise the context gets a
    // null list.
    ProbeList* probes = options.collect_probes == 1 ? &output.probes : nullptr;

    const document::DependencyGraph graph = document::build_dependency_graph(document);
    ExclusionAnalysis analysis = analyse_exclusions(document, graph);
    output.exclusions = std::move(analysis.exclusions);

    state.head_records.clear();
    state.clip_functions.clear();

    FunctionTable table;
    FunctionIds ids;
    std::map<tindra::ParamKey, tindra::ScalarValue> params;
    // A clip id in the order but absent from `document.clips` ends the process instead of being
    // skipped.
    for (const ClipId clip_id : analysis.order) {
        const auto found = document.clips.find(clip_id);
        if (found == document.clips.end()) support::fatal("Compiled Clip should be in Document");
        const document::Clip& clip = found->second;
        // The check sees the exclusions gathered so far, including faults recorded for clips
        // earlier in the order.
        if (std::optional<ClipExclusion> excluded =
                pre_compile_check(clip, document, output.exclusions)) {
            output.exclusions.insert_or_assign(clip_id, std::move(*excluded));
            continue;
        }
        // Ids are claimed before the head and body are compiled, so a clip that faults later still
        // keeps its pair out of use.
        const FunctionIds::Pair function = ids.claim(clip_id);

        // Heads come from `state.head_records`, which so far holds only the clips that compiled
        // earlier in this build.
        std::expected<HeadStep, ClipFault> head =
            compute_head(clip, document, state.head_records, function.head);
        if (!head) {
            record_fault(output.exclusions, clip_id, std::move(head.error()));
            continue;
        }

        const std::vector<tindra::ValueType> output_types = clip_output_types(clip);
        ClipCompileContext context;
        // These four F32/I64 stream inputs are added before `compile_clip`, so the compiled body
        // can refer to them through the context.
        context.body_dist = context.builder.add_input(emit::f32_stream(), "body_dist");
        context.trigger_key = context.builder.add_input(emit::i64_stream(), "trigger_key");
        context.instance_key = context.builder.add_input(emit::i64_stream(), "instance_key");
        context.tempo = context.builder.add_input(emit::f32_stream(), "tempo");
        context.document = &document;
        context.head_records = &state.head_records;
        context.own_head = head->record.head;
        context.function_ids = &state.clip_functions;
        context.probes = probes;
        context.assets = &document.assets;
        context.registry = &state.param_registry;
        context.clip = &clip;
        context.clip_key = clip_id;
        context.bake_parameters = options.bake_parameters != 0;
        // The probe count is noted so that a failed compile can trim exactly the descriptors it
        // appended.
        const std::size_t probes_before = output.probes.size();
        std::expected<CompiledClip, ClipFault> compiled = compile_clip(context);
        if (!compiled) {
            // The descriptors of a function that is dropped describe nothing.
            output.probes.resize(probes_before);
            record_fault(output.exclusions, clip_id, std::move(compiled.error()));
            continue;
        }

        // The head record is stored only after a successful compile, so a faulted clip leaves no
        // record for later clips.
        state.head_records.insert_or_assign(clip_id, head->record);
        const document::ClipKind kind = clip.core.kind();
        if (kind == document::ClipKind::Notes || kind == document::ClipKind::Timeline)
            output.musical_clips.insert(clip_id);
        // The clip function is declared and defined together, so a function id that appears in the
        // table is never left undefined.
        table.declare_function(function.clip);
        state.clip_functions.insert_or_assign(clip_id, function.clip);
        table.define_function(function.clip,
                              std::move(compiled->builder)
                                  .finish(output_types, std::move(compiled->outputs),
                                          clip_function_name(clip, clip_id)));
        if (head->function) {
            table.declare_function(function.head);
            table.define_function(function.head, std::move(*head->function));
        }
        // Live parameter slots must be unique across all clips of the build; a slot given a
        // default twice ends the process.
        for (const LiveParam& param : compiled->live_params) {
            if (!params.try_emplace(param.slot, param.default_value).second)
                support::fatal("Parameter at id {} is already defined", param.slot);
        }
        // Every key here must hold a `DeviceParam` path, because `std::get` throws on any other
        // alternative. The output then keys it by clip as well as by path.
        for (const auto& [target, slot] : compiled->device_param_slots) {
            const auto& path = std::get<document::InputPath::DeviceParam>(target.value).path;
            output.device_param_slots.insert_or_assign(DeviceSlotKey{clip_id, path}, slot);
        }
        for (const auto& [key, slot] : compiled->depth_slots)
            output.depth_slots.insert_or_assign(key, slot);
        for (const auto& [key, slot] : compiled->modulator_param_slots)
            output.modulator_param_slots.insert_or_assign(key, slot);
        output.function_ids.insert_or_assign(clip_id, function.clip);
        output.clip_core_symbols.insert_or_assign(clip_id, compiled->symbols);
        output.clip_records.insert_or_assign(
            clip_id, ClipRecord{std::move(compiled->resources), compiled->symbols,
                                std::move(compiled->device_param_slots),
                                std::move(compiled->depth_slots),
                                std::move(compiled->modulator_param_slots)});
        output.input_defaults.insert_or_assign(clip_id, std::move(compiled->input_defaults));
    }

    // The module as the clips built it goes to lowering, which drops it function by function;
    // the output keeps a copy, which holds no spare capacity, when the state keeps modules.
    tindra::HirModule module = std::move(table).into_module(std::move(params));
    // The copy is taken before lowering, because `lower` consumes the module.
    if (state.keep_modules) output.hir_module = clone_hir_module(module);
    tindra::LowerResult<tindra::MirModule> lowered = lower(std::move(module));
    // A lowering error abandons the whole build, including the exclusions and slots gathered
    // above.
    if (!lowered) return std::unexpected(BuildError{std::move(lowered.error())});
    output.mir_module = std::move(*lowered);
    // Only bit 0 of each option is read, both for `optimise` and for the two flags passed to the
    // optimiser.
    if ((options.optimise & 1) != 0) {
        tindra::optimize_module(output.mir_module,
                                tindra::BuildOptions{true, (options.assume_finite & 1) != 0,
                                                     (options.ignore_signed_zeros & 1) != 0});
    }
    // The output (and the state, when it keeps modules) each keep the optimised module in a tight
    // copy, made function by function: the module as the passes left it, with their spare
    // capacity, is released as the copies grow instead of being held beside a whole copy.
    tindra::MirModule kept{.functions = {}, .params = output.mir_module.params};
    // Each function is cloned before the old one is replaced, and the state's copy is cloned from
    // the same source, so the loop never holds a second full module next to the first.
    for (auto& [id, function] : output.mir_module.functions) {
        tindra::MirFunction copy = tindra::clone_function(function);
        if (state.keep_modules) kept.functions.emplace(id, tindra::clone_function(function));
        function = std::move(copy);
    }
    if (state.keep_modules) state.kept_module = std::move(kept);

    // Head durations come from every record in the state, which at this point are only the clips
    // compiled successfully in this build.
    for (const auto& [clip, record] : state.head_records)
        output.head_durations.insert_or_assign(clip, record.head);
    // The state keeps the slot maps as copies, because the output still owns the originals.
    state.kept_device_param_slots = output.device_param_slots;
    state.kept_depth_slots = output.depth_slots;
    state.kept_modulator_param_slots = output.modulator_param_slots;

    // The timing pass runs last, so it sees the final exclusions including compile faults.
    TimingPassOutput timings = run_timing_pass(document, output.exclusions, output.tempo);
    output.timing_records = std::move(timings.records);
    output.clip_timings = std::move(timings.clip_timings);
    return output;
}

}  // namespace kalvo::build
