// The channel sources of every format: which output of the clip's core or of one of its
// instances feeds a mixer channel, stored in the connections' "outputs" as [channel, source]
// pairs.
#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/document/paths.hpp"
#include "support/json/record.hpp"

namespace kalvo::document {

// {"core_output": key} or {"instance_output": {instance, output}}; output keys hold at most 47
// bytes. The stored source has the model's form, order and debug text.
using ChannelSourceV1 = OutputPath;

// The "outputs" list as stored: (channel, source) pairs in file order, repeats kept.
using ChannelSourceListV1 = std::vector<std::pair<ChannelId, ChannelSourceV1>>;

struct InstanceOutputV1Fields
    : support::json::Record<InstanceOutputV1Fields, OutputPath::InstanceOutput> {
    static constexpr std::string_view name = "ChannelSourceV1::InstanceOutput";
    static constexpr bool variant = true;
    static constexpr auto fields = std::tuple{
        support::json::required<support::json::IdOf<InstanceId>>(
            "instance", &OutputPath::InstanceOutput::instance),
        support::json::required<support::json::InlineKeyOf<OutputId>>(
            "output", &OutputPath::InstanceOutput::output),
    };
};

struct ChannelSourceV1Variants
    : support::json::Enum<ChannelSourceV1Variants, ChannelSourceV1>,
      support::json::VariantReaders<
          ChannelSourceV1,
          support::json::Wrap<OutputPath::CoreOutput, support::json::InlineKeyOf<OutputId>>,
          InstanceOutputV1Fields> {
    static constexpr std::string_view name = "ChannelSourceV1";
    static constexpr std::array variants{support::json::wrapper("core_output"),
                                         support::json::record_variant("instance_output")};
};

using ChannelSourceListV1Field =
    support::json::PairList<support::json::IdOf<ChannelId>, ChannelSourceV1Variants>;

// The whole "outputs" list of a connections record, from a clip file's stream.
std::expected<ChannelSourceListV1, support::json::ReadError> read_channel_source_v1(
    support::json::JsonReader& reader);

// One format-1 source from its variant id and its content (none when the source was a bare
// string), as split from the value tree of "document.json".
std::expected<ChannelSourceV1, support::json::ReadError> channel_source_v1_from_value(
    std::string_view id, const support::json::JsonValue* content);

}  // namespace kalvo::document
