// The steps from format 2 to 3 (audio cores choose how their asset loads) and from 3 to 4
// (connections gain bases).
#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/storage/upgrade_steps.hpp"

namespace kalvo::document {

namespace {

AnyClipCoreV3 core_v3_of(AnyClipCoreV1 core) {
    return std::visit(
        [](auto&& alternative) -> AnyClipCoreV3 {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, AudioCoreV1>) {
                return AnyClipCoreV3{AudioCoreV3{.asset_id = alternative.asset_id,
                                                 .range = alternative.range,
                                                 .load = LoadModeV3{LoadModeV3::InMemory{}}}};
            } else {
                return AnyClipCoreV3{std::move(alternative)};
            }
        },
        std::move(core.value));
}

}  // namespace

StoredDocumentV3 upgrade_v2_to_v3(StoredDocumentV2 document) {
    StoredDocumentV3 upgraded{.meta = std::move(document.meta),
                              .clips = {},
                              .clip_tree = std::move(document.clip_tree),
                              .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV2& clip = node.mapped();
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(),
                                    ClipV3{.name = std::move(clip.name),
                                           .color = clip.color,
                                           .is_public = clip.is_public,
                                           .core = core_v3_of(std::move(clip.core)),
                                           .core_input_values = std::move(clip.core_input_values),
                                           .instances = std::move(clip.instances),
                                           .patch = std::move(clip.patch),
                                           .mixer = std::move(clip.mixer),
                                           .connections = std::move(clip.connections)});
    }
    return upgraded;
}

StoredDocumentV4 upgrade_v3_to_v4(StoredDocumentV3 document) {
    StoredDocumentV4 upgraded{.meta = std::move(document.meta),
                              .clips = {},
                              .clip_tree = std::move(document.clip_tree),
                              .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV3& clip = node.mapped();
        upgraded.clips.emplace_hint(
            upgraded.clips.end(), node.key(),
            ClipV4{.name = std::move(clip.name),
                   .color = clip.color,
                   .is_public = clip.is_public,
                   .core = std::move(clip.core),
                   .core_input_values = std::move(clip.core_input_values),
                   .instances = std::move(clip.instances),
                   .patch = std::move(clip.patch),
                   .mixer = std::move(clip.mixer),
                   .connections = ConnectionsV4{.inputs = std::move(clip.connections.inputs),
                                                .bases = {},
                                                .outputs = std::move(clip.connections.outputs)}});
    }
    return upgraded;
}

}  // namespace kalvo::document
