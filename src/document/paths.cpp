/*
 * Gives the clip path types their orders, hashes, equality and debug text. The three input path
 * forms all order through compare_paths, which compares variant tags first and only then calls the
 * compare_fields overload for the alternative both sides hold; one DeviceParamOf template serves
 * both the model and the stored device paths. The InputPath hash feeds the tag as a byte and then
 * the same fields the order compares, so paths equal under the order hash alike, and the context
 * key of an InstanceContext is neither compared nor hashed. SourceRef equality and hash ignore the
 * Context key in the same way, and PathKey combines target, owner and source.
 */
#include "src/document/paths.hpp"

#include <type_traits>

namespace kalvo::document {
namespace {

using input_path::CoreInput;
using input_path::DeviceParamOf;
using input_path::InstanceContext;
using input_path::InstanceInput;
using input_path::ModulatorParam;

// The fields of one alternative, in the order the path orders compare them.
std::strong_ordering compare_fields(const CoreInput& a, const CoreInput& b) {
    // Short keys compare byte-wise, so bpm sorts before count and Bpm before bpm.
    return a.id <=> b.id;
}
std::strong_ordering compare_fields(const InstanceInput& a, const InstanceInput& b) {
    // The instance decides first; the input only breaks a tie.
    if (auto c = a.instance <=> b.instance; c != 0) return c;
    return a.input <=> b.input;
}
std::strong_ordering compare_fields(const InstanceContext& a, const InstanceContext& b) {
    return a.instance <=> b.instance;  // the context key has one value
}
template <typename Path>
std::strong_ordering compare_fields(const DeviceParamOf<Path>& a, const DeviceParamOf<Path>& b) {
    // Channel, then step, then parameter: device(ch1, st2, a) sorts before device(ch2, st1, a)
    // because the channel differs before the step is looked at.
    if (auto c = a.path.channel <=> b.path.channel; c != 0) return c;
    if (auto c = a.path.step <=> b.path.step; c != 0) return c;
    return a.path.param <=> b.path.param;
}
std::strong_ordering compare_fields(const ModulatorParam& a, const ModulatorParam& b) {
    if (auto c = a.modulator <=> b.modulator; c != 0) return c;
    return a.param <=> b.param;
}

// The tag first, then the fields of the shared alternative.
template <typename Variant>
std::strong_ordering compare_paths(const Variant& a, const Variant& b) {
    // A differing tag decides alone, so a CoreInput with key zzz still sorts before any
    // InstanceInput.
    if (a.index() != b.index()) return a.index() <=> b.index();
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // Each variant's alternatives are distinct types, so equal indices mean b holds T and
            // this std::get finds it.
            return compare_fields(x, std::get<T>(b));
        },
        a);
}

void debug_alternative(support::DebugFormatter& f, const CoreInput& p) {
    // Tuple form, e.g. CoreInput(CoreInputId("bpm")).
    f.tuple("CoreInput").field(p.id).finish();
}
void debug_alternative(support::DebugFormatter& f, const InstanceInput& p) {
    f.record("InstanceInput").field("instance", p.instance).field("input", p.input).finish();
}
void debug_alternative(support::DebugFormatter& f, const InstanceContext& p) {
    f.record("InstanceContext").field("instance", p.instance).field("context", p.context).finish();
}
template <typename Path>
void debug_alternative(support::DebugFormatter& f, const DeviceParamOf<Path>& p) {
    // The nested path prints through its own debug_fmt, so the inner name is DeviceParamPath or
    // DeviceParamPathV5 by form.
    f.tuple("DeviceParam").field(p.path).finish();
}
void debug_alternative(support::DebugFormatter& f, const ModulatorParam& p) {
    f.record("ModulatorParam").field("modulator", p.modulator).field("param", p.param).finish();
}

template <typename Variant>
void debug_path(support::DebugFormatter& f, const Variant& path) {
    // Picks the overload for whichever alternative the variant holds.
    std::visit([&](const auto& p) { debug_alternative(f, p); }, path);
}

template <typename Path>
void debug_device_param_path(support::DebugFormatter& f, std::string_view name, const Path& p) {
    // Shared by both device path structs, which have the same fields; only the printed name
    // differs.
    f.record(name)
        .field("channel", p.channel)
        .field("step", p.step)
        .field("param", p.param)
        .finish();
}

}  // namespace

std::strong_ordering cmp_input_path(const InputPathV11& a, const InputPathV11& b) {
    // The V11 and model variants have the same tag order, so they agree case by case; V5 uses the
    // same comparison but its DeviceParam sits at tag 2.
    return compare_paths(a.value, b.value);
}
std::strong_ordering cmp_input_path_v5(const InputPathV5& a, const InputPathV5& b) {
    return compare_paths(a.value, b.value);
}
std::strong_ordering cmp_model_input_path(const InputPath& a, const InputPath& b) {
    return compare_paths(a.value, b.value);
}

void hash_append(support::SipHasher& h, const InputPath& path) {
    // The tag goes in as one byte first, so InstanceInput and InstanceContext of the same instance
    // hash apart even though both continue with that instance.
    hash_append(h, static_cast<std::uint8_t>(path.value.index()));
    std::visit(
        [&](const auto& p) {
            using T = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<T, CoreInput>) {
                hash_append(h, p.id);
            } else if constexpr (std::is_same_v<T, InstanceInput>) {
                hash_append(h, p.instance);
                hash_append(h, p.input);
            } else if constexpr (std::is_same_v<T, InstanceContext>) {
                // Only the instance, matching the order that ignores the context key; hashing the
                // key too could split paths that compare equal.
                hash_append(h, p.instance);
            } else if constexpr (std::is_same_v<T, InputPath::DeviceParam>) {
                hash_append(h, p.path.channel);
                hash_append(h, p.path.step);
                hash_append(h, p.path.param);
            } else {
                hash_append(h, p.modulator);
                hash_append(h, p.param);
            }
        },
        path.value);
}

void hash_append(support::SipHasher& h, const OutputPath& path) {
    // Same scheme as the input path: the tag byte, then the alternative's fields.
    hash_append(h, static_cast<std::uint8_t>(path.value.index()));
    if (const auto* core = std::get_if<OutputPath::CoreOutput>(&path.value)) {
        hash_append(h, core->output);
    } else {
        // The variant has two alternatives, so anything but CoreOutput is InstanceOutput.
        const auto& instance = std::get<OutputPath::InstanceOutput>(path.value);
        hash_append(h, instance.instance);
        hash_append(h, instance.output);
    }
}

bool operator==(const SourceRef& a, const SourceRef& b) {
    // The index check comes first so the std::get calls below find the alternative a holds.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* input = std::get_if<SourceRef::Input>(&a.value))
        return input->input == std::get<SourceRef::Input>(b.value).input;
    if (const auto* modulator = std::get_if<SourceRef::Modulator>(&a.value))
        return modulator->modulator == std::get<SourceRef::Modulator>(b.value).modulator;
    // Context keys are not compared, in step with the hash, which feeds only the tag for a Context
    // source.
    return true;  // two Context sources
}

void hash_append(support::SipHasher& h, const SourceRef& source) {
    // A Context source adds nothing after its tag byte.
    hash_append(h, static_cast<std::uint8_t>(source.value.index()));
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        hash_append(h, input->input);
    } else if (const auto* modulator = std::get_if<SourceRef::Modulator>(&source.value)) {
        hash_append(h, modulator->modulator);
    }
}

bool eq_path_key(const PathKey& a, const PathKey& b) {
    // Each part uses its own ==, so a different source variant, owner or one case-different
    // parameter byte makes the keys unequal.
    return a.owner == b.owner && a.target == b.target && a.source == b.source;
}

void hash_append(support::SipHasher& h, const PathKey& key) {
    // Feeds the same three parts that eq_path_key compares; their order here only shapes the hash
    // value, so equal keys still hash alike.
    hash_append(h, key.target);
    hash_append(h, key.owner);
    hash_append(h, key.source);
}

void debug_fmt(support::DebugFormatter& f, const DeviceParamPath& path) {
    debug_device_param_path(f, "DeviceParamPath", path);
}
void debug_fmt(support::DebugFormatter& f, const DeviceParamPathV5& path) {
    debug_device_param_path(f, "DeviceParamPathV5", path);
}
void debug_fmt(support::DebugFormatter& f, const InputPath& path) { debug_path(f, path.value); }
void debug_fmt(support::DebugFormatter& f, const InputPathV11& path) { debug_path(f, path.value); }
void debug_fmt(support::DebugFormatter& f, const InputPathV5& path) { debug_path(f, path.value); }

void debug_fmt(support::DebugFormatter& f, const OutputPath& path) {
    if (const auto* core = std::get_if<OutputPath::CoreOutput>(&path.value)) {
        f.tuple("CoreOutput").field(core->output).finish();
        return;
    }
    const auto& instance = std::get<OutputPath::InstanceOutput>(path.value);
    f.record("InstanceOutput")
        .field("instance", instance.instance)
        .field("output", instance.output)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const SourceRef& source) {
    if (const auto* input = std::get_if<SourceRef::Input>(&source.value)) {
        f.tuple("Input").field(input->input).finish();
    } else if (const auto* modulator = std::get_if<SourceRef::Modulator>(&source.value)) {
        f.tuple("Modulator").field(modulator->modulator).finish();
    } else {
        // Prints the context key even though equality ignores it.
        f.tuple("Context").field(std::get<SourceRef::Context>(source.value).context).finish();
    }
}

void debug_fmt(support::DebugFormatter& f, const ValueTarget& target) {
    if (const auto* core = std::get_if<ValueTarget::Core>(&target.value)) {
        f.tuple("Core").field(core->input).finish();
    } else if (const auto* instance = std::get_if<ValueTarget::Instance>(&target.value)) {
        f.record("Instance")
            .field("instance", instance->instance)
            .field("input", instance->input)
            .finish();
    } else {
        const auto& context = std::get<ValueTarget::InstanceContext>(target.value);
        f.record("InstanceContext")
            .field("instance", context.instance)
            .field("context", context.context)
            .finish();
    }
}

// Core and Instance map to the matching input alternatives; the InstanceContext path is built from
// the instance alone, so its context key takes the default Tempo.
InputPath input_path_of(const ValueTarget& target) {
    if (const auto* t = std::get_if<ValueTarget::Core>(&target.value))
        return {InputPath::CoreInput{t->input}};
    if (const auto* t = std::get_if<ValueTarget::Instance>(&target.value))
        return {InputPath::InstanceInput{t->instance, t->input}};
    return {InputPath::InstanceContext{std::get<ValueTarget::InstanceContext>(target.value).instance}};
}

}  // namespace kalvo::document
