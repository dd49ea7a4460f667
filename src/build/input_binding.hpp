// How a clip's targets get their values: the resolved description of one target (`InputBinding`),
// the value conversions the whole build shares (clamps, normalisation, integer widening, depth
// scaling), and the mapping family that sums a base with its scaled modulation sources.
//
// Every expression bound here is a stream of one scalar: Bool, I32 or F32. Literals are folded
// where the value is a one-element literal, so a target without modulation sources stays a
// literal. Names are the build's own: "bool_all", "integer_widened", "integer_rounded",
// "integer_narrowed", "clamped", "normalized_scaled", "normalized_shifted", "mod_scaled",
// "mod_sum".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <variant>
#include <vector>

#include "src/build/clip_compiler.hpp"
#include "src/document/clip/core/build_helpers.hpp"
#include "src/document/clip/io.hpp"
#include "src/document/data_type.hpp"
#include "src/document/paths.hpp"
#include "src/document/value.hpp"

namespace kalvo::build {

using document::DocumentValue;
using document::InputPath;
using document::SourceRef;
using document::ValueKind;

struct IntegerRange {
    std::optional<std::int32_t> min;
    std::optional<std::int32_t> max;
    bool operator==(const IntegerRange&) const = default;
};
struct DecimalRange {
    std::optional<float> min;
    std::optional<float> max;
    bool operator==(const DecimalRange&) const = default;
};
// A target's declared range: none for on/off targets.
using BindingRange = std::variant<std::monostate, IntegerRange, DecimalRange>;

// What drives one target: its literal (the stored value, else the declared default), the
// modulation sources in stored order, the declared range and kind, and the base source that
// replaces the literal, with the kind of value it gives (none without a base, or when it does
// not resolve).
struct InputBinding {
    DocumentValue literal = DocumentValue::boolean(false);
    std::vector<document::ModulationSource> sources;
    BindingRange range;
    ValueKind target_kind = ValueKind::Bool;
    std::optional<SourceRef> base;
    std::optional<ValueKind> base_kind;
};

// The tempo that a Context source stands for, with its clamped (20 to 999) and normalised forms,
// each emitted at its first use.
struct TempoCache {
    ExprId tempo;
    std::optional<ExprId> clamped;
    std::optional<ExprId> normalized;
};

// The binding of the core input `key` declared by `declaration`.
InputBinding core_input_binding(const document::InputDecl& declaration, const document::Clip& clip,
                                const document::CoreInputId& key);
// The binding of the input `input` (declared `declaration` by the placed clip) of `instance`,
// which stores `values`.
InputBinding instance_input_binding(
    const document::Clip& clip, document::InstanceId instance,
    const support::HashMap<document::ClipInputId, DocumentValue>& values,
    document::ClipInputId input, const document::InputDecl& declaration);
// The binding of the tempo of `instance`, which stores `values`: declared 20 to 999, default 20;
// an instance that stores no tempo follows the placing clip's (its base is the Context source
// unless the modulation names one).
InputBinding instance_tempo_binding(
    const document::Clip& clip, document::InstanceId instance,
    const support::HashMap<document::ContextKey, DocumentValue>& values);

// `value` (F32) clamped to min..max ("clamped"); a one-element literal folds, NaN staying NaN,
// and then needs min ≤ max ("min > max, or either was NaN. min = {}, max = {}").
ExprId emit_clamp(FunctionBuilder& builder, ExprId value, float min, float max);
// `value` (I32) clamped to the bounds present ("clamped": Max, Min or Clamp); itself without
// bounds. A one-element literal folds.
ExprId emit_integer_clamp(FunctionBuilder& builder, ExprId value,
                          const std::optional<IntegerRange>& range);
// `value` (F32) clamped to the bounds present; itself without bounds. A one-element literal
// folds without a stop, whatever the bounds.
ExprId emit_decimal_clamp(FunctionBuilder& builder, ExprId value,
                          const std::optional<DecimalRange>& range);
// `value` clamped to min..max and mapped onto 0..1, or −1..1 when bipolar ("normalized_scaled",
// then "normalized_shifted" unless the offset is 0); the literal 0.0 for a span of 0. The
// constants are computed in f32.
ExprId emit_normalize(FunctionBuilder& builder, ExprId value, float min, float max, bool bipolar);
// The modulation value of a clip input: on/off unchanged; a whole number cast to F32
// ("integer_widened") and normalised over its bounds; a decimal normalised over its bounds.
ExprId emit_integer_widen(FunctionBuilder& builder, const document::ClipInput& input,
                          ExprId value);

// The depth factor of one numeric source of `target`: baked, none for a depth of exactly 1.0 and
// a literal otherwise; live, the depth's slot read as "slot_{n}" (registered for the clip, its
// target and source, with the depth as default).
std::optional<ExprId> bind_scaled_mapping(ClipCompileContext& context, const InputPath& target,
                                          const document::ModulationSource& source);
// The baked depth factor of one numeric source: none for a depth of exactly 1.0, an F32 literal of
// the depth otherwise.
std::optional<ExprId> baked_depth_factor(FunctionBuilder& builder,
                                         const document::ModulationSource& source);

// Where a member of the mapping family finds its sources' values and how it compiles a depth:
// the clip function's source values, the tempo cache's forms of the Context source, or (for
// head-duration functions) a head function's own.
class MappingSources {
public:
    virtual ~MappingSources() = default;
    virtual FunctionBuilder& builder() = 0;
    // The value of `source` as a modulation source, or as a base; none when it is not held.
    virtual std::optional<ExprId> modulation_value(const SourceRef& source) = 0;
    virtual std::optional<ExprId> base_value(const SourceRef& source) = 0;
    // The factor that scales `source`'s value for `target`; none when no scaling is needed.
    virtual std::optional<ExprId> depth_factor(const InputPath& target,
                                               const document::ModulationSource& source) = 0;
};

// The clip function's source values, with depths by `bind_scaled_mapping`.
class ClipMappingSources final : public MappingSources {
public:
    explicit ClipMappingSources(ClipCompileContext& context) : context_(context) {}
    FunctionBuilder& builder() override { return context_.builder; }
    std::optional<ExprId> modulation_value(const SourceRef& source) override;
    std::optional<ExprId> base_value(const SourceRef& source) override;
    std::optional<ExprId> depth_factor(const InputPath& target,
                                       const document::ModulationSource& source) override;

private:
    ClipCompileContext& context_;
};

// `inner`'s source values, except that the Context source is the cache's tempo: normalised as a
// modulation source, clamped as a base, each emitted once.
class TempoMappingSources final : public MappingSources {
public:
    TempoMappingSources(MappingSources& inner, TempoCache& cache) : inner_(inner), cache_(cache) {}
    FunctionBuilder& builder() override { return inner_.builder(); }
    std::optional<ExprId> modulation_value(const SourceRef& source) override;
    std::optional<ExprId> base_value(const SourceRef& source) override;
    std::optional<ExprId> depth_factor(const InputPath& target,
                                       const document::ModulationSource& source) override {
        return inner_.depth_factor(target, source);
    }

private:
    MappingSources& inner_;
    TempoCache& cache_;
};

using MappingResult = std::expected<ExprId, document::ClipFault>;

// How the value of an integer target arrives at the integer mapping.
struct IntegerArrival {
    struct Literal {
        std::int32_t value = 0;
    };
    struct IntegerBase {
        ExprId value;
    };
    struct DecimalBase {
        ExprId value;
    };
    std::variant<Literal, IntegerBase, DecimalBase> value;
};

// The mapping family over any source values. The number mapping: `value` (F32), plus each
// source's modulation value times its depth factor ("mod_scaled"), summed ("mod_sum"; a single
// term stands alone); `value` joins the sum only when `include_base` is set. The Bool mapping:
// All of `value` and the sources ("bool_all"). The integer mapping: the number mapping of the
// arriving value, rounded half away from zero ("integer_rounded"), cast to I32
// ("integer_narrowed") and clamped. A source the values do not hold ends the mapping with
// DanglingSource.
MappingResult map_number(MappingSources& values, const InputPath& target, ExprId value,
                         bool include_base,
                         const std::vector<document::ModulationSource>& sources);
MappingResult map_bool(MappingSources& values, ExprId value,
                       const std::vector<document::ModulationSource>& sources);
MappingResult map_integer(MappingSources& values, const InputPath& target, IntegerArrival arrival,
                          const std::vector<document::ModulationSource>& sources,
                          const std::optional<IntegerRange>& range);
// The target's value under `binding` through the mapping family over `values`.
MappingResult bind_input_with(MappingSources& values, const InputPath& target,
                              const InputBinding& binding);

// The six members of the family in clip functions: with the clip's source values, and with the
// tempo cache standing for the Context source.
MappingResult emit_number_mapping(ClipCompileContext& context, const InputPath& target,
                                  ExprId value, bool include_base,
                                  const std::vector<document::ModulationSource>& sources);
MappingResult emit_number_mapping_tempo(ClipCompileContext& context, TempoCache& cache,
                                        const InputPath& target, ExprId value, bool include_base,
                                        const std::vector<document::ModulationSource>& sources);
MappingResult emit_bool_all(ClipCompileContext& context, ExprId value,
                            const std::vector<document::ModulationSource>& sources);
MappingResult emit_bool_all_tempo(ClipCompileContext& context, TempoCache& cache, ExprId value,
                                  const std::vector<document::ModulationSource>& sources);
MappingResult emit_integer_mapping(ClipCompileContext& context, const InputPath& target,
                                   IntegerArrival arrival,
                                   const std::vector<document::ModulationSource>& sources,
                                   const std::optional<IntegerRange>& range);
MappingResult emit_integer_mapping_tempo(ClipCompileContext& context, TempoCache& cache,
                                         const InputPath& target, IntegerArrival arrival,
                                         const std::vector<document::ModulationSource>& sources,
                                         const std::optional<IntegerRange>& range);

// The value of `target` in the clip function: from the clip's source values, or, given a tempo
// cache, with the Context source standing for the cache's tempo.
MappingResult bind_input(ClipCompileContext& context, const InputPath& target,
                         const InputBinding& binding, TempoCache* cache);

// The silence of a channel data type (the clip kinds' `silent_value`).
inline ExprId emit_silence(document::DataType type, FunctionBuilder& builder) {
    return document::silent_value(type, builder);
}

// Whether two targets are the same (the paths' own equality).
inline bool binding_key_eq(const InputPath& a, const InputPath& b) { return a == b; }

}  // namespace kalvo::build
