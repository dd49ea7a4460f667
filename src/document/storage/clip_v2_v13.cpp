/*
 * Reads the clip files of formats 2 to 5 and 8 to 13 into their version records. A `ClipSpec`
 * specialization per record supplies the record's name and the stream readers for the fields whose
 * stored form changes between versions. `PatchClipFields` and `InputClipFields` turn a spec into a
 * `json::Record` field table: the first for clips that carry a patch, the second for clips that
 * declare inputs and modulators. Each public `read_clip_vN` only picks the table for its record
 * and passes it to `read_clip_file`. That function buffers the source, reads one record and then
 * requires the stream to end.
 */
#include "src/document/storage/clip_v2_v13.hpp"

#include <string_view>
#include <tuple>

#include "src/document/storage/stream_field.hpp"
#include "support/io/buffered_reader.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// The name of each record and the readers of its version-dependent fields.
template <typename Clip>
struct ClipSpec;

// `#Clip` turns the type name into text, so `ClipSpec<ClipV2>::name` is "ClipV2", the name used in
// errors such as "expected struct ClipV2". This form defines a `patch` reader, which
// `PatchClipFields` needs, and no `instances` reader.
#define KALVO_PATCH_CLIP_SPEC(Clip, read_core, read_patch, read_mixer, read_connections) \
    template <>                                                                          \
    struct ClipSpec<Clip> {                                                              \
        static constexpr std::string_view name = #Clip;                                  \
        static constexpr auto core = &read_core;                                         \
        static constexpr auto patch = &read_patch;                                       \
        static constexpr auto mixer = &read_mixer;                                       \
        static constexpr auto connections = &read_connections;                           \
    }

// This form replaces `patch` with an `instances` reader, matching `InputClipFields`. That table
// reads instances per version but reads inputs and modulators with fixed V8 readers.
#define KALVO_INPUT_CLIP_SPEC(Clip, read_core, read_instances, read_mixer, read_connections) \
    template <>                                                                              \
    struct ClipSpec<Clip> {                                                                  \
        static constexpr std::string_view name = #Clip;                                      \
        static constexpr auto core = &read_core;                                             \
        static constexpr auto instances = &read_instances;                                   \
        static constexpr auto mixer = &read_mixer;                                           \
        static constexpr auto connections = &read_connections;                               \
    }

// Each line pairs a record with its readers. A reader moves to a newer version only where that
// field's stored form changed: `ClipV3` and `ClipV4` differ only in the connections reader. The
// field tables pair each reader with `decltype` of the matching member, so a spec must name a
// reader for that member's type.
KALVO_PATCH_CLIP_SPEC(ClipV2, read_clip_core_v1, read_patch_v1, read_mixer_v2, read_connections_v2);
KALVO_PATCH_CLIP_SPEC(ClipV3, read_clip_core_v3, read_patch_v1, read_mixer_v2, read_connections_v2);
KALVO_PATCH_CLIP_SPEC(ClipV4, read_clip_core_v3, read_patch_v1, read_mixer_v2, read_connections_v4);
KALVO_PATCH_CLIP_SPEC(ClipV5, read_any_clip_core_v5, read_patch_v5, read_mixer_v5,
                      read_connections_v5);
// `ClipV8` and `ClipV9` differ only in the mixer reader, `ClipV12` and `ClipV13` only in the
// connections reader.
KALVO_INPUT_CLIP_SPEC(ClipV8, read_any_clip_core_v8, read_instance_v8, read_mixer_v8,
                      read_connections_v8);
KALVO_INPUT_CLIP_SPEC(ClipV9, read_any_clip_core_v8, read_instance_v8, read_mixer_v9,
                      read_connections_v8);
KALVO_INPUT_CLIP_SPEC(ClipV10, read_any_clip_core_v10, read_instance_v8, read_mixer_v9,
                      read_connections_v8);
KALVO_INPUT_CLIP_SPEC(ClipV11, read_any_clip_core_v10, read_instance_v11, read_mixer_v9,
                      read_connections_v11);
KALVO_INPUT_CLIP_SPEC(ClipV12, read_any_clip_core_v12, read_instance_v11, read_mixer_v9,
                      read_connections_v11);
KALVO_INPUT_CLIP_SPEC(ClipV13, read_any_clip_core_v12, read_instance_v11, read_mixer_v9,
                      read_connections_v13);

#undef KALVO_PATCH_CLIP_SPEC
#undef KALVO_INPUT_CLIP_SPEC

// The field table for `ClipV2` to `ClipV5`, with nine entries. Their order is the order of values
// in the array form and the order in which a missing field is reported, so reordering entries
// changes what a stored file means.
template <typename Clip>
struct PatchClipFields : json::Record<PatchClipFields<Clip>, Clip> {
    using Spec = ClipSpec<Clip>;
    // This name appears in type and length errors, for example "expected struct ClipV3".
    static constexpr std::string_view name = Spec::name;
    // `core_input_values` and `instances` use the V1 readers for all four versions, because
    // `PatchClipOf` fixes those members as `CoreInputValuesV1` and `InstancesV1`. Only `name` is
    // optional, so its place must still stand in the array form.
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &Clip::name),
        json::required<json::U8>("color", &Clip::color),
        json::required<json::Bool>("public", &Clip::is_public),
        json::required<StreamField<decltype(Clip::core), Spec::core>>("core", &Clip::core),
        json::required<StreamField<CoreInputValuesV1, &read_core_input_values_v1>>(
            "core_input_values", &Clip::core_input_values),
        json::required<StreamField<InstancesV1, &read_instance_v1>>("instances", &Clip::instances),
        json::required<StreamField<decltype(Clip::patch), Spec::patch>>("patch", &Clip::patch),
        json::required<StreamField<decltype(Clip::mixer), Spec::mixer>>("mixer", &Clip::mixer),
        json::required<StreamField<decltype(Clip::connections), Spec::connections>>(
            "connections", &Clip::connections),
    };
};

// The field table for `ClipV8` to `ClipV13`, with ten entries. Compared with `PatchClipFields`,
// there is no patch, and `inputs` and `modulators` come after `instances` and before `mixer`.
template <typename Clip>
struct InputClipFields : json::Record<InputClipFields<Clip>, Clip> {
    using Spec = ClipSpec<Clip>;
    static constexpr std::string_view name = Spec::name;
    // `core_input_values`, `inputs` and `modulators` keep V8 readers across all six versions. Only
    // `core`, `instances`, `mixer` and `connections` go through the spec.
    static constexpr auto fields = std::tuple{
        json::optional<json::Text>("name", &Clip::name),
        json::required<json::U8>("color", &Clip::color),
        json::required<json::Bool>("public", &Clip::is_public),
        json::required<StreamField<decltype(Clip::core), Spec::core>>("core", &Clip::core),
        json::required<StreamField<CoreInputValuesV8, &read_core_input_values_v8>>(
            "core_input_values", &Clip::core_input_values),
        json::required<StreamField<decltype(Clip::instances), Spec::instances>>("instances",
                                                                                &Clip::instances),
        json::required<StreamField<std::vector<InputV8>, &read_inputs_v8>>("inputs", &Clip::inputs),
        json::required<StreamField<std::vector<ModulatorV8>, &read_modulators_v8>>(
            "modulators", &Clip::modulators),
        json::required<StreamField<decltype(Clip::mixer), Spec::mixer>>("mixer", &Clip::mixer),
        json::required<StreamField<decltype(Clip::connections), Spec::connections>>(
            "connections", &Clip::connections),
    };
};

// One record, then nothing but white space to the end of the stream.
template <typename Fields>
std::expected<typename Fields::Value, json::ReadError> read_clip_file(support::ByteSource& source) {
    // The buffered reader and the JSON reader live only for this call. The source itself stays
    // with the caller.
    support::BufferedReader input(source);
    json::JsonReader reader(input);
    // Nested `StreamField` readers read from this same reader.
    auto clip = Fields::read(json::StreamInput(reader));
    // A record error returns at once, before any check for trailing content, so a bad record
    // reports its own error rather than a trailing-characters error.
    if (!clip) return clip;
    // `finish` fails on anything after the record except white space, so "{…} {}" yields "syntax:
    // trailing characters". Its error is re-wrapped because the value types of `done` and `clip`
    // differ.
    if (auto done = reader.finish(); !done) return std::unexpected(std::move(done.error()));
    return clip;
}

}  // namespace

// Formats 2 to 5 read through `PatchClipFields`. Each reader differs only in the record it
// instantiates.
std::expected<ClipV2, json::ReadError> read_clip_v2(support::ByteSource& source) {
    return read_clip_file<PatchClipFields<ClipV2>>(source);
}
std::expected<ClipV3, json::ReadError> read_clip_v3(support::ByteSource& source) {
    return read_clip_file<PatchClipFields<ClipV3>>(source);
}
std::expected<ClipV4, json::ReadError> read_clip_v4(support::ByteSource& source) {
    return read_clip_file<PatchClipFields<ClipV4>>(source);
}
std::expected<ClipV5, json::ReadError> read_clip_v5(support::ByteSource& source) {
    return read_clip_file<PatchClipFields<ClipV5>>(source);
}
// Formats 8 to 13 read through `InputClipFields`, the tables that have inputs and modulators but
// no patch.
std::expected<ClipV8, json::ReadError> read_clip_v8(support::ByteSource& source) {
    return read_clip_file<InputClipFields<ClipV8>>(source);
}
std::expected<ClipV9, json::ReadError> read_clip_v9(support::ByteSource& source) {
    return read_clip_file<InputClipFields<ClipV9>>(source);
}
std::expected<ClipV10, json::ReadError> read_clip_v10(support::ByteSource& source) {
    return read_clip_file<InputClipFields<ClipV10>>(source);
}
std::expected<ClipV11, json::ReadError> read_clip_v11(support::ByteSource& source) {
    return read_clip_file<InputClipFields<ClipV11>>(source);
}
std::expected<ClipV12, json::ReadError> read_clip_v12(support::ByteSource& source) {
    return read_clip_file<InputClipFields<ClipV12>>(source);
}
std::expected<ClipV13, json::ReadError> read_clip_v13(support::ByteSource& source) {
    return read_clip_file<InputClipFields<ClipV13>>(source);
}

}  // namespace kalvo::document
