/*
 * Builds a clip's head function, a function of position, trigger key, instance key and tempo, plus
 * any clip inputs it uses, that yields a duration in seconds. `ClipHeadContext` holds the clip,
 * the document, lookups and the head records of clips already compiled. Its `begin_head_function`
 * hands out a `HeadFunctionBuilder` bound to it, and its `finish_head_function` takes that builder
 * back, stores the finished function in `slot_` and returns a `HeadDuration::Function` naming the
 * head id and the input positions used. The builder emits each source, base, modulation value,
 * core input, child tempo and child input once and then reuses it. A placed child becomes a
 * literal when its head is zero or constant, and a call to its own head function otherwise. The
 * `head_*` mapping functions run the shared mapping code over the head's own values, with a tempo
 * layer when a `TempoCache` is given.
 */
#include "src/build/head_duration.hpp"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "src/build/compile_helpers.hpp"
#include "src/build/modulators.hpp"
#include "src/build/timing.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/core/core_dispatch.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/io.hpp"
#include "support/fatal.hpp"
#include "support/float_narrow.hpp"
#include "support/text.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipInput;
using document::ClipModulator;
using document::CoreInputId;
using document::ModulationSource;
using tindra::PrimitiveType;
using tindra::Timing;



// The function input type of a clip input of the head function: a stream of its kind.
tindra::ValueType input_type(const ClipInput& input) {
    // Bool inputs become bool streams, integer inputs i32 streams, and every other kind an f32
    // stream.
    if (std::holds_alternative<ClipInput::Bool>(input.kind))
        return emit::leaf(PrimitiveType::Bool, Timing::Stream);
    if (std::holds_alternative<ClipInput::Integer>(input.kind))
        return emit::leaf(PrimitiveType::I32, Timing::Stream);
    return emit::f32_stream();
}

// Stops when the core asks for an input it does not declare, so a core's requests and its
// declarations must agree.
document::InputDecl core_declaration(const document::ClipLookups& lookups,
                                     const document::Clip& clip, const CoreInputId& key) {
    std::optional<document::InputDecl> declaration = lookups.core_input_declaration(clip, key);
    if (!declaration) support::fatal("core requested input {}, which it doesn't declare", key.view());
    return *std::move(declaration);
}

// Whether `source` names an input that `clip` declares.
bool is_clip_input(const document::Clip& clip, const SourceRef& source) {
    // Only an `Input` reference to an input the clip declares counts; modulators, context values
    // and undeclared inputs do not.
    const auto* input = std::get_if<SourceRef::Input>(&source.value);
    return input != nullptr && clip.inputs.contains(input->input);
}

// The head function's source values, with every depth baked.
class HeadMappingSources final : public MappingSources {
public:
    // Holds a reference only, so it must not outlive the builder; each mapping call below makes it
    // on the stack.
    explicit HeadMappingSources(HeadFunctionBuilder& head) : head_(head) {}
    FunctionBuilder& builder() override { return head_.function(); }
    // A fault from the builder becomes an empty value here, as the mapping interface expects.
    std::optional<ExprId> modulation_value(const SourceRef& source) override {
        const auto value = head_.head_modulation_value(source);
        if (!value) return std::nullopt;
        return *value;
    }
    std::optional<ExprId> base_value(const SourceRef& source) override {
        const auto value = head_.head_base_value(source);
        if (!value) return std::nullopt;
        return *value;
    }
    // The target path is ignored and every depth is baked into the function, so a head function
    // never reads a live depth parameter.
    std::optional<ExprId> depth_factor(const InputPath&, const ModulationSource& source) override {
        return baked_depth_factor(head_.function(), source);
    }

private:
    HeadFunctionBuilder& head_;
};

}  // namespace

// An unnamed clip gives "head_duration"; "Big Kick" gives "big_kick_head_duration".
std::string head_function_name(const document::Clip& clip) {
    if (!clip.name) return "head_duration";
    return support::to_snake_case(*clip.name) + "_head_duration";
}

// These four inputs are added first and in this order, so they are the function's first four
// parameters and clip inputs follow them. `build_head_function` passes a child's arguments in the
// same order.
HeadFunctionBuilder::HeadFunctionBuilder(ClipHeadContext& context) : context_(context) {
    pos_ = builder_.add_input(emit::f32_stream(), "pos");
    trigger_key_ = builder_.add_input(emit::i64_stream(), "trigger_key");
    instance_key_ = builder_.add_input(emit::i64_stream(), "instance_key");
    tempo_ = builder_.add_input(emit::f32_stream(), "tempo");
}

// An input reference adds a function input, named after the declared input, and records the
// input's place in the clip's input order. Those places become `HeadDuration::Function::inputs`,
// which a parent uses to pass the right values in the right order. An undeclared input or
// modulator gives a dangling-source fault. An LFO is rebuilt from the position, and a random
// modulator from the trigger and instance keys. A context reference reuses the tempo input.
std::expected<HeadFunctionBuilder::SourceEntry*, ClipFault> HeadFunctionBuilder::source_entry(
    const SourceRef& source) {
    if (const auto cached = sources_.find(source); cached != sources_.end())
        return &cached->second;
    const document::Clip& clip = context_.clip();
    ExprId node;
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        const auto declared = clip.inputs.find(input->input);
        if (declared == clip.inputs.end()) return dangling(source);
        const std::optional<std::size_t> at = context_.lookups().input_place(clip, input->input);
        if (!at) support::fatal("a clip input is in the clip's input order");
        node = builder_.add_input(
            input_type(declared->second),
            item_variable_name(declared->second.name, "input_", input->input.uuid));
        inputs_.push_back(static_cast<std::uint64_t>(*at));
    } else if (const auto* modulator = std::get_if<SourceRef::Modulator>(&source.value)) {
        const auto found = clip.modulators.find(modulator->modulator);
        if (found == clip.modulators.end()) return dangling(source);
        if (const auto* lfo = std::get_if<ClipModulator::Lfo>(&found->second.content)) {
            node = lfo_replica(builder_, *lfo, pos_, position_);
        } else {
            node = random_replica(builder_, std::get<ClipModulator::Random>(found->second.content),
                                  trigger_key_, instance_key_);
        }
    } else {
        node = tempo_;
    }
    return &sources_.insert_or_assign(source, SourceEntry{node, {}, {}}).first->second;
}

// Gives the raw node, with no clamp and no normalising.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::head_source_node(const SourceRef& source) {
    const auto entry = source_entry(source);
    if (!entry) return std::unexpected(entry.error());
    return (*entry)->node;
}

// Decimal and integer inputs are clamped to their declared range with the bounds sorted first, so
// min 5 and max -5 clamp to [-5, 5]. The tempo is clamped to the tempo range. Modulators stay raw.
// The result is cached in the entry, so the clamp is emitted once.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::head_base_value(const SourceRef& source) {
    const auto found = source_entry(source);
    if (!found) return std::unexpected(found.error());
    SourceEntry& entry = **found;
    if (entry.base) return *entry.base;
    ExprId base = entry.node;
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        const ClipInput& declared = context_.clip().inputs.at(input->input);
        if (const auto* decimal = std::get_if<ClipInput::Decimal>(&declared.kind)) {
            base = emit_clamp(builder_, entry.node, std::min(decimal->min, decimal->max),
                              std::max(decimal->min, decimal->max));
        } else if (const auto* integer = std::get_if<ClipInput::Integer>(&declared.kind)) {
            base = emit_integer_clamp(builder_, entry.node,
                                      IntegerRange{std::min(integer->min, integer->max),
                                                   std::max(integer->min, integer->max)});
        }
    } else if (std::holds_alternative<SourceRef::Context>(source.value)) {
        base = emit_clamp(builder_, entry.node, tempo_min, tempo_max);
    }
    entry.base = base;
    return base;
}

// Input nodes are passed, with their declaration, through `emit_integer_widen`. The tempo is
// normalised over the tempo range, and modulators stay raw. The result is cached like the base.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::head_modulation_value(
    const SourceRef& source) {
    const auto found = source_entry(source);
    if (!found) return std::unexpected(found.error());
    SourceEntry& entry = **found;
    if (entry.modulation) return *entry.modulation;
    ExprId modulation = entry.node;
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        modulation =
            emit_integer_widen(builder_, context_.clip().inputs.at(input->input), entry.node);
    } else if (std::holds_alternative<SourceRef::Context>(source.value)) {
        modulation = emit_normalize(builder_, entry.node, tempo_min, tempo_max, false);
    }
    entry.modulation = modulation;
    return modulation;
}

// Only a success is cached, so a core input that faulted is bound again, and faults again, on a
// later request.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::bind_head_input(const CoreInputId& key) {
    if (const auto cached = core_inputs_.find(key); cached != core_inputs_.end())
        return cached->second;
    const document::Clip& clip = context_.clip();
    const InputBinding binding =
        core_input_binding(core_declaration(context_.lookups(), clip, key), clip, key);
    const MappingResult value =
        bind_head_binding(*this, InputPath{InputPath::CoreInput{key}}, binding, nullptr);
    if (value) core_inputs_.emplace(key, *value);
    return value;
}

// For a timeline core, children see the clip's "bpm" core input clamped to the tempo range; for
// other cores they see the head's own tempo input. Either way this is worked out once per
// function.
std::expected<TempoCache*, ClipFault> HeadFunctionBuilder::child_tempo_cache() {
    if (!tempo_cache_) {
        ExprId tempo = tempo_;
        if (std::holds_alternative<document::TimelineCore>(context_.clip().core.value)) {
            const auto bpm = bind_head_input(CoreInputId::literal("bpm"));
            if (!bpm) return std::unexpected(bpm.error());
            tempo = emit_clamp(builder_, *bpm, tempo_min, tempo_max);
        }
        tempo_cache_ = TempoCache{tempo, std::nullopt, std::nullopt};
    }
    return &*tempo_cache_;
}

// Each instance's tempo is bound once. The cache is passed so mappings onto the tempo can use it,
// unlike the core and child-input bindings, which pass no cache.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::child_tempo(
    InstanceId instance, const document::Instance& placed) {
    if (const auto cached = child_tempos_.find(instance); cached != child_tempos_.end())
        return cached->second;
    const InputBinding binding =
        instance_tempo_binding(context_.clip(), instance, placed.context_values);
    const auto cache = child_tempo_cache();
    if (!cache) return std::unexpected(cache.error());
    const MappingResult value = bind_head_binding(
        *this, InputPath{InputPath::InstanceContext{instance}}, binding, *cache);
    if (value) child_tempos_.emplace(instance, *value);
    return value;
}

// `position` indexes the child's input order, and an index out of range stops. The cache key is
// the instance with the input's id, not with the position.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::child_input(InstanceId instance,
                                                                  const document::Instance& placed,
                                                                  std::uint64_t position) {
    const auto child = context_.document().clips.find(placed.clip);
    if (child == context_.document().clips.end())
        support::fatal("instance {} references clip {}, which isn't in the document", instance,
                       placed.clip);
    const std::vector<document::ClipInputId>& order = child->second.input_order;
    support::check_index(position, order.size());
    const document::ClipInputId input = order[position];
    const auto key = std::pair{instance, input};
    if (const auto cached = child_inputs_.find(key); cached != child_inputs_.end())
        return cached->second;
    const auto declared = child->second.inputs.find(input);
    if (declared == child->second.inputs.end())
        support::fatal("instance {} input {} has no definition on its child clip", instance, input);
    const InputBinding binding =
        instance_input_binding(context_.clip(), instance, placed.input_values, input,
                               document::input_decl_from_stored(declared->second));
    const MappingResult value = bind_head_binding(
        *this, InputPath{InputPath::InstanceInput{instance, input}}, binding, nullptr);
    if (value) child_inputs_.emplace(key, *value);
    return value;
}

// A zero head becomes the literal 0. A constant head becomes its seconds rounded up to an f32, so
// the literal is never shorter than the stored double. A function head becomes a call to the
// child's head function with the caller's `pos`, the trigger key, the child's derived instance
// key, the child's tempo and then the child inputs at the positions its head function recorded.
std::expected<ExprId, ClipFault> HeadFunctionBuilder::build_head_function(InstanceId instance,
                                                                          ExprId pos) {
    const document::Clip& clip = context_.clip();
    const auto placed = clip.instances.find(instance);
    if (placed == clip.instances.end())
        support::fatal("head function requested instance {}, which the clip doesn't contain",
                       instance);
    const HeadDuration head = context_.head_instance_timing(instance);
    if (std::holds_alternative<HeadDuration::Zero>(head.value))
        return emit::f32_literal(builder_, 0.0f);
    if (const auto* fixed = std::get_if<HeadDuration::Constant>(&head.value))
        return emit::f32_literal(builder_, support::f32_rounded_up(fixed->seconds));
    const auto& function = std::get<HeadDuration::Function>(head.value);
    if (!context_.document().clips.contains(placed->second.clip))
        support::fatal("instance {} references clip {}, absent from document", instance,
                       placed->second.clip);

    std::vector<ExprId> args{pos, trigger_key_};
    args.push_back(document::child_instance_key(builder_, builder_.stmts, instance_key_, instance,
                                                "child"));
    const auto tempo = child_tempo(instance, placed->second);
    if (!tempo) return std::unexpected(tempo.error());
    args.push_back(*tempo);
    for (const std::uint64_t position : function.inputs) {
        const auto value = child_input(instance, placed->second, position);
        if (!value) return std::unexpected(value.error());
        args.push_back(*value);
    }
    const ExprId call = emit::push(
        builder_, tindra::expr::Call{function.function, std::move(args), std::nullopt,
                                     tindra::LabelList{}, 0});
    return builder_.bind_variable(emit::f32_stream(), call, "child_head_seconds");
}

// The function has one f32 stream output, the duration in seconds.
tindra::HirFunction HeadFunctionBuilder::finish(ExprId result) && {
    return std::move(builder_).finish({emit::f32_stream()}, {result},
                                      head_function_name(context_.clip()));
}

ClipHeadContext::ClipHeadContext(const document::Clip& clip, const Document& document,
                                 const support::HashMap<ClipId, HeadRecord>& head_records,
                                 const document::AssetRegistry& assets, FunctionId head_function)
    : clip_(clip),
      document_(document),
      lookups_(document),
      head_records_(head_records),
      assets_(assets),
      head_function_(head_function) {}

// Looks up the instance's clip and then that clip's head record, so a child's record must already
// be in `head_records` when its parent is built.
const HeadRecord& ClipHeadContext::record_of(InstanceId instance) const {
    return entry_of(head_records_, entry_of(clip_.instances, instance).clip);
}

HeadDuration ClipHeadContext::head_instance_timing(InstanceId instance) const {
    return record_of(instance).head;
}

bool ClipHeadContext::head_instance_flag(InstanceId instance) const {
    return record_of(instance).silent;
}

std::optional<document::ValueRange> ClipHeadContext::head_core_input_range(
    const CoreInputId& key) const {
    const auto range = core_input_range(clip_, key, &lookups_);
    if (!range) return std::nullopt;
    return document::ValueRange{range->first, range->second};
}

// A core input that is not a bool gives Unknown. With a base, it follows the inputs only if the
// base and every source are clip inputs. With no base, a literal that is not a bool gives Unknown,
// and a literal with no sources is known. A true literal whose sources are all clip inputs follows
// them, while a false literal gives KnownFalse.
HeadInputState ClipHeadContext::head_core_input(const CoreInputId& key) const {
    const InputBinding binding =
        core_input_binding(core_declaration(lookups_, clip_, key), clip_, key);
    if (binding.target_kind != ValueKind::Bool) return HeadInputState::Unknown;
    const bool sources_follow = std::ranges::all_of(binding.sources, [&](const auto& source) {
        return is_clip_input(clip_, source.source);
    });
    if (binding.base) {
        return is_clip_input(clip_, *binding.base) && sources_follow
                   ? HeadInputState::FollowsInputs
                   : HeadInputState::Unknown;
    }
    const bool* on = binding.literal.as_bool();
    if (on == nullptr) return HeadInputState::Unknown;
    if (binding.sources.empty()) return *on ? HeadInputState::KnownTrue : HeadInputState::KnownFalse;
    if (!sources_follow) return HeadInputState::Unknown;
    return *on ? HeadInputState::FollowsInputs : HeadInputState::KnownFalse;
}

std::unique_ptr<document::HeadBuilder> ClipHeadContext::begin_head_function() {
    return std::make_unique<HeadFunctionBuilder>(*this);
}

// The cast and address check make sure the builder was begun by this same context. The input
// positions are read before `finish` consumes the builder, and the finished function is kept in
// `slot_`.
HeadDuration ClipHeadContext::finish_head_function(std::unique_ptr<document::HeadBuilder> builder,
                                                   ExprId result, std::optional<double> bound) {
    auto* head = dynamic_cast<HeadFunctionBuilder*>(builder.get());
    if (head == nullptr || &head->context_ != this)
        support::fatal("a head function is finished by the context that began it");
    std::vector<std::uint64_t> inputs = head->inputs();
    slot_ = std::move(*head).finish(result);
    builder.reset();
    return HeadDuration{HeadDuration::Function{bound, std::move(inputs), head_function_}};
}

// Each of these wrappers makes its own `HeadMappingSources` over `head` for one call. The `_tempo`
// variants put a `TempoMappingSources` over it with the given cache, so the mapping can read the
// tempo.
MappingResult head_bool_all(HeadFunctionBuilder& head, ExprId value,
                            const std::vector<ModulationSource>& sources) {
    HeadMappingSources values(head);
    return map_bool(values, value, sources);
}

MappingResult head_bool_all_tempo(HeadFunctionBuilder& head, TempoCache& cache, ExprId value,
                                  const std::vector<ModulationSource>& sources) {
    HeadMappingSources head_values(head);
    TempoMappingSources values(head_values, cache);
    return map_bool(values, value, sources);
}

MappingResult head_integer_mapping(HeadFunctionBuilder& head, const InputPath& target,
                                   IntegerArrival arrival,
                                   const std::vector<ModulationSource>& sources,
                                   const std::optional<IntegerRange>& range) {
    HeadMappingSources values(head);
    return map_integer(values, target, arrival, sources, range);
}

MappingResult head_integer_mapping_tempo(HeadFunctionBuilder& head, TempoCache& cache,
                                         const InputPath& target, IntegerArrival arrival,
                                         const std::vector<ModulationSource>& sources,
                                         const std::optional<IntegerRange>& range) {
    HeadMappingSources head_values(head);
    TempoMappingSources values(head_values, cache);
    return map_integer(values, target, arrival, sources, range);
}

MappingResult head_number_mapping(HeadFunctionBuilder& head, const InputPath& target,
                                  ExprId value, bool include_base,
                                  const std::vector<ModulationSource>& sources) {
    HeadMappingSources values(head);
    return map_number(values, target, value, include_base, sources);
}

MappingResult head_number_mapping_tempo(HeadFunctionBuilder& head, TempoCache& cache,
                                        const InputPath& target, ExprId value, bool include_base,
                                        const std::vector<ModulationSource>& sources) {
    HeadMappingSources head_values(head);
    TempoMappingSources values(head_values, cache);
    return map_number(values, target, value, include_base, sources);
}

// With a null cache the binding sees only the head's values; with a cache, the tempo layer is
// added, as `child_tempo` asks for.
MappingResult bind_head_binding(HeadFunctionBuilder& head, const InputPath& target,
                                const InputBinding& binding, TempoCache* cache) {
    HeadMappingSources head_values(head);
    if (cache == nullptr) return bind_input_with(head_values, target, binding);
    TempoMappingSources values(head_values, *cache);
    return bind_input_with(values, target, binding);
}

}  // namespace kalvo::build
