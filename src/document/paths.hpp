// Paths that name targets and sources inside a clip, and the stored path forms.
//
// Every path is a variant whose alternatives stand in tag order; the orders compare the tag
// first and then the fields in turn. An `InstanceContext` path compares and equals by its
// instance alone (the context key has one value).
#pragma once

#include <compare>
#include <optional>
#include <variant>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "support/debug.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

// A device parameter: the channel, the step in it, and the parameter's key.
struct DeviceParamPath {
    ChannelId channel;
    StepId step;
    DeviceParamId param;
};

// A step of a clip's mixer: its channel and its id.
struct StepKey {
    ChannelId channel;
    StepId step;
    bool operator==(const StepKey&) const = default;
};

inline void hash_append(support::SipHasher& h, const StepKey& key) {
    hash_append(h, key.channel);
    hash_append(h, key.step);
}

// The stored form of formats 5 to 14; the same fields.
struct DeviceParamPathV5 {
    ChannelId channel;
    StepId step;
    DeviceParamId param;
};

// The alternatives that the model's and the stored input paths share.
namespace input_path {
struct CoreInput {
    CoreInputId id;
};
struct InstanceInput {
    InstanceId instance;
    ClipInputId input;
};
struct InstanceContext {
    InstanceId instance;
    ContextKey context = ContextKey::Tempo;
};
template <typename Path>
struct DeviceParamOf {
    Path path;
};
struct ModulatorParam {
    ModulatorId modulator;
    ModulatorParamId param;
};
}  // namespace input_path

// A target inside a clip.
struct InputPath {
    using CoreInput = input_path::CoreInput;
    using InstanceInput = input_path::InstanceInput;
    using InstanceContext = input_path::InstanceContext;
    using DeviceParam = input_path::DeviceParamOf<DeviceParamPath>;
    using ModulatorParam = input_path::ModulatorParam;
    std::variant<CoreInput, InstanceInput, InstanceContext, DeviceParam, ModulatorParam> value;
};

// The stored target of formats 11 to 14: `InstanceContext` at tag 2, `DeviceParam` at 3.
struct InputPathV11 {
    using CoreInput = input_path::CoreInput;
    using InstanceInput = input_path::InstanceInput;
    using InstanceContext = input_path::InstanceContext;
    using DeviceParam = input_path::DeviceParamOf<DeviceParamPathV5>;
    using ModulatorParam = input_path::ModulatorParam;
    std::variant<CoreInput, InstanceInput, InstanceContext, DeviceParam, ModulatorParam> value;
};

// The stored target of formats 5 to 10: no `InstanceContext`, `DeviceParam` at tag 2.
struct InputPathV5 {
    using CoreInput = input_path::CoreInput;
    using InstanceInput = input_path::InstanceInput;
    using DeviceParam = input_path::DeviceParamOf<DeviceParamPathV5>;
    using ModulatorParam = input_path::ModulatorParam;
    std::variant<CoreInput, InstanceInput, DeviceParam, ModulatorParam> value;
};

std::strong_ordering cmp_input_path(const InputPathV11& a, const InputPathV11& b);
std::strong_ordering cmp_input_path_v5(const InputPathV5& a, const InputPathV5& b);
std::strong_ordering cmp_model_input_path(const InputPath& a, const InputPath& b);

// The orders above, so that ordered maps and sorts take the paths as they are.
inline std::strong_ordering operator<=>(const InputPathV11& a, const InputPathV11& b) {
    return cmp_input_path(a, b);
}
inline std::strong_ordering operator<=>(const InputPathV5& a, const InputPathV5& b) {
    return cmp_input_path_v5(a, b);
}
inline std::strong_ordering operator<=>(const InputPath& a, const InputPath& b) {
    return cmp_model_input_path(a, b);
}
inline bool operator==(const InputPathV11& a, const InputPathV11& b) { return (a <=> b) == 0; }
inline bool operator==(const InputPathV5& a, const InputPathV5& b) { return (a <=> b) == 0; }
inline bool operator==(const InputPath& a, const InputPath& b) { return (a <=> b) == 0; }

void hash_append(support::SipHasher& h, const InputPath& path);

// A source of audio or notes inside a clip. Sources order every core output before every
// instance output, then by their fields in turn (the key order of the stored output maps).
struct OutputPath {
    struct CoreOutput {
        OutputId output;
        bool operator==(const CoreOutput&) const = default;
        std::strong_ordering operator<=>(const CoreOutput&) const = default;
    };
    struct InstanceOutput {
        InstanceId instance;
        OutputId output;
        bool operator==(const InstanceOutput&) const = default;
        std::strong_ordering operator<=>(const InstanceOutput&) const = default;
    };
    std::variant<CoreOutput, InstanceOutput> value;
    bool operator==(const OutputPath&) const = default;
    std::strong_ordering operator<=>(const OutputPath&) const = default;
};

void hash_append(support::SipHasher& h, const OutputPath& path);

// What drives a target.
struct SourceRef {
    struct Input {
        ClipInputId input;
    };
    struct Modulator {
        ModulatorId modulator;
    };
    struct Context {
        ContextKey context = ContextKey::Tempo;
    };
    std::variant<Input, Modulator, Context> value;
};

// Same variant and, for `Input` and `Modulator`, the same id; two `Context` sources are equal.
bool operator==(const SourceRef& a, const SourceRef& b);
void hash_append(support::SipHasher& h, const SourceRef& source);

// How a source drives its target: on/off, or by a number with a depth.
struct ModulationMapping {
    struct Bool {
        bool operator==(const Bool&) const = default;
    };
    struct Number {
        float depth = 0.0f;
        bool operator==(const Number&) const = default;
    };
    std::variant<Bool, Number> value;
    bool operator==(const ModulationMapping&) const = default;
};

struct ModulationSource {
    SourceRef source;
    ModulationMapping mapping;
    bool operator==(const ModulationSource&) const = default;
};

// What drives one target: the source that sets its value, and the sources that modulate it.
struct Modulation {
    std::optional<SourceRef> base;
    std::vector<ModulationSource> sources;  // in stored order
    bool operator==(const Modulation&) const = default;
};

// The build's modulation key: a target, the id of its owner, and a source.
struct PathKey {
    InputPath target;
    support::Uuid owner;
    SourceRef source;
};

// True exactly when owners, targets and sources are equal.
bool eq_path_key(const PathKey& a, const PathKey& b);
inline bool operator==(const PathKey& a, const PathKey& b) { return eq_path_key(a, b); }
void hash_append(support::SipHasher& h, const PathKey& key);

// The place of a stored value inside a clip.
struct ValueTarget {
    struct Core {
        CoreInputId input;
        bool operator==(const Core&) const = default;
    };
    struct Instance {
        InstanceId instance;
        ClipInputId input;
        bool operator==(const Instance&) const = default;
    };
    struct InstanceContext {
        InstanceId instance;
        ContextKey context = ContextKey::Tempo;
        bool operator==(const InstanceContext&) const = default;
    };
    std::variant<Core, Instance, InstanceContext> value;
    bool operator==(const ValueTarget&) const = default;
};

// The input path of a value target: its core input, instance input or instance context.
InputPath input_path_of(const ValueTarget& target);

// Debug texts: CoreInput(CoreInputId("bpm")); InstanceInput { instance: InstanceId(…), input:
// ClipInputId(…) }; InstanceContext { instance: InstanceId(…), context: Tempo };
// DeviceParam(DeviceParamPath { channel: …, step: …, param: … }); ModulatorParam { modulator: …,
// param: … }.
void debug_fmt(support::DebugFormatter& f, const DeviceParamPath& path);
void debug_fmt(support::DebugFormatter& f, const DeviceParamPathV5& path);
void debug_fmt(support::DebugFormatter& f, const InputPath& path);
void debug_fmt(support::DebugFormatter& f, const InputPathV11& path);
void debug_fmt(support::DebugFormatter& f, const InputPathV5& path);
// CoreOutput(OutputId(…)) or InstanceOutput { instance: InstanceId(…), output: OutputId(…) }.
void debug_fmt(support::DebugFormatter& f, const OutputPath& path);
// Input(ClipInputId(…)), Modulator(ModulatorId(…)), Context(Tempo).
void debug_fmt(support::DebugFormatter& f, const SourceRef& source);
// Core(CoreInputId(…)), Instance { instance: …, input: … }, InstanceContext { instance: …,
// context: Tempo }.
void debug_fmt(support::DebugFormatter& f, const ValueTarget& target);

}  // namespace kalvo::document
