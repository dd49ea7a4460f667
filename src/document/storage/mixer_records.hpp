// The mixer of format-14 clip files: channels of steps, each step a send into another channel
// or a device, and the channels that are the clip's outputs.
//
// The readers check shapes only: sends into missing channels, cycles, repeated ids and steps
// that do not suit their channel are found later, on the upgraded document.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "src/document/ids.hpp"
#include "src/document/storage/device_records.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// The layout of audio: mono or stereo.
enum class ChannelLayoutV8 : std::uint8_t { Mono, Stereo };

// What a channel takes in, formats 8 to 14: stored as {"audio": layout} or "notes", held as one
// byte (notes is the choice's tag 1 but the byte 2).
enum class ChannelInputTypeV8 : std::uint8_t { MonoAudio, StereoAudio, Notes };

struct StepKindV14 {
    struct Send {
        ChannelId channel;
        bool operator==(const Send&) const = default;
    };
    struct Device {
        DeviceV14 device;
        bool operator==(const Device&) const = default;
    };
    std::variant<Send, Device> value;
    bool operator==(const StepKindV14&) const = default;
};

struct StepV14 {
    StepId id;
    std::optional<std::string> name;
    StepKindV14 kind;
    bool bypassed = false;
    std::optional<std::string> label;
    bool operator==(const StepV14&) const = default;
};

struct ChannelV14 {
    ChannelId id;
    std::optional<std::string> name;
    ChannelInputTypeV8 input_type = ChannelInputTypeV8::MonoAudio;
    std::vector<StepV14> steps;  // in stored order
    bool operator==(const ChannelV14&) const = default;
};

struct MixerV14 {
    std::vector<ChannelV14> channels;  // in stored order
    std::vector<ChannelId> outputs;    // as stored, repeats kept
    bool operator==(const MixerV14&) const = default;
};

// ---- Readers ----

struct ChannelLayoutV8Variants : support::json::Enum<ChannelLayoutV8Variants, ChannelLayoutV8> {
    static constexpr std::string_view name = "ChannelLayoutV8";
    static constexpr std::array variants{support::json::unit("mono"),
                                         support::json::unit("stereo")};
    static ChannelLayoutV8 unit(std::size_t index) { return static_cast<ChannelLayoutV8>(index); }
};

struct ChannelInputTypeV8Variants
    : support::json::Enum<ChannelInputTypeV8Variants, ChannelInputTypeV8> {
    static constexpr std::string_view name = "ChannelInputTypeV8";
    static constexpr std::array variants{support::json::wrapper("audio"),
                                         support::json::unit("notes")};
    static ChannelInputTypeV8 unit(std::size_t) { return ChannelInputTypeV8::Notes; }
    template <support::json::ValueInput In>
    static std::expected<ChannelInputTypeV8, support::json::ReadError> content(std::size_t, In in) {
        auto layout = ChannelLayoutV8Variants::read(in);
        if (!layout) return std::unexpected(std::move(layout.error()));
        return *layout == ChannelLayoutV8::Mono ? ChannelInputTypeV8::MonoAudio
                                                : ChannelInputTypeV8::StereoAudio;
    }
};

struct StepKindV14Variants
    : support::json::Enum<StepKindV14Variants, StepKindV14>,
      support::json::VariantReaders<
          StepKindV14, support::json::Wrap<StepKindV14::Send, support::json::IdOf<ChannelId>>,
          support::json::Wrap<StepKindV14::Device, DeviceV14Variants>> {
    static constexpr std::string_view name = "StepKindV14";
    static constexpr std::array variants{support::json::wrapper("send"),
                                         support::json::wrapper("device")};
};

struct StepV14Fields : support::json::Record<StepV14Fields, StepV14> {
    static constexpr std::string_view name = "StepV14";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<StepId>>("id", &StepV14::id),
        support::json::optional<support::json::Text>("name", &StepV14::name),
        support::json::required<StepKindV14Variants>("kind", &StepV14::kind),
        support::json::required<support::json::Bool>("bypassed", &StepV14::bypassed),
        support::json::optional<support::json::Text>("label", &StepV14::label),
    };
};

struct ChannelV14Fields : support::json::Record<ChannelV14Fields, ChannelV14> {
    static constexpr std::string_view name = "ChannelV14";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<ChannelId>>("id", &ChannelV14::id),
        support::json::optional<support::json::Text>("name", &ChannelV14::name),
        support::json::required<ChannelInputTypeV8Variants>("input_type", &ChannelV14::input_type),
        support::json::required<support::json::List<StepV14Fields>>("steps", &ChannelV14::steps),
    };
};

struct MixerV14Fields : support::json::Record<MixerV14Fields, MixerV14> {
    static constexpr std::string_view name = "MixerV14";
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::List<ChannelV14Fields>>("channels",
                                                                       &MixerV14::channels),
        support::json::required<support::json::List<support::json::IdOf<ChannelId>>>(
            "outputs", &MixerV14::outputs),
    };
};

// Each reads from the clip file's stream, positioned before its value.
// One mixer, an object or an array of its two values.
std::expected<MixerV14, support::json::ReadError> read_mixer_v14(support::json::JsonReader& reader);
// The whole "channels" list.
std::expected<std::vector<ChannelV14>, support::json::ReadError> read_channel_v14(
    support::json::JsonReader& reader);
// The whole "steps" list of a channel.
std::expected<std::vector<StepV14>, support::json::ReadError> read_step_v14(
    support::json::JsonReader& reader);
// One step kind: {"send": channel id} or {"device": device}.
std::expected<StepKindV14, support::json::ReadError> read_step_kind_v14(
    support::json::JsonReader& reader);
// One channel input type: {"audio": layout}, "notes" or {"notes": null}.
std::expected<ChannelInputTypeV8, support::json::ReadError> read_channel_input_type_v8(
    support::json::JsonReader& reader);
// One channel layout: "mono", "stereo" or their object forms.
std::expected<ChannelLayoutV8, support::json::ReadError> channel_layout_id(
    support::json::JsonReader& reader);

}  // namespace kalvo::document
