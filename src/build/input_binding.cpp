/*
 * Turns a target's declaration, stored value and modulation entries into an InputBinding, then
 * compiles that binding into stream expressions through a FunctionBuilder. bind_input chooses the
 * source values, either the clip's own or wrapped so that the Context source stands for a cached
 * tempo. It hands them to bind_input_with, which routes by target kind to map_bool, map_number or
 * map_integer. Each mapping looks up its sources through MappingSources and scales them by a depth
 * factor, which is a baked literal or a registered live slot. Clamps and normalisation fold
 * one-element literals at build time, so a target without sources stays a literal.
 */
#include "src/build/input_binding.hpp"

#include <algorithm>
#include <utility>

#include "src/build/compile_helpers.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/target_declaration.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::ClipFault;
using document::ModulationSource;
using tindra::PrimitiveType;
using tindra::Timing;


// Every port and value in this file is a stream of one scalar; these two helpers keep that timing
// in one place.
tindra::AtomPortType stream_port(PrimitiveType element) {
    return emit::port(element, Timing::Stream);
}
tindra::ValueType stream_of(PrimitiveType element) { return emit::leaf(element, Timing::Stream); }

// The one value of a one-element literal of element type `T`.
template <typename T>
std::optional<T> literal_value(const FunctionBuilder& builder, ExprId id) {
    // Yields a value only for a literal of exactly one element whose element type matches T; a
    // non-literal, a multi-element literal or a type mismatch gives nullopt, so callers fall back
    // to emitting a runtime node.
    const auto* literal = builder.exprs.at(id.value).get_if<tindra::expr::Literal>();
    if (literal == nullptr || literal->value.length() != 1 ||
        literal->value.element_type() != tindra::element_type_of<T>)
        return std::nullopt;
    return literal->value.values<T>()[0];
}

// Applies the element-wise op Member over all of `args` (its arity is their count, so Add or All
// can take any number of terms) and binds the result to a named stream variable of `element`.
template <typename Member>
ExprId apply_bound(FunctionBuilder& builder, PrimitiveType element, std::vector<ExprId> args,
                   std::string_view name) {
    const std::size_t count = args.size();
    const ExprId applied = emit::apply(
        builder, emit::element_wise<Member>(count, stream_port(element)), std::move(args));
    return builder.bind_variable(stream_of(element), applied, name);
}

// Emits a cast of `value` to `element` and binds it under `name`; used both to widen I32 to F32
// and to narrow the rounded F32 back to I32.
ExprId cast_bound(FunctionBuilder& builder, PrimitiveType element, ExprId value,
                  std::string_view name) {
    return builder.bind_variable(stream_of(element), emit::cast(builder, emit::atom(element), value),
                                 name);
}


// Pull the matching alternative out of a BindingRange; a monostate or the other numeric kind gives
// nullopt, which the clamps treat as unbounded.
std::optional<IntegerRange> integer_range(const BindingRange& range) {
    if (const auto* r = std::get_if<IntegerRange>(&range)) return *r;
    return std::nullopt;
}
std::optional<DecimalRange> decimal_range(const BindingRange& range) {
    if (const auto* r = std::get_if<DecimalRange>(&range)) return *r;
    return std::nullopt;
}

// Bool declarations fall through to monostate, so on/off targets never carry a range.
BindingRange range_of(const document::InputDecl& declaration) {
    if (const auto* integer = std::get_if<document::IntegerInputDecl>(&declaration.value))
        return IntegerRange{integer->min, integer->max};
    if (const auto* decimal = std::get_if<document::DecimalInputDecl>(&declaration.value))
        return DecimalRange{decimal->min, decimal->max};
    return std::monostate{};
}

// Any declaration that is neither integer nor decimal is read as a bool declaration; std::get
// would throw if the variant held something else.
DocumentValue default_of(const document::InputDecl& declaration) {
    if (const auto* integer = std::get_if<document::IntegerInputDecl>(&declaration.value))
        return DocumentValue::integer(integer->default_value);
    if (const auto* decimal = std::get_if<document::DecimalInputDecl>(&declaration.value))
        return DocumentValue::decimal(decimal->default_value);
    return DocumentValue::boolean(std::get<document::BoolInputDecl>(declaration.value).default_value);
}

// The binding of `target` under `declaration`, its literal the stored value when there is one.
InputBinding make_binding(const document::Clip& clip, const InputPath& target,
                          const document::InputDecl& declaration,
                          const DocumentValue* stored) {
    InputBinding binding;
    // A stored value wins over the declared default; `stored` points into the caller's map and is
    // copied here, so the binding does not depend on that map afterwards.
    binding.literal = stored != nullptr ? *stored : default_of(declaration);
    binding.range = range_of(declaration);
    binding.target_kind = declaration.kind();
    // Only a target listed in the clip's modulations gets sources or a base; otherwise both stay
    // empty and the literal alone drives the target.
    const auto modulation = clip.connections.modulations.find(target);
    if (modulation != clip.connections.modulations.end()) {
        binding.sources = modulation->second.sources;
        binding.base = modulation->second.base;
    }
    // base_kind is filled only when a base exists, and may still be empty when the source does not
    // resolve; bind_input_with treats that combination as fatal.
    if (binding.base) binding.base_kind = document::source_value_kind(clip, *binding.base);
    return binding;
}

template <typename Map, typename Key>
const DocumentValue* stored_at(const Map& map, const Key& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

}  // namespace

// Core inputs are keyed in the clip's own core_input_values, unlike instance inputs whose values
// the caller passes in.
InputBinding core_input_binding(const document::InputDecl& declaration, const document::Clip& clip,
                                const document::CoreInputId& key) {
    return make_binding(clip, InputPath{InputPath::CoreInput{key}}, declaration,
                        stored_at(clip.core_input_values, key));
}

InputBinding instance_input_binding(
    const document::Clip& clip, document::InstanceId instance,
    const support::HashMap<document::ClipInputId, DocumentValue>& values,
    document::ClipInputId input, const document::InputDecl& declaration) {
    return make_binding(clip, InputPath{InputPath::InstanceInput{instance, input}}, declaration,
                        stored_at(values, input));
}

// The tempo is declared by tempo_declaration and keyed by ContextKey::Tempo in the instance's
// context values.
InputBinding instance_tempo_binding(
    const document::Clip& clip, document::InstanceId instance,
    const support::HashMap<document::ContextKey, DocumentValue>& values) {
    const DocumentValue* stored = stored_at(values, document::ContextKey::Tempo);
    InputBinding binding = make_binding(clip, InputPath{InputPath::InstanceContext{instance}},
                                        document::tempo_declaration(), stored);
    // With no stored tempo and no modulation base, the instance follows the placing clip: the
    // Context source becomes its decimal base. A stored tempo keeps the literal path.
    if (stored == nullptr && !binding.base) {
        binding.base = SourceRef{SourceRef::Context{}};
        binding.base_kind = ValueKind::Decimal;
    }
    return binding;
}

ExprId emit_clamp(FunctionBuilder& builder, ExprId value, float min, float max) {
    // Folding is only possible for a one-element F32 literal; anything else becomes a Clamp node
    // with literal bounds.
    if (const std::optional<float> x = literal_value<float>(builder, value)) {
        // The bounds are checked only on the fold path; !(min <= max) also catches a NaN bound,
        // and a NaN x passes both comparisons and stays NaN.
        if (!(min <= max)) support::fatal("min > max, or either was NaN. min = {}, max = {}", min, max);
        return emit::f32_literal(builder, *x < min ? min : (*x > max ? max : *x));
    }
    const ExprId lo = emit::f32_literal(builder, min);
    const ExprId hi = emit::f32_literal(builder, max);
    return apply_bound<tindra::op::Clamp>(builder, PrimitiveType::F32, {value, lo, hi}, "clamped");
}

ExprId emit_integer_clamp(FunctionBuilder& builder, ExprId value,
                          const std::optional<IntegerRange>& range) {
    // No range, or a range with neither bound, returns `value` untouched, so no node is emitted.
    if (!range || (!range->min && !range->max)) return value;
    if (const std::optional<std::int32_t> x = literal_value<std::int32_t>(builder, value)) {
        std::int32_t folded = *x;
        // min is tested before max, so with reversed bounds a value below min folds to min; for
        // example a range of 10..5 maps 3 to 10 and 7 to 5.
        if (range->min && *x < *range->min) {
            folded = *range->min;
        } else if (range->max && *x >= *range->max) {
            folded = *range->max;
        }
        return emit::i32_literal(builder, folded);
    }
    // With one bound present the clamp is Max against the lower bound or Min against the upper;
    // Clamp is used only when both exist.
    if (!range->max) {
        const ExprId lo = emit::i32_literal(builder, *range->min);
        return apply_bound<tindra::op::Max>(builder, PrimitiveType::I32, {value, lo}, "clamped");
    }
    if (!range->min) {
        const ExprId hi = emit::i32_literal(builder, *range->max);
        return apply_bound<tindra::op::Min>(builder, PrimitiveType::I32, {value, hi}, "clamped");
    }
    const ExprId lo = emit::i32_literal(builder, *range->min);
    const ExprId hi = emit::i32_literal(builder, *range->max);
    return apply_bound<tindra::op::Clamp>(builder, PrimitiveType::I32, {value, lo, hi}, "clamped");
}

ExprId emit_decimal_clamp(FunctionBuilder& builder, ExprId value,
                          const std::optional<DecimalRange>& range) {
    if (!range || (!range->min && !range->max)) return value;
    // Folded before the two-bound case, so that bounds from a document (NaN, reversed) never
    // meet the stricter fold of `emit_clamp`.
    if (const std::optional<float> x = literal_value<float>(builder, value)) {
        // NaN bounds or a NaN x make both comparisons false and leave x as is; this is why the
        // fold must stay ahead of emit_clamp.
        float folded = *x;
        if (range->min && *range->min > *x) {
            folded = *range->min;
        } else if (range->max && *range->max < *x) {
            folded = *range->max;
        }
        return emit::f32_literal(builder, folded);
    }
    // Only this two-bound runtime path reaches emit_clamp, whose stricter check then never sees a
    // literal.
    if (range->min && range->max) return emit_clamp(builder, value, *range->min, *range->max);
    if (range->min) {
        const ExprId lo = emit::f32_literal(builder, *range->min);
        return apply_bound<tindra::op::Max>(builder, PrimitiveType::F32, {value, lo}, "clamped");
    }
    const ExprId hi = emit::f32_literal(builder, *range->max);
    return apply_bound<tindra::op::Min>(builder, PrimitiveType::F32, {value, hi}, "clamped");
}

ExprId emit_normalize(FunctionBuilder& builder, ExprId value, float min, float max, bool bipolar) {
    const float span = max - min;
    // A zero span would divide by zero below, so the result is the constant 0.0 and `value` is not
    // used.
    if (span == 0.0f) return emit::f32_literal(builder, 0.0f);
    const ExprId clamped = emit_clamp(builder, value, min, max);
    // Maps min..max onto a width of 1, or 2 when bipolar; for 20..999 unipolar the scale is 1/979,
    // so the tempo 509.5 becomes 0.5 after the offset.
    const float scale = (bipolar ? 2.0f : 1.0f) / span;
    const ExprId scaled =
        apply_bound<tindra::op::Mul>(builder, PrimitiveType::F32,
                                     {clamped, emit::f32_literal(builder, scale)},
                                     "normalized_scaled");
    // The bipolar offset is -(2·min + span)/span, that is -(min + max)/span; for 0..10 it is -1,
    // so 0 maps to -1 and 10 to 1. Unipolar it is -min/span.
    const float offset = -(bipolar ? ((min + min) + span) : min) / span;
    // When min is 0 in unipolar mode the offset is zero, and the Add node is skipped.
    if (offset == 0.0f) return scaled;
    return apply_bound<tindra::op::Add>(builder, PrimitiveType::F32,
                                        {scaled, emit::f32_literal(builder, offset)},
                                        "normalized_shifted");
}

ExprId emit_integer_widen(FunctionBuilder& builder, const document::ClipInput& input,
                          ExprId value) {
    // Integer bounds are cast to float after reordering, so a clip input declared 8..2 is
    // normalised over 2..8 instead of giving a negative span.
    if (const auto* integer = std::get_if<document::ClipInput::Integer>(&input.kind)) {
        const ExprId widened = cast_bound(builder, PrimitiveType::F32, value, "integer_widened");
        const std::int32_t lo = std::min(integer->min, integer->max);
        const std::int32_t hi = std::max(integer->min, integer->max);
        return emit_normalize(builder, widened, static_cast<float>(lo), static_cast<float>(hi),
                              false);
    }
    if (const auto* decimal = std::get_if<document::ClipInput::Decimal>(&input.kind)) {
        // Reversed decimal bounds are swapped the same way; the bipolar flag is honoured only for
        // decimals.
        const bool ordered = decimal->min <= decimal->max;
        return emit_normalize(builder, value, ordered ? decimal->min : decimal->max,
                              ordered ? decimal->max : decimal->min, decimal->bipolar);
    }
    // Any other input kind passes through unchanged.
    return value;
}

namespace {

// Numeric targets accept only Number mappings; a bool mapping reaching the build is a fatal
// internal error.
float number_depth(const ModulationSource& source) {
    const auto* number = std::get_if<document::ModulationMapping::Number>(&source.mapping.value);
    if (number == nullptr)
        support::fatal(
            "internal error: entered unreachable code: a bool mapping on a numeric target reached "
            "the build");
    return number->depth;
}

}  // namespace

std::optional<ExprId> baked_depth_factor(FunctionBuilder& builder, const ModulationSource& source) {
    const float depth = number_depth(source);
    // The comparison is exact: a depth of 1.0 skips the Mul entirely, while 0.999 still emits a
    // literal factor.
    if (depth == 1.0f) return std::nullopt;
    return emit::f32_literal(builder, depth);
}

std::optional<ExprId> bind_scaled_mapping(ClipCompileContext& context, const InputPath& target,
                                          const ModulationSource& source) {
    // Baked builds fold the depth into the graph; live builds read it from a parameter slot, so it
    // can change without a rebuild.
    if (context.bake_parameters) return baked_depth_factor(context.builder, source);
    const float depth = number_depth(source);
    // The slot is looked up by the clip key, the target and the source, so every (target, source)
    // pair gets its own depth slot.
    const std::uint64_t slot = context.registry->depth_slot(context.clip_key, target, source.source);
    // The current depth is recorded as the slot's starting value alongside the slot number.
    context.live_params.push_back({slot, tindra::ScalarValue::of(depth)});
    // The slot is also keyed by target, clip uuid and source for later lookup; insert_or_assign
    // keeps the newest slot if the same path is bound twice.
    context.depth_slots.insert_or_assign(
        document::PathKey{target, context.clip_key.uuid, source.source}, slot);
    return bind_live_param(context.builder, slot);
}

// Both lookups return nullopt for a source the context has not bound, which the mappings turn into
// a dangling-source fault.
std::optional<ExprId> ClipMappingSources::modulation_value(const SourceRef& source) {
    const auto found = context_.modulation_values.find(source);
    if (found == context_.modulation_values.end()) return std::nullopt;
    return found->second;
}

std::optional<ExprId> ClipMappingSources::base_value(const SourceRef& source) {
    const auto found = context_.base_values.find(source);
    if (found == context_.base_values.end()) return std::nullopt;
    return found->second;
}

std::optional<ExprId> ClipMappingSources::depth_factor(const InputPath& target,
                                                       const ModulationSource& source) {
    return bind_scaled_mapping(context_, target, source);
}

// Only the Context source is redirected; every other source is answered by the wrapped
// MappingSources.
std::optional<ExprId> TempoMappingSources::modulation_value(const SourceRef& source) {
    if (!std::holds_alternative<SourceRef::Context>(source.value))
        return inner_.modulation_value(source);
    // The normalised tempo is emitted on first request and then reused, so several targets
    // modulated by the tempo share one node.
    if (!cache_.normalized)
        cache_.normalized = emit_normalize(builder(), cache_.tempo, tempo_min, tempo_max, false);
    return cache_.normalized;
}

std::optional<ExprId> TempoMappingSources::base_value(const SourceRef& source) {
    if (!std::holds_alternative<SourceRef::Context>(source.value)) return inner_.base_value(source);
    // The base form is clamped to tempo_min..tempo_max, not normalised; it is cached apart from
    // the modulation form.
    if (!cache_.clamped) cache_.clamped = emit_clamp(builder(), cache_.tempo, tempo_min, tempo_max);
    return cache_.clamped;
}

MappingResult map_number(MappingSources& values, const InputPath& target, ExprId value,
                         bool include_base, const std::vector<ModulationSource>& sources) {
    // With no sources `value` is returned as is, even when include_base is false.
    if (sources.empty()) return value;
    FunctionBuilder& builder = values.builder();
    std::vector<ExprId> terms;
    // Callers pass include_base false for a literal zero, so a zero term never enters the sum.
    if (include_base) terms.push_back(value);
    for (const ModulationSource& source : sources) {
        const std::optional<ExprId> modulation = values.modulation_value(source.source);
        // The first source whose value is not held stops the whole mapping; terms built before it
        // are left unused.
        if (!modulation) return dangling(source.source);
        ExprId term = *modulation;
        // The scaled term is only built when a depth factor exists; otherwise the raw modulation
        // value joins the sum.
        if (const std::optional<ExprId> factor = values.depth_factor(target, source))
            term = apply_bound<tindra::op::Mul>(builder, PrimitiveType::F32, {term, *factor},
                                                "mod_scaled");
        terms.push_back(term);
    }
    // A single term, either the base alone or one source without a base, is returned directly,
    // with no Add node.
    if (terms.size() == 1) return terms.front();
    return apply_bound<tindra::op::Add>(builder, PrimitiveType::F32, std::move(terms), "mod_sum");
}

MappingResult map_bool(MappingSources& values, ExprId value,
                       const std::vector<ModulationSource>& sources) {
    // On/off targets take no depths: the base and every source's value are combined by All, so the
    // result is true only when all are true.
    if (sources.empty()) return value;
    std::vector<ExprId> terms{value};
    for (const ModulationSource& source : sources) {
        const std::optional<ExprId> modulation = values.modulation_value(source.source);
        if (!modulation) return dangling(source.source);
        terms.push_back(*modulation);
    }
    return apply_bound<tindra::op::All>(values.builder(), PrimitiveType::Bool, std::move(terms),
                                        "bool_all");
}

MappingResult map_integer(MappingSources& values, const InputPath& target, IntegerArrival arrival,
                          const std::vector<ModulationSource>& sources,
                          const std::optional<IntegerRange>& range) {
    FunctionBuilder& builder = values.builder();
    ExprId value;
    bool include_base = true;
    if (const auto* literal = std::get_if<IntegerArrival::Literal>(&arrival.value)) {
        // A literal with no sources stays an I32 literal and skips the F32 round trip.
        if (sources.empty()) return emit::i32_literal(builder, literal->value);
        value = emit::f32_literal(builder, static_cast<float>(literal->value));
        // A literal 0 is left out of the sum; for example, literal 3 with a single source gives
        // round(3 + source·depth).
        include_base = literal->value != 0;
    } else if (const auto* integer = std::get_if<IntegerArrival::IntegerBase>(&arrival.value)) {
        if (sources.empty()) return integer->value;
        // An integer base is widened to F32 so it can be summed with the F32 modulation terms.
        value = cast_bound(builder, PrimitiveType::F32, integer->value, "integer_widened");
    } else {
        // A decimal base is already F32 and goes into the sum as it is.
        value = std::get<IntegerArrival::DecimalBase>(arrival.value).value;
    }
    const MappingResult sum = map_number(values, target, value, include_base, sources);
    if (!sum) return sum;
    // The F32 sum is rounded before narrowing, so the cast never sees a fractional value.
    const ExprId rounded = builder.bind_variable(
        stream_of(PrimitiveType::F32),
        emit::apply(builder, tindra::op::Round{stream_port(PrimitiveType::F32)}, {*sum}),
        "integer_rounded");
    const ExprId narrowed = cast_bound(builder, PrimitiveType::I32, rounded, "integer_narrowed");
    // The clamp runs after rounding and narrowing, so modulation cannot push the result outside
    // the declared integer range.
    return emit_integer_clamp(builder, narrowed, range);
}

MappingResult bind_input_with(MappingSources& values, const InputPath& target,
                              const InputBinding& binding) {
    FunctionBuilder& builder = values.builder();
    // Without a base the literal is clamped to the declared range here at build time, then mapped.
    if (!binding.base) {
        if (const bool* on = binding.literal.as_bool())
            return map_bool(values, emit::bool_literal(builder, *on), binding.sources);
        if (const std::int32_t* integer = binding.literal.as_integer()) {
            std::int32_t x = *integer;
            // min is checked first; otherwise max caps the value, so a literal of 12 under 0..10
            // becomes 10.
            if (const std::optional<IntegerRange> range = integer_range(binding.range)) {
                if (range->min && x < *range->min) {
                    x = *range->min;
                } else if (range->max) {
                    x = std::min(x, *range->max);
                }
            }
            return map_integer(values, target, {IntegerArrival::Literal{x}}, binding.sources,
                               integer_range(binding.range));
        }
        // A literal that is neither bool nor integer is taken to be a decimal.
        float x = *binding.literal.as_decimal();
        if (const std::optional<DecimalRange> range = decimal_range(binding.range)) {
            if (range->min && x < *range->min) {
                x = *range->min;
            } else if (range->max && x > *range->max) {
                x = *range->max;
            }
        }
        // The clamped literal enters the sum only when nonzero.
        return map_number(values, target, emit::f32_literal(builder, x), x != 0.0f,
                          binding.sources);
    }
    // A base that the values do not hold yields a dangling-source fault for that base.
    const std::optional<ExprId> base = values.base_value(*binding.base);
    if (!base) return dangling(*binding.base);
    // A base that resolved to a value must have a known kind; reaching this with none is fatal.
    if (!binding.base_kind)
        support::fatal("a base the source expressions resolved is a source the clip holds");
    switch (binding.target_kind) {
        case ValueKind::Bool:
            return map_bool(values, *base, binding.sources);
        case ValueKind::Integer: {
            const std::optional<IntegerRange> range = integer_range(binding.range);
            // An integer base is clamped before mapping and again after rounding inside
            // map_integer.
            if (*binding.base_kind == ValueKind::Integer) {
                const ExprId clamped = emit_integer_clamp(builder, *base, range);
                return map_integer(values, target, {IntegerArrival::IntegerBase{clamped}},
                                   binding.sources, range);
            }
            // The integer bounds are turned into float bounds so that a decimal base can be
            // clamped before rounding.
            std::optional<DecimalRange> bounds;
            if (range) {
                bounds = DecimalRange{};
                if (range->min) bounds->min = static_cast<float>(*range->min);
                if (range->max) bounds->max = static_cast<float>(*range->max);
            }
            const ExprId clamped = emit_decimal_clamp(builder, *base, bounds);
            return map_integer(values, target, {IntegerArrival::DecimalBase{clamped}},
                               binding.sources, range);
        }
        case ValueKind::Decimal: {
            ExprId value = *base;
            // An integer base feeding a decimal target is widened to F32 first.
            if (*binding.base_kind == ValueKind::Integer)
                value = cast_bound(builder, PrimitiveType::F32, value, "integer_widened");
            value = emit_decimal_clamp(builder, value, decimal_range(binding.range));
            return map_number(values, target, value, true, binding.sources);
        }
    }
    // Reached only if target_kind holds a value outside the three handled cases.
    support::fatal("a value kind is Bool, Integer or Decimal");
}

// These wrappers build a fresh ClipMappingSources on each call; the _tempo variants also wrap it,
// sharing the caller's TempoCache so the tempo forms are emitted once across calls.
MappingResult emit_number_mapping(ClipCompileContext& context, const InputPath& target,
                                  ExprId value, bool include_base,
                                  const std::vector<ModulationSource>& sources) {
    ClipMappingSources values(context);
    return map_number(values, target, value, include_base, sources);
}

MappingResult emit_number_mapping_tempo(ClipCompileContext& context, TempoCache& cache,
                                        const InputPath& target, ExprId value, bool include_base,
                                        const std::vector<ModulationSource>& sources) {
    ClipMappingSources clip_values(context);
    TempoMappingSources values(clip_values, cache);
    return map_number(values, target, value, include_base, sources);
}

MappingResult emit_bool_all(ClipCompileContext& context, ExprId value,
                            const std::vector<ModulationSource>& sources) {
    ClipMappingSources values(context);
    return map_bool(values, value, sources);
}

MappingResult emit_bool_all_tempo(ClipCompileContext& context, TempoCache& cache, ExprId value,
                                  const std::vector<ModulationSource>& sources) {
    ClipMappingSources clip_values(context);
    TempoMappingSources values(clip_values, cache);
    return map_bool(values, value, sources);
}

MappingResult emit_integer_mapping(ClipCompileContext& context, const InputPath& target,
                                   IntegerArrival arrival,
                                   const std::vector<ModulationSource>& sources,
                                   const std::optional<IntegerRange>& range) {
    ClipMappingSources values(context);
    return map_integer(values, target, arrival, sources, range);
}

MappingResult emit_integer_mapping_tempo(ClipCompileContext& context, TempoCache& cache,
                                         const InputPath& target, IntegerArrival arrival,
                                         const std::vector<ModulationSource>& sources,
                                         const std::optional<IntegerRange>& range) {
    ClipMappingSources clip_values(context);
    TempoMappingSources values(clip_values, cache);
    return map_integer(values, target, arrival, sources, range);
}

MappingResult bind_input(ClipCompileContext& context, const InputPath& target,
                         const InputBinding& binding, TempoCache* cache) {
    ClipMappingSources clip_values(context);
    // A null cache means no tempo stands in for the Context source, and the clip's source values
    // are used unchanged.
    if (cache == nullptr) return bind_input_with(clip_values, target, binding);
    TempoMappingSources values(clip_values, *cache);
    return bind_input_with(values, target, binding);
}

}  // namespace kalvo::build
