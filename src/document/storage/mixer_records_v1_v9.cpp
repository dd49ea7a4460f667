/*
 * Reads the stored mixer records of the earlier clip formats and formats them for debug output.
 * The record readers are built from shared templates, instantiated once per format: a mixer holds
 * a channels field, each channel holds an input-type field and a steps field, and each step holds
 * a kind that is either a send or a step device. The format-1 records are read from an already
 * parsed JSON tree through the *_from_value functions, the later ones straight from the stream
 * through the read_* functions. The per-format field types call these functions back, so one mixer
 * read descends through the channel, step, kind and device readers in turn.
 */
#include "src/document/storage/mixer_records_v1_v9.hpp"

#include <array>
#include <tuple>

#include "src/document/storage/stream_field.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// ---- input types ----

struct ChannelInputTypeV1Variants : json::Enum<ChannelInputTypeV1Variants, ChannelInputTypeV1> {
    static constexpr std::string_view name = "ChannelInputTypeV1";
    // These are the stored ids in index order. unit() casts the index straight to
    // ChannelInputTypeV1, and debug_fmt prints variants[value].id, so this order must match the
    // enum's.
    static constexpr std::array variants{json::unit("audio_mono"), json::unit("audio_stereo"),
                                         json::unit("modulator_bool"),
                                         json::unit("modulator_number")};
    static ChannelInputTypeV1 unit(std::size_t index) {
        return static_cast<ChannelInputTypeV1>(index);
    }
};

// The format-5 input types are the V1 list with notes inserted at index 2. The two modulator kinds
// therefore sit one index higher than in ChannelInputTypeV1, for example modulator_bool at 3
// rather than 2, so the two enums' values can't be used for each other.
struct ChannelInputTypeV5Variants : json::Enum<ChannelInputTypeV5Variants, ChannelInputTypeV5> {
    static constexpr std::string_view name = "ChannelInputTypeV5";
    static constexpr std::array variants{json::unit("audio_mono"), json::unit("audio_stereo"),
                                         json::unit("notes"), json::unit("modulator_bool"),
                                         json::unit("modulator_number")};
    static ChannelInputTypeV5 unit(std::size_t index) {
        return static_cast<ChannelInputTypeV5>(index);
    }
};

// ---- the device of a step ----

// A device as a step stores it: the version's unit variant as its id alone (any other id
// written alone is matched, then refused), or a one-key object around the version's device
// reader, which must close after the content.
template <typename Device, std::size_t UnitTag,
          std::expected<Device, json::ReadError> (*Read)(json::JsonReader&),
          std::expected<std::size_t, json::ReadError> (*Match)(std::string_view)>
struct StepDevice {
    using Value = Device;

    // Branches on the kind of the next value without consuming it. A string is a unit variant, an
    // object wraps a variant that has content, and anything else fails with ExpectedVariant.
    static std::expected<Device, json::ReadError> read(json::StreamInput in) {
        json::JsonReader& reader = in.reader();
        auto kind = reader.peek_kind();
        if (!kind) return std::unexpected(std::move(kind.error()));
        if (*kind == json::JsonKind::String) {
            auto id = reader.read_string();
            if (!id) return std::unexpected(std::move(id.error()));
            // Match turns the id into its variant index. An unknown id instead yields its error,
            // which is passed through reader.fail.
            auto tag = Match(*id);
            if (!tag) return std::unexpected(reader.fail(std::move(tag.error())));
            // A known id whose variant carries settings can't stand alone. For example, "gain"
            // written bare fails as a unit variant where a struct variant was expected.
            if (*tag != UnitTag) {
                return std::unexpected(reader.fail(
                    json::ReadError::invalid_type(json::found_unit_variant(), "struct variant")));
            }
            // Builds the device's variant holding the alternative at index UnitTag,
            // default-constructed.
            return Device{decltype(Device::value)(std::in_place_index<UnitTag>)};
        }
        if (*kind != json::JsonKind::Object)
            return reader.fail_syntax(json::SyntaxCode::ExpectedVariant);
        // The object is opened here and Read reads its one key and content. Read must therefore
        // stop right after the content, leaving the closing brace to this function.
        if (auto begun = reader.begin_object(); !begun)
            return std::unexpected(std::move(begun.error()));
        auto device = Read(reader);
        // A failed content read is returned as it is, so its error is not wrapped a second time.
        if (!device) return device;
        // A second key after the content, as in {"pan": [0], "gain": [0]}, fails at this close
        // with ExpectedVariantEnd.
        if (auto end = reader.end_object(json::SyntaxCode::ExpectedVariantEnd); !end)
            return std::unexpected(std::move(end.error()));
        return device;
    }
    // Declared for the field-reader shape only: only format 1 reads a device from the tree.
    static std::expected<Device, json::ReadError> read(json::TreeInput in);
};

using StepDeviceV1 =
    StepDevice<DeviceV1, device_v1_unit_tag, &read_device_v1, &device_v1_variant_id>;
using StepDeviceV5 =
    StepDevice<DeviceV5, device_v1_unit_tag, &read_device_v5, &device_v5_variant_id>;
using StepDeviceV6 =
    StepDevice<DeviceV6, device_v6_unit_tag, &read_device_v6, &device_v6_variant_id>;
using StepDeviceV8 =
    StepDevice<DeviceV8, device_v6_unit_tag, &read_device_v8, &device_v6_variant_id>;
using StepDeviceV9 =
    StepDevice<DeviceV9, device_v9_unit_tag, &read_device_v9, &device_v9_variant_id>;

// Formats 1 to 4 on both paths; in the tree the device is split as a choice first.
struct StepDeviceV1Field {
    using Value = DeviceV1;
    // Overloads on the input type, so one field type serves two readers: the tree-read format-1
    // steps, and the stream-read StepKindV1 of the formats that follow.
    static std::expected<DeviceV1, json::ReadError> read(json::StreamInput in) {
        return StepDeviceV1::read(in);
    }
    static std::expected<DeviceV1, json::ReadError> read(json::TreeInput in) {
        return TreeChoiceField<DeviceV1, &device_v1_from_value>::read(in);
    }
};

// ---- step kinds ----

template <typename Spec, typename Kind, typename DeviceField>
struct StepKindChoice
    : json::Enum<Spec, Kind>,
      json::VariantReaders<Kind, json::Wrap<typename Kind::Send, json::IdOf<ChannelId>>,
                           json::Wrap<typename Kind::Device, DeviceField>> {
    // Both choices are wrappers, with send first. A send wraps a channel id and a device wraps
    // DeviceField's value, so a bare "send" or "device" is refused. Each derived Spec supplies
    // only its name.
    static constexpr std::array variants{json::wrapper("send"), json::wrapper("device")};
};

// StepKindV1's device field reads from either the tree or the stream. The later kinds read their
// device from the stream only, through StepDevice.
struct StepKindV1Variants : StepKindChoice<StepKindV1Variants, StepKindV1, StepDeviceV1Field> {
    static constexpr std::string_view name = "StepKindV1";
};
struct StepKindV5Variants : StepKindChoice<StepKindV5Variants, StepKindV5, StepDeviceV5> {
    static constexpr std::string_view name = "StepKindV5";
};
struct StepKindV6Variants : StepKindChoice<StepKindV6Variants, StepKindV6, StepDeviceV6> {
    static constexpr std::string_view name = "StepKindV6";
};
struct StepKindV8Variants : StepKindChoice<StepKindV8Variants, StepKindV8, StepDeviceV8> {
    static constexpr std::string_view name = "StepKindV8";
};
struct StepKindV9Variants : StepKindChoice<StepKindV9Variants, StepKindV9, StepDeviceV9> {
    static constexpr std::string_view name = "StepKindV9";
};

// ---- steps ----

// The absent "label" is none in both forms, so a positional step may stop before it.
using DefaultedLabel = json::Optional<json::Text>;

// Format-1 steps have no id field. Their kind is read from the tree as an already split choice,
// and an absent bypassed or label takes its default.
struct StepV1Fields : json::Record<StepV1Fields, StepV1> {
    static constexpr std::string_view name = "StepV1";
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &StepV1::name),
        json::required<TreeChoiceField<StepKindV1, &step_kind_v1_from_value>>("kind",
                                                                              &StepV1::kind),
        json::defaulted<json::Bool>("bypassed", &StepV1::bypassed),
        json::defaulted<DefaultedLabel>("label", &StepV1::label),
    };
};

// Formats 2 to 7: "bypassed" false and "label" none when absent.
template <typename Spec, typename Step, typename KindField>
struct LenientStepFields : json::Record<Spec, Step> {
    // The tuple order is also the positional order, so a step stored as an array lists id, name,
    // kind, bypassed and label.
    static constexpr auto fields = std::tuple{
        json::required<json::IdOf<StepId>>("id", &Step::id),
        json::optional<json::Text>("name", &Step::name),
        json::required<KindField>("kind", &Step::kind),
        json::defaulted<json::Bool>("bypassed", &Step::bypassed),
        json::defaulted<DefaultedLabel>("label", &Step::label),
    };
};

// Formats 8 to 13: "bypassed" required, the label's place standing.
template <typename Spec, typename Step, typename KindField>
struct StrictStepFields : json::Record<Spec, Step> {
    static constexpr auto fields = std::tuple{
        json::required<json::IdOf<StepId>>("id", &Step::id),
        json::optional<json::Text>("name", &Step::name),
        json::required<KindField>("kind", &Step::kind),
        json::required<json::Bool>("bypassed", &Step::bypassed),
        json::optional<json::Text>("label", &Step::label),
    };
};

// StepV2 reuses StepKindV1, read from the stream through read_step_kind_v2. Each later step type
// pairs with its own kind reader, defined in this file.
struct StepV2Fields
    : LenientStepFields<StepV2Fields, StepV2, StreamField<StepKindV1, &read_step_kind_v2>> {
    static constexpr std::string_view name = "StepV2";
};
struct StepV5Fields
    : LenientStepFields<StepV5Fields, StepV5, StreamField<StepKindV5, &read_step_kind_v5>> {
    static constexpr std::string_view name = "StepV5";
};
struct StepV6Fields
    : LenientStepFields<StepV6Fields, StepV6, StreamField<StepKindV6, &read_step_kind_v6>> {
    static constexpr std::string_view name = "StepV6";
};
// The kinds from format 8 on differ from format 6's only in their device content reader.
// StepDeviceV8 keeps format 6's unit tag and id matcher.
struct StepV8Fields
    : StrictStepFields<StepV8Fields, StepV8, StreamField<StepKindV8, &read_step_kind_v8>> {
    static constexpr std::string_view name = "StepV8";
};
struct StepV9Fields
    : StrictStepFields<StepV9Fields, StepV9, StreamField<StepKindV9, &read_step_kind_v9>> {
    static constexpr std::string_view name = "StepV9";
};

// ---- channels and mixers ----

template <typename Spec, typename Channel, typename InputTypeField, typename StepsField>
struct ChannelFields : json::Record<Spec, Channel> {
    // In positional form the slots are id, name, input type and steps. The input-type and steps
    // fields are picked per format, so each channel type reads its parts along that format's path.
    static constexpr auto fields = std::tuple{
        json::required<json::IdOf<ChannelId>>("id", &Channel::id),
        json::optional<json::Text>("name", &Channel::name),
        json::required<InputTypeField>("input_type", &Channel::input_type),
        json::required<StepsField>("steps", &Channel::steps),
    };
};

using InputTypeV1Field =
    CallField<ChannelInputTypeV1, &read_channel_input_type_v1, &channel_input_type_v1_from_value>;
using InputTypeV5Field = StreamField<ChannelInputTypeV5, &read_channel_input_type_v5>;
using InputTypeV8Field = StreamField<ChannelInputTypeV8, &read_channel_input_type_v8>;

// A steps field that hands the stream to a whole-list reader such as read_step_v2.
template <typename Step,
          std::expected<std::vector<Step>, json::ReadError> (*Read)(json::JsonReader&)>
using StreamSteps = StreamField<std::vector<Step>, Read>;

// Format-1 channels take their steps from the tree through step_v1_from_value. Their input type
// field carries both a stream reader and a tree reader, and format 2 shares it.
struct ChannelV1Fields : ChannelFields<ChannelV1Fields, ChannelV1, InputTypeV1Field,
                                       TreeField<std::vector<StepV1>, &step_v1_from_value>> {
    static constexpr std::string_view name = "ChannelV1";
};
struct ChannelV2Fields : ChannelFields<ChannelV2Fields, ChannelV2, InputTypeV1Field,
                                       StreamSteps<StepV2, &read_step_v2>> {
    static constexpr std::string_view name = "ChannelV2";
};
struct ChannelV5Fields : ChannelFields<ChannelV5Fields, ChannelV5, InputTypeV5Field,
                                       StreamSteps<StepV5, &read_step_v5>> {
    static constexpr std::string_view name = "ChannelV5";
};
// Format 6 changes only the steps and keeps the format-5 input types. Format 9 likewise keeps
// format 8's input types.
struct ChannelV6Fields : ChannelFields<ChannelV6Fields, ChannelV6, InputTypeV5Field,
                                       StreamSteps<StepV6, &read_step_v6>> {
    static constexpr std::string_view name = "ChannelV6";
};
struct ChannelV8Fields : ChannelFields<ChannelV8Fields, ChannelV8, InputTypeV8Field,
                                       StreamSteps<StepV8, &read_step_v8>> {
    static constexpr std::string_view name = "ChannelV8";
};
struct ChannelV9Fields : ChannelFields<ChannelV9Fields, ChannelV9, InputTypeV8Field,
                                       StreamSteps<StepV9, &read_step_v9>> {
    static constexpr std::string_view name = "ChannelV9";
};

// In every mixer type here, outputs are a plain list of channel ids, with repeats read as they
// are. Only the channels field varies between formats.
template <typename Spec, typename Mixer, typename ChannelsField>
struct MixerFields : json::Record<Spec, Mixer> {
    static constexpr auto fields = std::tuple{
        json::required<ChannelsField>("channels", &Mixer::channels),
        json::required<json::List<json::IdOf<ChannelId>>>("outputs", &Mixer::outputs),
    };
};

template <typename Channel,
          std::expected<std::vector<Channel>, json::ReadError> (*Read)(json::JsonReader&)>
using StreamChannels = StreamField<std::vector<Channel>, Read>;

// The format-1 channel list comes from the parsed tree through channel_v1_from_value.
struct MixerV1Fields : MixerFields<MixerV1Fields, MixerV1,
                                   TreeField<std::vector<ChannelV1>, &channel_v1_from_value>> {
    static constexpr std::string_view name = "MixerV1";
};
struct MixerV2Fields
    : MixerFields<MixerV2Fields, MixerV2, StreamChannels<ChannelV2, &read_channel_v2>> {
    static constexpr std::string_view name = "MixerV2";
};
struct MixerV5Fields
    : MixerFields<MixerV5Fields, MixerV5, StreamChannels<ChannelV5, &read_channel_v5>> {
    static constexpr std::string_view name = "MixerV5";
};
struct MixerV6Fields
    : MixerFields<MixerV6Fields, MixerV6, StreamChannels<ChannelV6, &read_channel_v6>> {
    static constexpr std::string_view name = "MixerV6";
};
struct MixerV8Fields
    : MixerFields<MixerV8Fields, MixerV8, StreamChannels<ChannelV8, &read_channel_v8>> {
    static constexpr std::string_view name = "MixerV8";
};
struct MixerV9Fields
    : MixerFields<MixerV9Fields, MixerV9, StreamChannels<ChannelV9, &read_channel_v9>> {
    static constexpr std::string_view name = "MixerV9";
};

// ---- debug texts ----

template <typename Kind>
void debug_kind(support::DebugFormatter& f, const Kind& kind) {
    // The variant holds only Send or Device, so anything that is not a send is taken as a device
    // with std::get.
    if (const auto* send = std::get_if<typename Kind::Send>(&kind.value)) {
        f.tuple("Send").field(send->channel).finish();
        return;
    }
    f.tuple("Device").field(std::get<typename Kind::Device>(kind.value).device).finish();
}

template <typename Step>
void debug_step(support::DebugFormatter& f, std::string_view name, const Step& step) {
    auto record = f.record(name);
    // A step type without an id member prints no id field. StepV1Fields reads no id, and if
    // constexpr keeps the access from being compiled for such types.
    if constexpr (requires { step.id; }) record.field("id", step.id);
    record.field("name", step.name)
        .field("kind", step.kind)
        .field("bypassed", step.bypassed)
        .field("label", step.label)
        .finish();
}

template <typename Channel>
void debug_channel(support::DebugFormatter& f, std::string_view name, const Channel& channel) {
    f.record(name)
        .field("id", channel.id)
        .field("name", channel.name)
        .field("input_type", channel.input_type)
        .field("steps", channel.steps)
        .finish();
}

template <typename Mixer>
void debug_mixer(support::DebugFormatter& f, std::string_view name, const Mixer& mixer) {
    f.record(name).field("channels", mixer.channels).field("outputs", mixer.outputs).finish();
}

}  // namespace

// Prints the input type's stored id, since the enum value indexes the variants array.
void debug_fmt(support::DebugFormatter& f, ChannelInputTypeV1 type) {
    f.write(ChannelInputTypeV1Variants::variants[static_cast<std::size_t>(type)].id);
}
void debug_fmt(support::DebugFormatter& f, ChannelInputTypeV5 type) {
    f.write(ChannelInputTypeV5Variants::variants[static_cast<std::size_t>(type)].id);
}
void debug_fmt(support::DebugFormatter& f, ChannelInputTypeV8 type) {
    // ChannelInputTypeV8Variants has two entries for three values, so it can't be indexed by the
    // enum. These names follow the enum values 0, 1 and 2 instead.
    static constexpr std::array<std::string_view, 3> names{"MonoAudio", "StereoAudio", "Notes"};
    f.write(names[static_cast<std::size_t>(type)]);
}

// Each kind, step, channel and mixer type forwards to the shared template, passing its own record
// name.
void debug_fmt(support::DebugFormatter& f, const StepKindV1& kind) { debug_kind(f, kind); }
void debug_fmt(support::DebugFormatter& f, const StepKindV5& kind) { debug_kind(f, kind); }
void debug_fmt(support::DebugFormatter& f, const StepKindV6& kind) { debug_kind(f, kind); }
void debug_fmt(support::DebugFormatter& f, const StepKindV8& kind) { debug_kind(f, kind); }
void debug_fmt(support::DebugFormatter& f, const StepKindV9& kind) { debug_kind(f, kind); }

void debug_fmt(support::DebugFormatter& f, const StepV1& step) { debug_step(f, "StepV1", step); }
void debug_fmt(support::DebugFormatter& f, const StepV2& step) { debug_step(f, "StepV2", step); }
void debug_fmt(support::DebugFormatter& f, const StepV5& step) { debug_step(f, "StepV5", step); }
void debug_fmt(support::DebugFormatter& f, const StepV6& step) { debug_step(f, "StepV6", step); }
void debug_fmt(support::DebugFormatter& f, const StepV8& step) { debug_step(f, "StepV8", step); }
void debug_fmt(support::DebugFormatter& f, const StepV9& step) { debug_step(f, "StepV9", step); }

void debug_fmt(support::DebugFormatter& f, const ChannelV1& c) { debug_channel(f, "ChannelV1", c); }
void debug_fmt(support::DebugFormatter& f, const ChannelV2& c) { debug_channel(f, "ChannelV2", c); }
void debug_fmt(support::DebugFormatter& f, const ChannelV5& c) { debug_channel(f, "ChannelV5", c); }
void debug_fmt(support::DebugFormatter& f, const ChannelV6& c) { debug_channel(f, "ChannelV6", c); }
void debug_fmt(support::DebugFormatter& f, const ChannelV8& c) { debug_channel(f, "ChannelV8", c); }
void debug_fmt(support::DebugFormatter& f, const ChannelV9& c) { debug_channel(f, "ChannelV9", c); }

void debug_fmt(support::DebugFormatter& f, const MixerV1& m) { debug_mixer(f, "MixerV1", m); }
void debug_fmt(support::DebugFormatter& f, const MixerV2& m) { debug_mixer(f, "MixerV2", m); }
void debug_fmt(support::DebugFormatter& f, const MixerV5& m) { debug_mixer(f, "MixerV5", m); }
void debug_fmt(support::DebugFormatter& f, const MixerV6& m) { debug_mixer(f, "MixerV6", m); }
void debug_fmt(support::DebugFormatter& f, const MixerV8& m) { debug_mixer(f, "MixerV8", m); }
void debug_fmt(support::DebugFormatter& f, const MixerV9& m) { debug_mixer(f, "MixerV9", m); }

// ---- stream readers ----

std::expected<MixerV2, json::ReadError> read_mixer_v2(json::JsonReader& reader) {
    // Each stream reader reads from the reader's current position. read_mixer_vN reads one mixer,
    // in object or array form, and the list readers below are the functions that the field types
    // above call back.
    return MixerV2Fields::read(json::StreamInput(reader));
}
std::expected<MixerV5, json::ReadError> read_mixer_v5(json::JsonReader& reader) {
    return MixerV5Fields::read(json::StreamInput(reader));
}
std::expected<MixerV6, json::ReadError> read_mixer_v6(json::JsonReader& reader) {
    return MixerV6Fields::read(json::StreamInput(reader));
}
std::expected<MixerV8, json::ReadError> read_mixer_v8(json::JsonReader& reader) {
    return MixerV8Fields::read(json::StreamInput(reader));
}
std::expected<MixerV9, json::ReadError> read_mixer_v9(json::JsonReader& reader) {
    return MixerV9Fields::read(json::StreamInput(reader));
}

std::expected<std::vector<ChannelV2>, json::ReadError> read_channel_v2(json::JsonReader& reader) {
    return json::List<ChannelV2Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<ChannelV5>, json::ReadError> read_channel_v5(json::JsonReader& reader) {
    return json::List<ChannelV5Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<ChannelV6>, json::ReadError> read_channel_v6(json::JsonReader& reader) {
    return json::List<ChannelV6Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<ChannelV8>, json::ReadError> read_channel_v8(json::JsonReader& reader) {
    return json::List<ChannelV8Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<ChannelV9>, json::ReadError> read_channel_v9(json::JsonReader& reader) {
    return json::List<ChannelV9Fields>::read(json::StreamInput(reader));
}

std::expected<std::vector<StepV2>, json::ReadError> read_step_v2(json::JsonReader& reader) {
    return json::List<StepV2Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<StepV5>, json::ReadError> read_step_v5(json::JsonReader& reader) {
    return json::List<StepV5Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<StepV6>, json::ReadError> read_step_v6(json::JsonReader& reader) {
    return json::List<StepV6Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<StepV8>, json::ReadError> read_step_v8(json::JsonReader& reader) {
    return json::List<StepV8Fields>::read(json::StreamInput(reader));
}
std::expected<std::vector<StepV9>, json::ReadError> read_step_v9(json::JsonReader& reader) {
    return json::List<StepV9Fields>::read(json::StreamInput(reader));
}

// Returns StepKindV1, the kind that the format-1 and format-2 steps share.
std::expected<StepKindV1, json::ReadError> read_step_kind_v2(json::JsonReader& reader) {
    return StepKindV1Variants::read(json::StreamInput(reader));
}
std::expected<StepKindV5, json::ReadError> read_step_kind_v5(json::JsonReader& reader) {
    return StepKindV5Variants::read(json::StreamInput(reader));
}
std::expected<StepKindV6, json::ReadError> read_step_kind_v6(json::JsonReader& reader) {
    return StepKindV6Variants::read(json::StreamInput(reader));
}
std::expected<StepKindV8, json::ReadError> read_step_kind_v8(json::JsonReader& reader) {
    return StepKindV8Variants::read(json::StreamInput(reader));
}
std::expected<StepKindV9, json::ReadError> read_step_kind_v9(json::JsonReader& reader) {
    return StepKindV9Variants::read(json::StreamInput(reader));
}

std::expected<ChannelInputTypeV1, json::ReadError> read_channel_input_type_v1(
    json::JsonReader& reader) {
    return ChannelInputTypeV1Variants::read(json::StreamInput(reader));
}
std::expected<ChannelInputTypeV5, json::ReadError> read_channel_input_type_v5(
    json::JsonReader& reader) {
    return ChannelInputTypeV5Variants::read(json::StreamInput(reader));
}

// Maps a stored id to its input type through the variant's index, or to the unknown-variant error.
// In the V5 mapping below, "notes" gives index 2 and so ChannelInputTypeV5 value 2.
std::expected<ChannelInputTypeV1, json::ReadError> channel_input_type_v1_variant_id(
    std::string_view id) {
    auto index = ChannelInputTypeV1Variants::variant_index(id);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<ChannelInputTypeV1>(*index);
}
std::expected<ChannelInputTypeV5, json::ReadError> channel_input_type_v5_variant_id(
    std::string_view id) {
    auto index = ChannelInputTypeV5Variants::variant_index(id);
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<ChannelInputTypeV5>(*index);
}

// ---- tree readers ----

std::expected<MixerV1, json::ReadError> mixer_v1_from_value(const json::JsonValue& value) {
    // The tree readers take an already parsed JsonValue, and the whole format-1 mixer, channels
    // and steps included, is read this way.
    return MixerV1Fields::read(json::TreeInput(value));
}

std::expected<std::vector<ChannelV1>, json::ReadError> channel_v1_from_value(
    const json::JsonValue& value) {
    return json::List<ChannelV1Fields>::read(json::TreeInput(value));
}

std::expected<std::vector<StepV1>, json::ReadError> step_v1_from_value(
    const json::JsonValue& value) {
    return json::List<StepV1Fields>::read(json::TreeInput(value));
}

// Receives the kind already split into its id and content, and builds the send or device from the
// two parts.
std::expected<StepKindV1, json::ReadError> step_kind_v1_from_value(std::string_view id,
                                                                   const json::JsonValue* content) {
    return StepKindV1Variants::from_parts(id, content);
}

std::expected<ChannelInputTypeV1, json::ReadError> channel_input_type_v1_from_value(
    const json::JsonValue& value) {
    // The tree half of InputTypeV1Field: the format-1 input type read from a parsed value.
    return ChannelInputTypeV1Variants::read(json::TreeInput(value));
}

}  // namespace kalvo::document
