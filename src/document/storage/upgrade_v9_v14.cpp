// The steps from format 9 to 12 and from 13 to 14.
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "src/document/storage/tidy.hpp"
#include "src/document/storage/upgrade_steps.hpp"
#include "support/log.hpp"

namespace kalvo::document {

namespace json = support::json;

namespace {

// The alternative that a newer variant holds under the same type: a variant moved by type,
// never by index (alternatives are added in the middle).
template <typename To, typename From>
To moved_by_type(From&& value) {
    // Every alternative of From must also be an alternative type of To.
    return std::visit([](auto&& alternative) -> To { return To{std::move(alternative)}; },
                      std::move(value));
}

// ---- 9 to 10 ----

struct FittedNotes {
    // The counters record how many notes were removed and how many were cut short. log_fitted
    // reports them.
    UncheckedNotesV10 notes;
    std::uint64_t dropped = 0;
    std::uint64_t shortened = 0;
};

// Nothing when a difference overflows.
std::optional<FittedNotes> fitted_notes(NotesCoreV5 core) {
    // Notes whose start lies in [head start, tail end) are kept and rebased to the body start, and
    // their length is capped at the tail end. With h=0, b=960, e=5760: a note at 5000 of length
    // 1000 becomes start 4040 and is cut to 760, a note at 480 becomes start -480, and a note at
    // 5760 is dropped.
    const std::int64_t h = core.range.head_start.ticks;
    const std::int64_t b = core.range.body_start.ticks;
    const std::int64_t t = core.range.tail_start.ticks;
    const std::int64_t e = core.range.tail_end.ticks;
    FittedNotes fitted;
    std::int64_t body = 0;
    // __builtin_sub_overflow returns true when the difference does not fit in int64. body_length
    // is the tail start minus the body start.
    if (__builtin_sub_overflow(t, b, &body)) return std::nullopt;
    fitted.notes.body_length = Beats{body};
    NotesV5& notes = core.notes;
    // erase returns the next iterator, so the loop advances by hand only when a note is kept.
    for (auto at = notes.begin(); at != notes.end();) {
        NoteV5& note = at->second;
        const std::int64_t s = note.start.ticks;
        if (!(h <= s && s < e)) {
            at = notes.erase(at);
            ++fitted.dropped;
            continue;
        }
        std::int64_t start = 0;
        std::int64_t room = 0;
        // An overflow on any single note fails the whole clip, not just that note.
        if (__builtin_sub_overflow(s, b, &start) || __builtin_sub_overflow(e, s, &room))
            return std::nullopt;
        note.start = Beats{start};
        // Lengths are only ever shortened, never extended.
        if (note.length.ticks > room) {
            note.length = Beats{room};
            ++fitted.shortened;
        }
        ++at;
    }
    fitted.notes.notes = std::move(notes);
    return fitted;
}

void log_fitted(ClipId clip, const FittedNotes& fitted) {
    // The strings are formatted only when something changed and Info logging is enabled for the
    // storage target.
    if (fitted.dropped == 0 && fitted.shortened == 0) return;
    if (!support::log_enabled(support::LogLevel::Info, storage_log_target)) return;
    const std::string clip_text = support::uuid_text(clip.uuid);
    const std::string dropped = std::to_string(fitted.dropped);
    const std::string shortened = std::to_string(fitted.shortened);
    support::log_event(support::LogLevel::Info, storage_log_target,
                       {{"message", "fitted a notes clip's notes to the range they played in"},
                        {"clip", clip_text},
                        {"dropped", dropped},
                        {"shortened", shortened}});
}

// Only a notes core changes. Any other core is moved across as it is. An overflow becomes a parse
// error against the clip's file name.
std::expected<AnyClipCoreV10, StorageError> core_v10_of(ClipId clip, AnyClipCoreV8 core) {
    return std::visit(
        [clip](auto&& alternative) -> std::expected<AnyClipCoreV10, StorageError> {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, NotesCoreV5>) {
                auto fitted = fitted_notes(std::move(alternative));
                if (!fitted) {
                    return std::unexpected(storage_error_for_parse(
                        clip_file_name(clip),
                        json::ReadError::message(
                            "a notes clip's note times overflow when fitted to its range")));
                }
                log_fitted(clip, *fitted);
                return AnyClipCoreV10{std::move(fitted->notes)};
            } else {
                return AnyClipCoreV10{std::move(alternative)};
            }
        },
        std::move(core.value));
}

// ---- 10 to 11 ----

ModulationSourceKindV11 source_v11_of(const ModulationSourceKindV8& source) {
    // An Input becomes SourceRef::Input. Every other alternative is read through its modulator
    // field and becomes SourceRef::Modulator.
    return std::visit(
        [](const auto& kind) -> ModulationSourceKindV11 {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, ModulationSourceKindV8::Input>)
                return SourceRef{SourceRef::Input{kind.input}};
            else
                return SourceRef{SourceRef::Modulator{kind.modulator}};
        },
        source.value);
}

InputPathV11 path_v11_of(const InputPathV5& path) {
    // Each target alternative is copied into the format-11 path.
    return std::visit([](const auto& target) { return InputPathV11{target}; }, path.value);
}

ConnectionsV11 connections_v11_of(ConnectionsV8 connections) {
    ConnectionsV11 upgraded;
    // The variants keep their relative order, so the entries arrive in the new order too.
    for (auto& [path, sources] : connections.inputs) {
        // Each mapping is moved along with its converted source. Outputs further down are moved
        // across untouched.
        std::vector<ModulationSourceV11> moved;
        moved.reserve(sources.size());
        for (ModulationSourceV8& source : sources)
            moved.push_back({source_v11_of(source.source), std::move(source.mapping)});
        upgraded.inputs.emplace_hint(upgraded.inputs.end(), path_v11_of(path), std::move(moved));
    }
    for (const auto& [path, base] : connections.bases)
        upgraded.bases.emplace_hint(upgraded.bases.end(), path_v11_of(path), source_v11_of(base));
    upgraded.outputs = std::move(connections.outputs);
    return upgraded;
}

// Each instance keeps its clip and input values and gains empty context values.
InstancesV11 instances_v11_of(InstancesV8 instances) {
    InstancesV11 upgraded;
    while (!instances.empty()) {
        auto node = instances.extract(instances.begin());
        InstanceV8& instance = node.mapped();
        upgraded.emplace_hint(upgraded.end(), node.key(),
                              InstanceV11{.clip = instance.clip,
                                          .input_values = std::move(instance.input_values),
                                          .context_values = {}});
    }
    return upgraded;
}

// ---- 11 to 12 ----

// Every option of a choice in random mode weighs 1.0 unless told otherwise.
void weigh_random_options(const AnyClipCoreV10& core, CoreInputValuesV8& values) {
    // Only choice cores in Random mode get weights. insert_or_assign writes 1.0 even where a value
    // is already stored under that id.
    const auto* choice = std::get_if<ChoiceCoreV8>(&core.value);
    if (choice == nullptr || !std::holds_alternative<ChoiceModeV8::Random>(choice->mode.value))
        return;
    std::string text;
    for (const InstanceId option : choice->options) {
        // Assigning the text each time resets it while keeping its buffer.
        text = "weight:";
        support::append_uuid_text(text, option.uuid);
        // 43 bytes: within the 47 a core input id holds.
        values.insert_or_assign(*CoreInputId::from_text(text), StoredValueV8{1.0f});
    }
}

// Every loop core becomes a loop that runs Forever. Other cores are moved unchanged.
AnyClipCoreV12 core_v12_of(AnyClipCoreV10 core) {
    return std::visit(
        [](auto&& alternative) -> AnyClipCoreV12 {
            using T = std::decay_t<decltype(alternative)>;
            if constexpr (std::is_same_v<T, LoopCoreV1>)
                return AnyClipCoreV12{LoopCoreV12{alternative.child, LoopModeV12::Forever}};
            else
                return AnyClipCoreV12{std::move(alternative)};
        },
        std::move(core.value));
}

// ---- 13 to 14 ----

std::vector<InputV14> inputs_v14_of(std::vector<InputV8> inputs) {
    // Each input keeps its id, name and kind and gains an empty description.
    std::vector<InputV14> upgraded;
    upgraded.reserve(inputs.size());
    for (InputV8& input : inputs) {
        upgraded.push_back(InputV14{.id = input.id,
                                    .name = std::move(input.name),
                                    .description = {},
                                    .kind = std::move(input.kind)});
    }
    return upgraded;
}

StepKindV14 step_kind_v14_of(StepKindV9 kind) {
    // A device step is converted by type. Any other step is read as the Send alternative, whose
    // type V9 and V14 share, and std::get throws if the step holds neither.
    if (auto* device = std::get_if<StepKindV9::Device>(&kind.value))
        return StepKindV14{StepKindV14::Device{moved_by_type<DeviceV14>(device->device.value)}};
    return StepKindV14{std::get<StepKindV14::Send>(kind.value)};
}

}  // namespace

// Assets move across whole. The first clip whose core fails to convert ends the step with that
// error.
std::expected<StoredDocumentV10, StorageError> upgrade_v9_to_v10(StoredDocumentV9 document) {
    StoredDocumentV10 upgraded{.meta = std::move(document.meta),
                               .clips = {},
                               .clip_tree = std::move(document.clip_tree),
                               .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        const ClipId id = node.key();
        ClipV9& clip = node.mapped();
        auto core = core_v10_of(id, std::move(clip.core));
        if (!core) return std::unexpected(std::move(core.error()));
        upgraded.clips.emplace_hint(upgraded.clips.end(), id,
                                    ClipV10{.name = std::move(clip.name),
                                            .color = clip.color,
                                            .is_public = clip.is_public,
                                            .core = std::move(*core),
                                            .core_input_values = std::move(clip.core_input_values),
                                            .instances = std::move(clip.instances),
                                            .inputs = std::move(clip.inputs),
                                            .modulators = std::move(clip.modulators),
                                            .mixer = std::move(clip.mixer),
                                            .connections = std::move(clip.connections)});
    }
    return upgraded;
}

// The document gets a new version-4 id drawn from ids and an empty description. Each clip has its
// instances and connections converted.
StoredDocumentV11 upgrade_v10_to_v11(StoredDocumentV10 document, support::UuidSource& ids) {
    StoredDocumentV11 upgraded{
        .meta = DocumentMetaV11{.id = DocumentId{support::next_uuid_v4(ids)},
                                .name = std::move(document.meta.name),
                                .authors = std::move(document.meta.authors),
                                .description = {},
                                .sample_rate = document.meta.sample_rate},
        .clips = {},
        .clip_tree = std::move(document.clip_tree),
        .assets = std::move(document.assets),
    };
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV10& clip = node.mapped();
        upgraded.clips.emplace_hint(
            upgraded.clips.end(), node.key(),
            ClipV11{.name = std::move(clip.name),
                    .color = clip.color,
                    .is_public = clip.is_public,
                    .core = std::move(clip.core),
                    .core_input_values = std::move(clip.core_input_values),
                    .instances = instances_v11_of(std::move(clip.instances)),
                    .inputs = std::move(clip.inputs),
                    .modulators = std::move(clip.modulators),
                    .mixer = std::move(clip.mixer),
                    .connections = connections_v11_of(std::move(clip.connections))});
    }
    return upgraded;
}

StoredDocumentV12 upgrade_v11_to_v12(StoredDocumentV11 document) {
    StoredDocumentV12 upgraded{.meta = std::move(document.meta),
                               .clips = {},
                               .clip_tree = std::move(document.clip_tree),
                               .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV11& clip = node.mapped();
        // This must come before core_v12_of, because it reads the core as an AnyClipCoreV10.
        weigh_random_options(clip.core, clip.core_input_values);
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(),
                                    ClipV12{.name = std::move(clip.name),
                                            .color = clip.color,
                                            .is_public = clip.is_public,
                                            .core = core_v12_of(std::move(clip.core)),
                                            .core_input_values = std::move(clip.core_input_values),
                                            .instances = std::move(clip.instances),
                                            .inputs = std::move(clip.inputs),
                                            .modulators = std::move(clip.modulators),
                                            .mixer = std::move(clip.mixer),
                                            .connections = std::move(clip.connections)});
    }
    return upgraded;
}

// Channels and steps keep their order, ids, names, bypass flags and labels. Only the step kinds
// are converted. Outputs are moved unchanged.
MixerV14 upgrade_mixer_v9_to_v14(MixerV9 mixer) {
    MixerV14 upgraded;
    upgraded.channels.reserve(mixer.channels.size());
    for (ChannelV9& channel : mixer.channels) {
        ChannelV14& next = upgraded.channels.emplace_back();
        next.id = channel.id;
        next.name = std::move(channel.name);
        next.input_type = channel.input_type;
        next.steps.reserve(channel.steps.size());
        for (StepV9& step : channel.steps) {
            next.steps.push_back(StepV14{.id = step.id,
                                         .name = std::move(step.name),
                                         .kind = step_kind_v14_of(std::move(step.kind)),
                                         .bypassed = step.bypassed,
                                         .label = std::move(step.label)});
        }
    }
    upgraded.outputs = std::move(mixer.outputs);
    return upgraded;
}

// Clips and their inputs gain empty descriptions, and each clip's mixer is rebuilt by
// upgrade_mixer_v9_to_v14.
StoredDocumentV14 upgrade_v13_to_v14(StoredDocumentV13 document) {
    StoredDocumentV14 upgraded{.meta = std::move(document.meta),
                               .clips = {},
                               .clip_tree = std::move(document.clip_tree),
                               .assets = std::move(document.assets)};
    while (!document.clips.empty()) {
        auto node = document.clips.extract(document.clips.begin());
        ClipV13& clip = node.mapped();
        upgraded.clips.emplace_hint(upgraded.clips.end(), node.key(),
                                    ClipV14{.name = std::move(clip.name),
                                            .description = {},
                                            .color = clip.color,
                                            .is_public = clip.is_public,
                                            .core = std::move(clip.core),
                                            .core_input_values = std::move(clip.core_input_values),
                                            .instances = std::move(clip.instances),
                                            .inputs = inputs_v14_of(std::move(clip.inputs)),
                                            .modulators = std::move(clip.modulators),
                                            .mixer = upgrade_mixer_v9_to_v14(std::move(clip.mixer)),
                                            .connections = std::move(clip.connections)});
    }
    return upgraded;
}

}  // namespace kalvo::document
