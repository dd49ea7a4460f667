/*
 * Produces one parameter expression per call for a device, in the order document::device_param_ids
 * gives for its kind, stopping at the end or once the walk records a fault. A parameter with a
 * base source converts that source's compiled value into engine units. Otherwise its value is
 * baked as a literal or read from a live slot registered once per target. Modulation sources are
 * then summed on by map_number through DeviceMappingSources, whose depths come from device_depth,
 * and the sum is clamped to the declared range.
 */
#include "src/build/device_param.hpp"

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "src/build/input_binding.hpp"
#include "src/document/clip/graph_emit.hpp"
#include "src/document/clip/mixer/device/device_compile.hpp"
#include "src/document/clip/mixer/device/device_params.hpp"
#include "src/document/target_declaration.hpp"
#include "support/fatal.hpp"

namespace kalvo::build {
namespace {

namespace emit = document::emit;
using document::DeviceParamId;
using document::ModulationSource;
using tindra::PrimitiveType;
using tindra::Timing;

// The clip's source values, with depths scaled into the parameter's engine units.
class DeviceMappingSources final : public MappingSources {
public:
    // Holds references to the walk and to `key`, so it must not outlive either.
    DeviceMappingSources(DeviceParamWalk& walk, const DeviceParamId& key)
        : walk_(walk), key_(key) {}
    FunctionBuilder& builder() override { return walk_.context.builder; }
    std::optional<ExprId> modulation_value(const SourceRef& source) override {
        // Nullopt when the context compiled no value for the source.
        const auto found = walk_.context.modulation_values.find(source);
        if (found == walk_.context.modulation_values.end()) return std::nullopt;
        return found->second;
    }
    std::optional<ExprId> base_value(const SourceRef& source) override {
        const auto found = walk_.context.base_values.find(source);
        if (found == walk_.context.base_values.end()) return std::nullopt;
        return found->second;
    }
    std::optional<ExprId> depth_factor(const InputPath& target,
                                       const ModulationSource& source) override {
        return device_depth(walk_, target, source, key_);
    }

private:
    DeviceParamWalk& walk_;
    const DeviceParamId& key_;
};

// `result` clamped to the engine image of the parameter's declared range; unchanged for a key
// without a declaration.
ExprId clamp_to_spec(FunctionBuilder& builder, const document::Device& device,
                     const DeviceParamId& key, ExprId result) {
    const std::optional<document::ParamSpec> spec = document::device_param_spec(device, key);
    if (!spec) return result;
    // A choice parameter clamps to index 0 through count − 1, and to 0 when there are no choices.
    if (const auto* choice = std::get_if<document::Quantity::Choice>(&spec->quantity.value)) {
        const std::size_t count = choice->choices.size();
        const float hi = count == 0 ? 0.0f : static_cast<float>(count - 1);
        return emit_clamp(builder, result, 0.0f, hi);
    }
    const auto& range = std::get<document::Quantity::Range>(spec->quantity.value);
    // Maps a declared bound into engine units: log2 first for a logarithmic range, then offset +
    // scale × value. For example, min 1, max 8, logarithmic, offset 0 and scale 1 clamp to [0, 3].
    const auto image = [&](float bound) {
        const float g = range.logarithmic ? std::log2(bound) : bound;
        return range.offset + range.scale * g;
    };
    return emit_clamp(builder, result, image(range.min), image(range.max));
}

}  // namespace

std::optional<ParamValue> next_device_param_value(DeviceParamWalk& walk) {
    const std::span<const DeviceParamId> keys = document::device_param_ids(walk.device.kind());
    // After a fault is recorded every later call returns nullopt, so callers see the walk end and
    // can read walk.fault.
    if (walk.fault || walk.next >= keys.size()) return std::nullopt;
    // The index advances before any work, so a parameter that faults is not revisited.
    const DeviceParamId& key = keys[walk.next++];
    ClipCompileContext& context = walk.context;
    FunctionBuilder& builder = context.builder;

    const std::optional<float> value = document::resolve_device_param_value(walk.device, key);
    if (!value)
        support::fatal("device param `{}` has no F32 operand value (got {})", key.view(), "None");
    const InputPath target{
        InputPath::DeviceParam{document::DeviceParamPath{walk.channel, walk.step, key}}};
    const document::Modulation* modulation = nullptr;
    if (const auto found = context.clip->connections.modulations.find(target);
        found != context.clip->connections.modulations.end())
        modulation = &found->second;
    static const std::vector<ModulationSource> no_sources;
    // A parameter without a modulation entry sums no sources; the static empty list lets `sources`
    // stay a reference.
    const std::vector<ModulationSource>& sources = modulation ? modulation->sources : no_sources;
    DeviceMappingSources values(walk, key);

    if (modulation && modulation->base) {
        const SourceRef& base_source = *modulation->base;
        const std::optional<ExprId> base = values.base_value(base_source);
        // A base the context never compiled fails the whole walk with a dangling source.
        if (!base) {
            walk.fault = ClipFault{ClipFault::DanglingSource{base_source}};
            return std::nullopt;
        }
        const std::optional<ValueKind> kind =
            document::source_value_kind(*context.clip, base_source);
        if (!kind)
            support::fatal("a base the source expressions resolved is a source the clip holds");
        ExprId widened = *base;
        // An integer source is cast to F32 and bound to a variable before conversion into the
        // parameter's units.
        if (*kind == ValueKind::Integer)
            widened = builder.bind_variable(
                emit::f32_stream(), emit::cast(builder, emit::atom(PrimitiveType::F32), widened),
                "integer_widened");
        const std::optional<ExprId> term0 =
            document::compile_device_param(walk.device, key, widened, builder);
        if (!term0)
            support::fatal("device param `{}` has no F32 operand to bridge a base into",
                           key.view());
        // On this path the converted base is always part of the sum.
        MappingResult sum = map_number(values, target, *term0, true, sources);
        if (!sum) {
            walk.fault = sum.error();
            return std::nullopt;
        }
        return ParamValue{key, clamp_to_spec(builder, walk.device, key, *sum)};
    }

    ExprId term0;
    // Baking puts the resolved value in as a literal; otherwise the value is read from the clip's
    // registry slot.
    if (context.bake_parameters) {
        term0 = emit::f32_literal(builder, *value);
    } else {
        const document::DeviceParamPath path{walk.channel, walk.step, key};
        const std::uint64_t slot = context.registry->device_param_slot(context.clip_key, path);
        // A step id repeated within the clip shares its slot: the first use's default holds.
        if (context.device_param_slots.try_emplace(target, slot).second)
            context.live_params.push_back({slot, tindra::ScalarValue::of(*value)});
        // Every use binds the slot, even when its default was registered by an earlier use.
        term0 = bind_live_param(builder, slot);
    }
    // With no sources the term is returned unclamped.
    if (sources.empty()) return ParamValue{key, term0};
    // Only a baked value of exactly 0 is left out of the sum; a live slot always takes part.
    const bool include_base = !(context.bake_parameters && *value == 0.0f);
    MappingResult sum = map_number(values, target, term0, include_base, sources);
    if (!sum) {
        walk.fault = sum.error();
        return std::nullopt;
    }
    return ParamValue{key, clamp_to_spec(builder, walk.device, key, *sum)};
}

// Gives the factor a source's depth contributes to parameter `key`, scaled into engine units. A
// baked factor of exactly 1.0 returns nullopt, so map_number gets no factor.
std::optional<ExprId> device_depth(DeviceParamWalk& walk, const InputPath& target,
                                   const ModulationSource& source, const DeviceParamId& key) {
    const auto* number = std::get_if<document::ModulationMapping::Number>(&source.mapping.value);
    if (number == nullptr)
        support::fatal(
            "internal error: entered unreachable code: a bool mapping on a numeric target reached "
            "the build");
    ClipCompileContext& context = walk.context;
    const std::optional<float> scaled =
        document::scale_param_depth(walk.device, key, number->depth);
    if (!scaled)
        support::fatal("device param `{}` has no F32 operand to sum a depth onto", key.view());
    if (context.bake_parameters) {
        if (*scaled == 1.0f) return std::nullopt;
        return emit::f32_literal(context.builder, *scaled);
    }
    const std::uint64_t slot =
        context.registry->depth_slot(context.clip_key, target, source.source);
    if (context.depth_slots
            .try_emplace(document::PathKey{target, context.clip_key.uuid, source.source}, slot)
            .second)
        context.live_params.push_back({slot, tindra::ScalarValue::of(*scaled)});
    return bind_live_param(context.builder, slot);
}

}  // namespace kalvo::build
