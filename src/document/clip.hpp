// A clip: its core, inputs, instances of other clips, modulators, mixer and connections.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/document/clip/core/clip_core.hpp"
#include "src/document/clip/mixer/mixer.hpp"
#include "src/document/clip/modulation/modulator.hpp"
#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/paths.hpp"
#include "src/document/value.hpp"
#include "support/hash.hpp"

namespace kalvo::document {

// An instance of another clip inside a clip, with values for that clip's inputs.
struct Instance {
    ClipId clip;  // the clip it plays
    support::HashMap<ClipInputId, DocumentValue> input_values;
    support::HashMap<ContextKey, DocumentValue> context_values;
    bool operator==(const Instance&) const = default;
};

// An input that a clip declares. (`default` is spelled `default_value`: it is a C++ keyword.)
// The alternatives carry no member initialisers so that the variant stays default-constructible;
// value-initialise them (`ClipInput::Bool{}`).
struct ClipInput {
    struct Bool {
        bool default_value;
        bool operator==(const Bool&) const = default;
    };
    struct Integer {
        std::int32_t min;
        std::int32_t max;
        std::int32_t default_value;
        bool operator==(const Integer&) const = default;
    };
    struct Decimal {
        float min;
        float max;
        float default_value;
        bool bipolar;
        bool operator==(const Decimal&) const = default;
    };

    std::optional<std::string> name;
    std::string description;
    std::variant<Bool, Integer, Decimal> kind;
    bool operator==(const ClipInput&) const = default;
};

struct Connections {
    support::HashMap<InputPath, Modulation> modulations;
    // The mixer channel that each source feeds.
    support::HashMap<OutputPath, ChannelId> outputs;
    bool operator==(const Connections&) const = default;
};

struct Clip {
    std::optional<std::string> name;  // absent when stored absent or blank
    std::string description;
    std::uint8_t color = 0;  // palette index 0 to 15
    bool is_public = false;  // stored as "public", a C++ keyword
    AnyClipCore core;
    support::HashMap<CoreInputId, DocumentValue> core_input_values;
    support::HashMap<InstanceId, Instance> instances;
    support::HashMap<ClipInputId, ClipInput> inputs;
    std::vector<ClipInputId> input_order;  // in stored order
    support::HashMap<ModulatorId, ClipModulator> modulators;
    std::vector<ModulatorId> modulator_order;  // in stored order
    Mixer mixer;
    Connections connections;
    bool operator==(const Clip&) const = default;
};

}  // namespace kalvo::document
