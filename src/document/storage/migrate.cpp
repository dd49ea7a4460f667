/*
 * Upgrades a stored document of any format up to format 14 by chaining single-format steps.
 * migrate_stored_document switches on the held version and enters the chain at that format's
 * from_vN. Each from_vN runs its step and calls the next, and a failing step ends the chain with
 * its error. The step from format 1 gives every mixer step a fresh id from `ids` and rewrites
 * device-parameter paths from a channel-and-position address to that id, through a map shared per
 * clip. The step from 12 merges inputs and bases into modulations and sets a tempo of 120, and the
 * step from 6 nests the flat clip tree.
 */
#include "src/document/storage/migrate.hpp"

#include <cstdint>
#include <utility>

#include "src/document/storage/upgrade_steps.hpp"
#include "support/fatal.hpp"
#include "support/hash.hpp"

namespace kalvo::document {


namespace {

// Where a step stood in format 1: its channel's id and its position there.
struct StepPosition {
    // Format 1 device-parameter paths address a step by channel and position, so this pair is the
    // key used to find the id the step received.
    ChannelId channel;
    std::uint64_t index = 0;
    bool operator==(const StepPosition&) const = default;
};

// Hashes both members, so two positions that compare equal hash equally. The index is written as
// the raw bytes of its 64-bit value.
void hash_append(support::SipHasher& h, const StepPosition& position) {
    hash_append(h, position.channel);
    h.write(&position.index, sizeof position.index);
}

using StepIds = support::HashMap<StepPosition, StepId>;

// Ids are drawn from `ids` in channel order, then in step order within each channel. Each step's
// (channel, position) is recorded in step_ids. If two channels share an id, insert_or_assign lets
// the later channel's step at a given position replace the earlier entry. Outputs carry over
// unchanged.
MixerV2 mixer_v2_of(MixerV1 mixer, StepIds& step_ids, support::UuidSource& ids) {
    MixerV2 upgraded;
    upgraded.channels.reserve(mixer.channels.size());
    for (ChannelV1& channel : mixer.channels) {
        ChannelV2& next = upgraded.channels.emplace_back();
        next.id = channel.id;
        next.name = std::move(channel.name);
        next.input_type = channel.input_type;
        next.steps.reserve(channel.steps.size());
        for (std::size_t i = 0; i < channel.steps.size(); ++i) {
            StepV1& step = channel.steps[i];
            const StepId id{support::next_uuid_v4(ids)};
            step_ids.insert_or_assign(StepPosition{channel.id, i}, id);
            next.steps.push_back(StepV2{.id = id,
                                        .name = std::move(step.name),
                                        .kind = std::move(step.kind),
                                        .bypassed = step.bypassed,
                                        .label = std::move(step.label)});
        }
    }
    upgraded.outputs = std::move(mixer.outputs);
    return upgraded;
}

// Device-parameter paths look up their step's new id. For example, for a channel with two steps,
// index 1 gets the second step's id, while index 5 finds nothing and draws a fresh id that names
// no step in the mixer. Every other kind of path is carried over as is.
InputPathV2 input_path_v2_of(const InputPathV1& path, const StepIds& step_ids,
                             support::UuidSource& ids) {
    return std::visit(
        [&](const auto& target) -> InputPathV2 {
            using T = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<T, InputPathV1::DeviceParam>) {
                const DeviceParamPathV1& at = target.path;
                const auto found = step_ids.find(StepPosition{at.channel, at.step_index});
                const StepId step =
                    found != step_ids.end() ? found->second : StepId{support::next_uuid_v4(ids)};
                return InputPathV2{
                    InputPathV2::DeviceParam{DeviceParamPathV2{at.channel, step, at.param_index}}};
            } else {
                return InputPathV2{target};
            }
        },
        path.value);
}

// The mixer must be converted first, because the input paths below read the step_ids it fills.
// Only the mixer, not the connections, is moved out in the initializer, so clip.connections is
// still intact for the loop. Fresh ids go to the mixer steps first, then to any unmatched paths.
ClipV2 clip_v2_of(ClipV1 clip, support::UuidSource& ids) {
    StepIds step_ids;
    ClipV2 upgraded{.name = std::move(clip.name),
                    .color = clip.color,
                    .is_public = clip.is_public,
                    .core = std::move(clip.core),
                    .core_input_values = std::move(clip.core_input_values),
                    .instances = std::move(clip.instances),
                    .patch = std::move(clip.patch),
                    .mixer = mixer_v2_of(std::move(clip.mixer), step_ids, ids),
                    .connections = {}};
    upgraded.connections.inputs.reserve(clip.connections.inputs.size());
    for (auto& [path, sources] : clip.connections.inputs)
        upgraded.connections.inputs.emplace_back(input_path_v2_of(path, step_ids, ids),
                                                 std::move(sources));
    upgraded.connections.outputs = std::move(clip.connections.outputs);
    return upgraded;
}

// Each input path becomes a modulation with no base and its sources. Each base is then set,
// creating the entry if no input named that path. Entries left with neither base nor sources are
// dropped. For example, inputs {A:[s], C:[]} with bases {B:b} give A with sources [s] and B with
// base b; C is gone.
ConnectionsV13 connections_v13_of(ConnectionsV11 connections) {
    ConnectionsV13 merged;
    for (auto& [path, sources] : connections.inputs)
        merged.modulations.emplace_hint(merged.modulations.end(), path,
                                        ModulationV13{std::nullopt, std::move(sources)});
    for (auto& [path, base] : connections.bases) merged.modulations[path].base = std::move(base);
    std::erase_if(merged.modulations, [](const auto& entry) {
        return !entry.second.base && entry.second.sources.empty();
    });
    merged.outputs = std::move(connections.outputs);
    return merged;
}

using Migrated = std::expected<StoredDocumentV14, StorageError>;

// The chain from each format on: each runs its step and hands the result to the next format's.
// The step from format 8 goes on to format 12 itself, so the chain from 8 resumes at 12: the
// steps 9 to 12 run once.
Migrated from_v13(StoredDocumentV13 document) { return upgrade_v13_to_v14(std::move(document)); }
Migrated from_v12(StoredDocumentV12 document) {
    return from_v13(upgrade_v12_to_v13(std::move(document)));
}
Migrated from_v11(StoredDocumentV11 document) {
    return from_v12(upgrade_v11_to_v12(std::move(document)));
}
Migrated from_v10(StoredDocumentV10 document, support::UuidSource& ids) {
    return from_v11(upgrade_v10_to_v11(std::move(document), ids));
}
// From here down, a step that can fail returns its error at once and no later step runs.
Migrated from_v9(StoredDocumentV9 document, support::UuidSource& ids) {
    auto upgraded = upgrade_v9_to_v10(std::move(document));
    if (!upgraded) return std::unexpected(std::move(upgraded.error()));
    return from_v10(std::move(*upgraded), ids);
}
Migrated from_v8(StoredDocumentV8 document, support::UuidSource& ids) {
    auto upgraded = upgrade_v8_to_v9(std::move(document), ids);
    if (!upgraded) return std::unexpected(std::move(upgraded.error()));
    return from_v12(std::move(*upgraded));
}
Migrated from_v7(StoredDocumentV7 document, support::UuidSource& ids) {
    auto upgraded = upgrade_v7_to_v8(std::move(document));
    if (!upgraded) return std::unexpected(std::move(upgraded.error()));
    return from_v8(std::move(*upgraded), ids);
}
Migrated from_v6(StoredDocumentV6 document, support::UuidSource& ids) {
    return from_v7(upgrade_v6_to_v7(std::move(document)), ids);
}
Migrated from_v5(StoredDocumentV5 document, support::UuidSource& ids) {
    return from_v6(upgrade_v5_to_v6(std::move(document)), ids);
}
Migrated from_v4(StoredDocumentV4 document, support::UuidSource& ids) {
    return from_v5(upgrade_v4_to_v5(std::move(document)), ids);
}
Migrated from_v3(StoredDocumentV3 document, support::UuidSource& ids) {
    return from_v4(upgrade_v3_to_v4(std::move(document)), ids);
}
Migrated from_v2(StoredDocumentV2 document, support::UuidSource& ids) {
    return from_v3(upgrade_v2_to_v3(std::move(document)), ids);
}
Migrated from_v1(DocumentV1 document, support::UuidSource& ids) {
    return from_v2(upgrade_v1_to_v2(std::move(document), ids), ids);
}

}  // namespace

// Clips are extracted node by node, so each value can be moved into the upgrade with its key kept,
// until the source is empty. All clips draw their step ids from the same `ids`. The flat tree's
// top_level becomes roots.
StoredDocumentV2 upgrade_v1_to_v2(DocumentV1 document, support::UuidSource& ids) {
    StoredDocumentV2 upgraded{
        .meta = DocumentMetaV2{.name = std::move(document.name),
                               .authors = std::move(document.authors),
                               .sample_rate = document.sample_rate},
        .clips = {},
        .clip_tree = ClipTreeV2{.nodes = std::move(document.clip_tree.nodes),
                                .roots = std::move(document.clip_tree.top_level)},
        .assets = std::move(document.assets.entries),
    };
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(),
                                    clip_v2_of(std::move(node.mapped()), ids));
    }
    return upgraded;
}

StoredDocumentV7 upgrade_v6_to_v7(StoredDocumentV6 document) {
    auto nested = nest_flat_clip_tree(document.clip_tree.nodes, document.clip_tree.roots);
    // This step returns no error, so a flat tree that fails to nest ends the program.
    if (!nested) support::fatal("reading checks every flat clip tree");
    return StoredDocumentV7{.meta = std::move(document.meta),
                            .clips = std::move(document.clips),
                            .clip_tree = std::move(*nested),
                            .assets = std::move(document.assets)};
}

StoredDocumentV13 upgrade_v12_to_v13(StoredDocumentV12 document) {
    DocumentMetaV11& meta = document.meta;
    // Format 13 metadata gains context_values holding only Tempo at 120. The tree and assets move
    // over unchanged.
    StoredDocumentV13 upgraded{
        .meta = DocumentMetaV13{.id = meta.id,
                                .name = std::move(meta.name),
                                .authors = std::move(meta.authors),
                                .description = std::move(meta.description),
                                .sample_rate = meta.sample_rate,
                                .context_values = {{ContextKeyV11::Tempo, StoredValueV8{120.0f}}}},
        .clips = {},
        .clip_tree = std::move(document.clip_tree),
        .assets = std::move(document.assets),
    };
    // Each clip is moved over field by field, with its connections merged into modulations.
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV12& clip = node.mapped();
        upgraded.clips.emplace_hint(
            upgraded.clips.end(), node.key(),
            ClipV13{.name = std::move(clip.name),
                    .color = clip.color,
                    .is_public = clip.is_public,
                    .core = std::move(clip.core),
                    .core_input_values = std::move(clip.core_input_values),
                    .instances = std::move(clip.instances),
                    .inputs = std::move(clip.inputs),
                    .modulators = std::move(clip.modulators),
                    .mixer = std::move(clip.mixer),
                    .connections = connections_v13_of(std::move(clip.connections))});
    }
    return upgraded;
}

std::expected<StoredDocumentV14, StorageError> migrate_stored_document(StoredDocument stored,
                                                                       support::UuidSource& ids) {
    // Each case takes the variant alternative matching the held version and enters the chain
    // there. From format 11 on, no ids are needed. The default branch returns the held format 14
    // document as is.
    const std::uint32_t version = stored.version();
    switch (version) {
        case 1: return from_v1(std::get<DocumentV1>(std::move(stored.value)), ids);
        case 2: return from_v2(std::get<StoredDocumentV2>(std::move(stored.value)), ids);
        case 3: return from_v3(std::get<StoredDocumentV3>(std::move(stored.value)), ids);
        case 4: return from_v4(std::get<StoredDocumentV4>(std::move(stored.value)), ids);
        case 5: return from_v5(std::get<StoredDocumentV5>(std::move(stored.value)), ids);
        case 6: return from_v6(std::get<StoredDocumentV6>(std::move(stored.value)), ids);
        case 7: return from_v7(std::get<StoredDocumentV7>(std::move(stored.value)), ids);
        case 8: return from_v8(std::get<StoredDocumentV8>(std::move(stored.value)), ids);
        case 9: return from_v9(std::get<StoredDocumentV9>(std::move(stored.value)), ids);
        case 10: return from_v10(std::get<StoredDocumentV10>(std::move(stored.value)), ids);
        case 11: return from_v11(std::get<StoredDocumentV11>(std::move(stored.value)));
        case 12: return from_v12(std::get<StoredDocumentV12>(std::move(stored.value)));
        case 13: return from_v13(std::get<StoredDocumentV13>(std::move(stored.value)));
        default: return std::get<StoredDocumentV14>(std::move(stored.value));
    }
}

}  // namespace kalvo::document
