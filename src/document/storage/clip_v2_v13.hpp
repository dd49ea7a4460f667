// The clip records of formats 2 to 5 and 8 to 13, the record of one clip file "clips/<id>.json".
// Formats 6 and 7 store a `ClipV6` (clip_v6.hpp), format 14 a `ClipV14` (clip_v14.hpp).
//
//   ClipV2 to ClipV5   name, color, public, core, core_input_values, instances, patch, mixer,
//                      connections
//   ClipV8 to ClipV13  name, color, public, core, core_input_values, instances, inputs,
//                      modulators, mixer, connections
//
//            core            instances    patch    mixer    connections
//   ClipV2   AnyClipCoreV1   InstanceV1   PatchV1  MixerV2  ConnectionsV2
//   ClipV3   AnyClipCoreV3   InstanceV1   PatchV1  MixerV2  ConnectionsV2
//   ClipV4   AnyClipCoreV3   InstanceV1   PatchV1  MixerV2  ConnectionsV4
//   ClipV5   AnyClipCoreV5   InstanceV1   PatchV5  MixerV5  ConnectionsV5
//   ClipV8   AnyClipCoreV8   InstanceV8   -        MixerV8  ConnectionsV8
//   ClipV9   AnyClipCoreV8   InstanceV8   -        MixerV9  ConnectionsV8
//   ClipV10  AnyClipCoreV10  InstanceV8   -        MixerV9  ConnectionsV8
//   ClipV11  AnyClipCoreV10  InstanceV11  -        MixerV9  ConnectionsV11
//   ClipV12  AnyClipCoreV12  InstanceV11  -        MixerV9  ConnectionsV11
//   ClipV13  AnyClipCoreV12  InstanceV11  -        MixerV9  ConnectionsV13
//
// Each record is a type of its own, so that an upgrade step handed the wrong format does not
// compile. A clip's id is not stored in its file: it is the id "clips.json" lists it under.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/clip_inputs.hpp"
#include "src/document/storage/connection_records.hpp"
#include "src/document/storage/connection_records_v1.hpp"
#include "src/document/storage/instance.hpp"
#include "src/document/storage/mixer_records_v1_v9.hpp"
#include "src/document/storage/patch_records.hpp"
#include "support/io/byte_source.hpp"

namespace kalvo::document {

namespace stored_clip {

// A clip of formats 2 to 5: its modulators live in a patch.
template <std::uint32_t Version, typename Core, typename Patch, typename Mixer,
          typename Connections>
struct PatchClipOf {
    static constexpr std::uint32_t version = Version;
    std::optional<std::string> name;  // absent or null: no name
    std::uint8_t color = 0;           // a palette index as stored, 0 to 255
    bool is_public = false;           // stored as "public"
    Core core;
    CoreInputValuesV1 core_input_values;
    InstancesV1 instances;
    Patch patch;
    Mixer mixer;
    Connections connections;
    bool operator==(const PatchClipOf&) const = default;
};

// A clip of formats 8 to 13: it declares its inputs and modulators.
template <std::uint32_t Version, typename Core, typename Instances, typename Mixer,
          typename Connections>
struct InputClipOf {
    static constexpr std::uint32_t version = Version;
    std::optional<std::string> name;
    std::uint8_t color = 0;
    bool is_public = false;
    Core core;
    CoreInputValuesV8 core_input_values;
    Instances instances;
    std::vector<InputV8> inputs;          // in stored order
    std::vector<ModulatorV8> modulators;  // in stored order
    Mixer mixer;
    Connections connections;
    bool operator==(const InputClipOf&) const = default;
};

}  // namespace stored_clip

using ClipV2 = stored_clip::PatchClipOf<2, AnyClipCoreV1, PatchV1, MixerV2, ConnectionsV2>;
using ClipV3 = stored_clip::PatchClipOf<3, AnyClipCoreV3, PatchV1, MixerV2, ConnectionsV2>;
using ClipV4 = stored_clip::PatchClipOf<4, AnyClipCoreV3, PatchV1, MixerV2, ConnectionsV4>;
using ClipV5 = stored_clip::PatchClipOf<5, AnyClipCoreV5, PatchV5, MixerV5, ConnectionsV5>;

using ClipV8 = stored_clip::InputClipOf<8, AnyClipCoreV8, InstancesV8, MixerV8, ConnectionsV8>;
using ClipV9 = stored_clip::InputClipOf<9, AnyClipCoreV8, InstancesV8, MixerV9, ConnectionsV8>;
using ClipV10 = stored_clip::InputClipOf<10, AnyClipCoreV10, InstancesV8, MixerV9, ConnectionsV8>;
using ClipV11 = stored_clip::InputClipOf<11, AnyClipCoreV10, InstancesV11, MixerV9, ConnectionsV11>;
using ClipV12 = stored_clip::InputClipOf<12, AnyClipCoreV12, InstancesV11, MixerV9, ConnectionsV11>;
using ClipV13 = stored_clip::InputClipOf<13, AnyClipCoreV12, InstancesV11, MixerV9, ConnectionsV13>;

// Each reads one clip file's stream: one record as an object or an array of its values (nine
// for V2 to V5, ten for V8 to V13; any other value is an invalid type against "struct ClipV2"
// and so on), and then nothing but white space to the end. Every field but "name" is required,
// the first absent one reported in field order; a key given twice fails before its value is
// read, "name" too (also when its first value was null); "name" may be absent from the object
// but its place must stand in the array. The caller releases the stream.
std::expected<ClipV2, support::json::ReadError> read_clip_v2(support::ByteSource& source);
std::expected<ClipV3, support::json::ReadError> read_clip_v3(support::ByteSource& source);
std::expected<ClipV4, support::json::ReadError> read_clip_v4(support::ByteSource& source);
std::expected<ClipV5, support::json::ReadError> read_clip_v5(support::ByteSource& source);
std::expected<ClipV8, support::json::ReadError> read_clip_v8(support::ByteSource& source);
std::expected<ClipV9, support::json::ReadError> read_clip_v9(support::ByteSource& source);
std::expected<ClipV10, support::json::ReadError> read_clip_v10(support::ByteSource& source);
std::expected<ClipV11, support::json::ReadError> read_clip_v11(support::ByteSource& source);
std::expected<ClipV12, support::json::ReadError> read_clip_v12(support::ByteSource& source);
std::expected<ClipV13, support::json::ReadError> read_clip_v13(support::ByteSource& source);

}  // namespace kalvo::document
