/*
 * Turns a StoredDocument into the in-memory Document. assemble_read_document migrates it to the
 * format-14 form, checks the tempo, places the clip tree, converts assets with their hex content
 * hashes, then converts clips one at a time: each must name only instances it holds, each once,
 * and then loses unnamed instances and undeclared core inputs. Metadata text is tidied, and only
 * once every clip is in the document are modulations with undeclared targets removed, through a
 * DanglingTargetWalk that next_dangling_target fills one clip at a time. Hard faults return a
 * StorageError; drops are logged as warnings when those are enabled.
 */
#include "src/document/storage/assemble.hpp"

#include <algorithm>
#include <set>

#include "src/document/clip/core/core_ids.hpp"
#include "src/document/storage/clip_from_record.hpp"
#include "src/document/storage/migrate.hpp"
#include "src/document/storage/tidy.hpp"
#include "src/document/storage/tree_placement.hpp"
#include "src/document/target_declaration.hpp"
#include "support/debug.hpp"
#include "support/fatal.hpp"
#include "support/log.hpp"

namespace kalvo::document {
namespace {

using support::LogLevel;

// Inclusive bounds: a stored tempo of 20 or 999 is kept, while 19.9 or 1000 fails as OutOfRange.
constexpr float tempo_min = 20.0f;
constexpr float tempo_max = 999.0f;

void warn(std::initializer_list<support::LogField> fields) {
    support::log_event(LogLevel::Warn, storage_log_target, fields);
}

// Callers test this before building uuid and debug texts, so nothing is formatted when warnings
// are off.
bool warnings_wanted() { return support::log_enabled(LogLevel::Warn, storage_log_target); }

std::expected<DocumentValue, StorageError> checked_tempo(const ContextValuesV11& stored) {
    using Error = StorageError::ContextValueError;
    // Only the tempo entry is read; it becomes the one context value the document receives.
    const auto tempo = stored.find(ContextKeyV11::Tempo);
    if (tempo == stored.end())
        return std::unexpected(
            StorageError{Error{.reason = ContextValueReason::Missing, .found = std::nullopt}});
    // The kind is the stored variant's index, so ValueKind must list its kinds in the variant's
    // alternative order.
    const auto kind = static_cast<ValueKind>(tempo->second.value.index());
    const float* value = std::get_if<float>(&tempo->second.value);
    if (value == nullptr) {
        // A tempo that is not a float reports its kind and 0 as the value.
        return std::unexpected(StorageError{
            Error{.reason = ContextValueReason::NotDecimal, .found = kind, .value = 0}});
    }
    // A value that compares false (NaN) fails as well.
    if (!(tempo_min <= *value && *value <= tempo_max)) {
        return std::unexpected(StorageError{
            Error{.reason = ContextValueReason::OutOfRange, .found = kind, .value = *value}});
    }
    return DocumentValue::decimal(*value);
}

int hex_digit_value(char c) {
    // Accepts both letter cases, so ABCDEF and abcdef decode alike; anything else gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

dravel::ChannelCount channel_count_of(ChannelLayoutV8 layout) {
    // Any layout other than Stereo becomes Mono.
    return layout == ChannelLayoutV8::Stereo ? dravel::ChannelCount::Stereo
                                             : dravel::ChannelCount::Mono;
}

AssetEntry asset_entry_of(AssetEntryV9 stored, const std::array<std::uint8_t, 32>& hash) {
    // The stored kind must hold AudioAssetMetaV9; std::get throws std::bad_variant_access
    // otherwise. The parsed hash replaces the stored hex text.
    AudioAssetMetaV9& audio = std::get<AudioAssetMetaV9>(stored.kind.value);
    return AssetEntry{
        .path = std::move(stored.path),
        .original_filename = std::move(stored.original_filename),
        .imported_at = stored.imported_at,
        .content_hash = hash,
        .file_size_bytes = stored.file_size_bytes,
        .kind = AudioAssetMeta{.container = std::move(audio.container),
                               .codec = std::move(audio.codec),
                               .sample_format = audio.sample_format,
                               .bits_per_sample = audio.bits_per_sample,
                               .channel_layout = channel_count_of(audio.channel_layout),
                               .duration_frames = audio.duration_frames,
                               .sample_rate = audio.sample_rate},
    };
}

// Step 5.2: every id the core names is an instance of the clip, named once.
std::expected<void, StorageError> check_named_instances(ClipId id, const Clip& clip) {
    using Error = StorageError::NamedInstanceError;
    // Fails on the first instance, in the order core_instance_ids lists them, that the clip lacks
    // or that appears twice.
    std::set<InstanceId> named;
    for (const InstanceId instance : core_instance_ids(clip.core)) {
        if (!clip.instances.contains(instance)) {
            return std::unexpected(StorageError{Error{NamedInstanceReason::Missing, id, instance}});
        }
        // insert reports false for an id already seen, which marks the repeat.
        if (!named.insert(instance).second) {
            return std::unexpected(
                StorageError{Error{NamedInstanceReason::Repeated, id, instance}});
        }
    }
    return {};
}

// Step 5.3: drops the instances the core does not name and the outputs that came from them.
void drop_unnamed_instances(ClipId id, Clip& clip) {
    const std::vector<InstanceId> named_ids = core_instance_ids(clip.core);
    const support::HashSet<InstanceId> named(named_ids.begin(), named_ids.end());
    // Ids are gathered before any erase, so the loop never erases from clip.instances while
    // iterating it.
    std::vector<InstanceId> unnamed;
    for (const auto& [instance, _] : clip.instances) {
        if (!named.contains(instance)) unnamed.push_back(instance);
    }
    if (unnamed.empty()) return;
    // Sorted so the binary_search below works and the warnings come out in id order.
    std::sort(unnamed.begin(), unnamed.end());
    for (const InstanceId instance : unnamed) clip.instances.erase(instance);
    // Only outputs of a dropped instance go; core outputs always stay.
    std::erase_if(clip.connections.outputs, [&](const auto& entry) {
        const auto* source = std::get_if<OutputPath::InstanceOutput>(&entry.first.value);
        return source != nullptr &&
               std::binary_search(unnamed.begin(), unnamed.end(), source->instance);
    });
    if (!warnings_wanted()) return;
    const std::string clip_text = support::uuid_text(id.uuid);
    for (const InstanceId instance : unnamed) {
        const std::string instance_text = support::uuid_text(instance.uuid);
        warn({{"message", "Dropped an instance its clip's core doesn't name"},
              {"clip", clip_text},
              {"instance", instance_text}});
    }
}

// The core inputs the clip's core declares, for lookups.
support::HashSet<CoreInputId> declared_core_inputs(const Clip& clip) {
    const std::vector<CoreInputId> ids = core_input_ids(clip.core);
    return support::HashSet<CoreInputId>(ids.begin(), ids.end());
}

// Step 5.4: drops values and modulations of core inputs the core does not declare.
void drop_undeclared_core_inputs(ClipId id, Clip& clip) {
    const support::HashSet<CoreInputId> declared = declared_core_inputs(clip);
    const auto undeclared = [&](const CoreInputId& input) { return !declared.contains(input); };
    // A std::set, so an input dropped from both the values and the modulations is warned once, in
    // key order.
    std::set<CoreInputId> dropped;
    std::erase_if(clip.core_input_values, [&](const auto& entry) {
        if (!undeclared(entry.first)) return false;
        dropped.insert(entry.first);
        return true;
    });
    std::erase_if(clip.connections.modulations, [&](const auto& entry) {
        const auto* target = std::get_if<InputPath::CoreInput>(&entry.first.value);
        // Only CoreInput targets are judged here; other targets wait for the dangling step.
        if (target == nullptr || !undeclared(target->id)) return false;
        dropped.insert(target->id);
        return true;
    });
    if (dropped.empty() || !warnings_wanted()) return;
    const std::string clip_text = support::uuid_text(id.uuid);
    for (const CoreInputId& input : dropped) {
        warn({{"message", "Dropped what a clip held for a core input its core doesn't declare"},
              {"clip", clip_text},
              {"input", input.view()}});
    }
}

std::vector<std::string> tidied_authors(const std::vector<std::string>& stored) {
    // E.g. {" a ", "  "} becomes {"a"}: each entry is trimmed and one left empty is dropped.
    std::vector<std::string> authors;
    authors.reserve(stored.size());
    for (const std::string& author : stored) {
        const std::string_view trimmed = trimmed_whitespace(author);
        if (!trimmed.empty()) authors.emplace_back(trimmed);
    }
    // Logs only when trimming or dropping changed the list.
    if (authors != stored && support::log_enabled(LogLevel::Info, storage_log_target)) {
        const std::string was = support::debug_text(stored);
        support::log_event(
            LogLevel::Info, storage_log_target,
            {{"message", "Tidied whitespace in a read list"}, {"field", "author"}, {"was", was}});
    }
    return authors;
}

// Whether the target is declared. A core input counts as declared when the clip's core lists it
// (`declared`, its core inputs): every input a core lists has a declaration of its kind.
bool has_declaration(const ClipLookups& lookups, const Clip& clip,
                     const support::HashSet<CoreInputId>& declared, const InputPath& target) {
    // Core inputs are judged against the core's own list rather than the lookups.
    if (const auto* core = std::get_if<InputPath::CoreInput>(&target.value))
        return declared.contains(core->id);
    return lookups.input_path_declaration(clip, target).has_value();
}

// Step 9: every modulation whose target has no declaration.
void drop_dangling_targets(Document& document) {
    std::vector<DanglingTarget> dangling;
    // All dangling targets are gathered before any erase, so the walk reads modulation maps that
    // nothing is changing.
    DanglingTargetWalk walk(document);
    while (auto target = next_dangling_target(walk)) dangling.push_back(std::move(*target));
    for (const auto& [clip, target] : dangling) {
        const auto found = document.clips.find(clip);
        // The clip id came from this document's own clips, so a miss is fatal.
        if (found == document.clips.end()) support::fatal("the clip was just read");
        found->second.connections.modulations.erase(target);
    }
    if (dangling.empty() || !warnings_wanted()) return;
    for (const auto& [clip, target] : dangling) {
        const std::string clip_text = support::uuid_text(clip.uuid);
        const std::string target_text = support::debug_text(target);
        warn({{"message", "Dropped what a clip wired to a target it no longer holds"},
              {"clip", clip_text},
              {"target", target_text}});
    }
}

}  // namespace

std::expected<std::array<std::uint8_t, 32>, std::string> parse_content_hash(std::string text) {
    std::array<std::uint8_t, 32> bytes{};
    // Exactly 64 characters, two hex digits per byte; on any failure the original text is handed
    // back for the error.
    if (text.size() != 2 * bytes.size()) return std::unexpected(std::move(text));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::unexpected(std::move(text));
        // E.g. the pair 7f gives 7*16+15 = 127.
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::vector<DanglingTarget> dangling_target_of_clip(const Document& document, ClipId id,
                                                    const Clip& clip) {
    std::vector<DanglingTarget> dangling;
    const support::HashSet<CoreInputId> declared = declared_core_inputs(clip);
    const ClipLookups lookups(document);  // indexes this clip's steps once
    for (const auto& [target, _] : clip.connections.modulations) {
        if (const auto* input = std::get_if<InputPath::InstanceInput>(&target.value)) {
            const auto instance = clip.instances.find(input->instance);
            // An input of an instance whose clip is absent from the document can't be checked
            // against that clip, so it is kept; an instance missing from this clip falls through
            // to the declaration check.
            if (instance != clip.instances.end() && !document.clips.contains(instance->second.clip))
                continue;  // kept: the instance plays a clip the document lacks
        }
        if (!has_declaration(lookups, clip, declared, target)) dangling.emplace_back(id, target);
    }
    return dangling;
}

std::optional<DanglingTarget> next_dangling_target(DanglingTargetWalk& walk) {
    // Refills pending from the next clip whenever the current batch is used up, skipping clips
    // with nothing dangling; walk.at moves past each clip once it is read.
    while (walk.next == walk.pending.size()) {
        if (walk.at == walk.document->clips.end()) return std::nullopt;
        walk.pending = dangling_target_of_clip(*walk.document, walk.at->first, walk.at->second);
        walk.next = 0;
        ++walk.at;
    }
    // Moves the target out, since each pending entry is handed out once.
    return std::move(walk.pending[walk.next++]);
}

std::expected<Document, StorageError> assemble_read_document(StoredDocument stored,
                                                             support::UuidSource& ids) {
    // Every later step reads only the format-14 form.
    auto upgraded = migrate_stored_document(std::move(stored), ids);
    if (!upgraded) return std::unexpected(std::move(upgraded.error()));
    StoredDocumentV14& project = *upgraded;

    Document document;
    auto tempo = checked_tempo(project.meta.context_values);
    if (!tempo) return std::unexpected(std::move(tempo.error()));
    document.context_values.emplace(ContextKey::Tempo, *tempo);

    place_checked_tree(document.clip_tree, std::move(project.clip_tree), TreeParent::root());

    document.assets.entries.reserve(project.assets.size());
    for (auto& [id, entry] : project.assets) {
        // A malformed hash fails the whole read, reporting the text and the asset's id.
        auto hash = parse_content_hash(std::move(entry.content_hash));
        if (!hash) {
            return std::unexpected(
                StorageError{StorageError::BadContentHash{std::move(hash.error()), id}});
        }
        insert_asset(document.assets, id, asset_entry_of(std::move(entry), *hash));
    }

    document.clips.reserve(project.clips.size());
    // Each stored clip is released as soon as it is converted.
    while (!project.clips.empty()) {
        // Extracting the node removes it from project.clips, so the loop ends once every clip is
        // converted.
        auto stored_clip = project.clips.extract(project.clips.begin());
        const ClipId id = stored_clip.key();
        Clip clip = clip_from_record(id, std::move(stored_clip.mapped()));
        // A core naming a missing or repeated instance fails the whole read; the drops below run
        // only on clips that pass.
        if (auto named = check_named_instances(id, clip); !named)
            return std::unexpected(std::move(named.error()));
        drop_unnamed_instances(id, clip);
        drop_undeclared_core_inputs(id, clip);
        document.clips.emplace(id, std::move(clip));
    }

    document.name = tidy_read_text("project title", std::move(project.meta.name));
    document.authors = tidied_authors(project.meta.authors);
    document.description =
        tidy_read_text("project description", std::move(project.meta.description));
    document.id = project.meta.id;
    document.sample_rate = project.meta.sample_rate;

    // Runs last because an instance input is judged against the clip the instance plays, which
    // must already be in document.clips.
    drop_dangling_targets(document);
    return document;
}

}  // namespace kalvo::document
