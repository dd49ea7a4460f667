// The mixers of formats 1 to 13: channels of steps, each step a send into another channel or a
// device, and the channels that are the clip's outputs. One record per stored version:
//
//   formats   mixer    channel    step    input type           step kind   device
//   1         MixerV1  ChannelV1  StepV1  ChannelInputTypeV1   StepKindV1  DeviceV1  (tree)
//   2 to 4    MixerV2  ChannelV2  StepV2  ChannelInputTypeV1   StepKindV1  DeviceV1
//   5         MixerV5  ChannelV5  StepV5  ChannelInputTypeV5   StepKindV5  DeviceV5
//   6, 7      MixerV6  ChannelV6  StepV6  ChannelInputTypeV5   StepKindV6  DeviceV6
//   8         MixerV8  ChannelV8  StepV8  ChannelInputTypeV8   StepKindV8  DeviceV8
//   9 to 13   MixerV9  ChannelV9  StepV9  ChannelInputTypeV8   StepKindV9  DeviceV9
//
// A mixer is {"channels", "outputs"}, both required. A channel is {"id", "name", "input_type",
// "steps"}: only the name may be absent, and its place must stand (as null) in the positional
// form. A step is {"name", "kind", "bypassed", "label"} in format 1 (no id: an "id" key is
// skipped) and {"id", "name", "kind", "bypassed", "label"} from format 2: "bypassed" defaults to
// false and "label" to none up to format 7, so a positional step may stop after its kind; from
// format 8 "bypassed" is required and the label's place must stand. A step kind is always a
// one-key object, {"send": channel id} or {"device": device}; the only device written as its id
// alone is the version's unit variant ("mono_to_stereo" up to format 5, "to_stereo" from 6).
//
// The readers only read: repeated channel or step ids, sends to channels the mixer lacks and
// names with white space around them are kept as stored.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/storage/device_records_v1_v9.hpp"
#include "src/document/storage/mixer_records.hpp"

namespace kalvo::document {

// What a channel takes in, formats 1 to 4; each value is its variant's index.
enum class ChannelInputTypeV1 : std::uint8_t {
    AudioMono,
    AudioStereo,
    ModulatorBool,
    ModulatorNumber
};

// Formats 5 to 7: notes at index 2, the modulator types after it.
enum class ChannelInputTypeV5 : std::uint8_t {
    AudioMono,
    AudioStereo,
    Notes,
    ModulatorBool,
    ModulatorNumber,
};

namespace stored_mixer {

// The step kind of one version: a send into a channel (tag 0) or a device of the version (1).
template <typename DeviceRecord>
struct StepKindOf {
    using Send = StepKindV14::Send;
    struct Device {
        DeviceRecord device;
        bool operator==(const Device&) const = default;
    };
    std::variant<Send, Device> value;
    bool operator==(const StepKindOf&) const = default;
};

// A step of formats 2 to 13.
template <typename Kind>
struct StepOf {
    StepId id;
    std::optional<std::string> name;
    Kind kind;
    bool bypassed = false;
    std::optional<std::string> label;
    bool operator==(const StepOf&) const = default;
};

template <typename InputType, typename Step>
struct ChannelOf {
    ChannelId id;
    std::optional<std::string> name;
    InputType input_type{};
    std::vector<Step> steps;  // in stored order
    bool operator==(const ChannelOf&) const = default;
};

template <typename Channel>
struct MixerOf {
    std::vector<Channel> channels;   // in stored order
    std::vector<ChannelId> outputs;  // as stored, repeats kept
    bool operator==(const MixerOf&) const = default;
};

}  // namespace stored_mixer

using StepKindV1 = stored_mixer::StepKindOf<DeviceV1>;  // formats 1 to 4
using StepKindV2 = StepKindV1;
using StepKindV5 = stored_mixer::StepKindOf<DeviceV5>;
using StepKindV6 = stored_mixer::StepKindOf<DeviceV6>;
using StepKindV8 = stored_mixer::StepKindOf<DeviceV8>;
using StepKindV9 = stored_mixer::StepKindOf<DeviceV9>;

// Format 1: no id.
struct StepV1 {
    std::optional<std::string> name;
    StepKindV1 kind;
    bool bypassed = false;
    std::optional<std::string> label;
    bool operator==(const StepV1&) const = default;
};
using StepV2 = stored_mixer::StepOf<StepKindV1>;
using StepV5 = stored_mixer::StepOf<StepKindV5>;
using StepV6 = stored_mixer::StepOf<StepKindV6>;
using StepV8 = stored_mixer::StepOf<StepKindV8>;
using StepV9 = stored_mixer::StepOf<StepKindV9>;

using ChannelV1 = stored_mixer::ChannelOf<ChannelInputTypeV1, StepV1>;
using ChannelV2 = stored_mixer::ChannelOf<ChannelInputTypeV1, StepV2>;
using ChannelV5 = stored_mixer::ChannelOf<ChannelInputTypeV5, StepV5>;
using ChannelV6 = stored_mixer::ChannelOf<ChannelInputTypeV5, StepV6>;
using ChannelV8 = stored_mixer::ChannelOf<ChannelInputTypeV8, StepV8>;
using ChannelV9 = stored_mixer::ChannelOf<ChannelInputTypeV8, StepV9>;

using MixerV1 = stored_mixer::MixerOf<ChannelV1>;
using MixerV2 = stored_mixer::MixerOf<ChannelV2>;
using MixerV5 = stored_mixer::MixerOf<ChannelV5>;
using MixerV6 = stored_mixer::MixerOf<ChannelV6>;
using MixerV8 = stored_mixer::MixerOf<ChannelV8>;
using MixerV9 = stored_mixer::MixerOf<ChannelV9>;

// Debug texts: an input type by its stored id (audio_mono; MonoAudio, StereoAudio or Notes from
// format 8); Send(ChannelId(…)) or Device(Gain { db: -6.0 }); the records by their names and
// fields, ChannelV6 { id: …, name: None, input_type: notes, steps: [StepV6 { … }] }.
void debug_fmt(support::DebugFormatter& f, ChannelInputTypeV1 type);
void debug_fmt(support::DebugFormatter& f, ChannelInputTypeV5 type);
void debug_fmt(support::DebugFormatter& f, ChannelInputTypeV8 type);
void debug_fmt(support::DebugFormatter& f, const StepKindV1& kind);
void debug_fmt(support::DebugFormatter& f, const StepKindV5& kind);
void debug_fmt(support::DebugFormatter& f, const StepKindV6& kind);
void debug_fmt(support::DebugFormatter& f, const StepKindV8& kind);
void debug_fmt(support::DebugFormatter& f, const StepKindV9& kind);
void debug_fmt(support::DebugFormatter& f, const StepV1& step);
void debug_fmt(support::DebugFormatter& f, const StepV2& step);
void debug_fmt(support::DebugFormatter& f, const StepV5& step);
void debug_fmt(support::DebugFormatter& f, const StepV6& step);
void debug_fmt(support::DebugFormatter& f, const StepV8& step);
void debug_fmt(support::DebugFormatter& f, const StepV9& step);
void debug_fmt(support::DebugFormatter& f, const ChannelV1& channel);
void debug_fmt(support::DebugFormatter& f, const ChannelV2& channel);
void debug_fmt(support::DebugFormatter& f, const ChannelV5& channel);
void debug_fmt(support::DebugFormatter& f, const ChannelV6& channel);
void debug_fmt(support::DebugFormatter& f, const ChannelV8& channel);
void debug_fmt(support::DebugFormatter& f, const ChannelV9& channel);
void debug_fmt(support::DebugFormatter& f, const MixerV1& mixer);
void debug_fmt(support::DebugFormatter& f, const MixerV2& mixer);
void debug_fmt(support::DebugFormatter& f, const MixerV5& mixer);
void debug_fmt(support::DebugFormatter& f, const MixerV6& mixer);
void debug_fmt(support::DebugFormatter& f, const MixerV8& mixer);
void debug_fmt(support::DebugFormatter& f, const MixerV9& mixer);

// ---- Readers of the clip files, formats 2 to 13 ----

// Each reads from a clip file's stream, positioned before its value.
// One mixer, an object or an array of its two values.
std::expected<MixerV2, support::json::ReadError> read_mixer_v2(support::json::JsonReader& reader);
std::expected<MixerV5, support::json::ReadError> read_mixer_v5(support::json::JsonReader& reader);
std::expected<MixerV6, support::json::ReadError> read_mixer_v6(support::json::JsonReader& reader);
std::expected<MixerV8, support::json::ReadError> read_mixer_v8(support::json::JsonReader& reader);
std::expected<MixerV9, support::json::ReadError> read_mixer_v9(support::json::JsonReader& reader);
// The whole "channels" list of a mixer.
std::expected<std::vector<ChannelV2>, support::json::ReadError> read_channel_v2(
    support::json::JsonReader& reader);
std::expected<std::vector<ChannelV5>, support::json::ReadError> read_channel_v5(
    support::json::JsonReader& reader);
std::expected<std::vector<ChannelV6>, support::json::ReadError> read_channel_v6(
    support::json::JsonReader& reader);
std::expected<std::vector<ChannelV8>, support::json::ReadError> read_channel_v8(
    support::json::JsonReader& reader);
std::expected<std::vector<ChannelV9>, support::json::ReadError> read_channel_v9(
    support::json::JsonReader& reader);
// The whole "steps" list of a channel.
std::expected<std::vector<StepV2>, support::json::ReadError> read_step_v2(
    support::json::JsonReader& reader);
std::expected<std::vector<StepV5>, support::json::ReadError> read_step_v5(
    support::json::JsonReader& reader);
std::expected<std::vector<StepV6>, support::json::ReadError> read_step_v6(
    support::json::JsonReader& reader);
std::expected<std::vector<StepV8>, support::json::ReadError> read_step_v8(
    support::json::JsonReader& reader);
std::expected<std::vector<StepV9>, support::json::ReadError> read_step_v9(
    support::json::JsonReader& reader);
// One step kind. After the content the kind's object must close: a second key is a syntax
// error there. A device object must close likewise.
std::expected<StepKindV1, support::json::ReadError> read_step_kind_v2(
    support::json::JsonReader& reader);
std::expected<StepKindV5, support::json::ReadError> read_step_kind_v5(
    support::json::JsonReader& reader);
std::expected<StepKindV6, support::json::ReadError> read_step_kind_v6(
    support::json::JsonReader& reader);
std::expected<StepKindV8, support::json::ReadError> read_step_kind_v8(
    support::json::JsonReader& reader);
std::expected<StepKindV9, support::json::ReadError> read_step_kind_v9(
    support::json::JsonReader& reader);
// The step kind of formats 2 to 4 under its other name.
inline constexpr auto& read_step_kind_v1 = read_step_kind_v2;
// One input type: its id alone, or {"id": null}. Formats 8 to 13 read theirs with
// `read_channel_input_type_v8`.
std::expected<ChannelInputTypeV1, support::json::ReadError> read_channel_input_type_v1(
    support::json::JsonReader& reader);
std::expected<ChannelInputTypeV5, support::json::ReadError> read_channel_input_type_v5(
    support::json::JsonReader& reader);

// The input type an id names (byte for byte), or the unknown-variant error listing the
// version's ids in index order.
std::expected<ChannelInputTypeV1, support::json::ReadError> channel_input_type_v1_variant_id(
    std::string_view id);
std::expected<ChannelInputTypeV5, support::json::ReadError> channel_input_type_v5_variant_id(
    std::string_view id);

// ---- Readers of format 1's "document.json", from its value tree ----

// Keys come in byte order and each once (the last value given), so a repeated key is no error
// and of two faulty fields the one whose key sorts first is reported.
// A clip's "mixer".
std::expected<MixerV1, support::json::ReadError> mixer_v1_from_value(
    const support::json::JsonValue& value);
// A mixer's whole "channels" list.
std::expected<std::vector<ChannelV1>, support::json::ReadError> channel_v1_from_value(
    const support::json::JsonValue& value);
// A channel's whole "steps" list.
std::expected<std::vector<StepV1>, support::json::ReadError> step_v1_from_value(
    const support::json::JsonValue& value);
// One step kind from its id and its content (none for an id written alone, which is refused),
// as a string or a one-key object delivers them; the id is matched before the content is read.
// A device is itself a string or a one-key object.
std::expected<StepKindV1, support::json::ReadError> step_kind_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);
// One input type: a string, or a one-key object whose value is null.
std::expected<ChannelInputTypeV1, support::json::ReadError> channel_input_type_v1_from_value(
    const support::json::JsonValue& value);

}  // namespace kalvo::document
