/*
 * Turns events emitted by a running program into labelled clip events. resolve_events walks the
 * event's call chain through the program, collecting the labels of each call site plus the labels
 * of the emitting stage, and drops chains that do not match the program. resolve_clip_event splits
 * event kinds into operator events, which get their clip from the last label's instance or from a
 * voice lookup, and probe events, which are checked against a probe-table entry. probe_payload
 * checks the event's values against that entry and produces the typed payload.
 */
#include "src/resolve/resolver.hpp"

#include <limits>
#include <string>

#include "support/fatal.hpp"
#include "support/log.hpp"

namespace kalvo::resolve {
namespace {

constexpr std::string_view log_target = "kalvo::resolve";

// The stage at (pipeline, stage) of the program, or null when either is out of range or the
// pipeline is a tombstone.
const tindra::Stage* find_stage(const tindra::Program& program, tindra::PipelineIndex pipeline,
                                std::uint64_t stage) {
    // The pipeline slot can be empty, so both the index and the slot's contents are checked.
    if (pipeline.value >= program.pipelines.size()) return nullptr;
    const std::optional<tindra::Pipeline>& code = program.pipelines[pipeline.value];
    if (!code || stage >= code->stages.size()) return nullptr;
    return &code->stages[stage];
}

void append(tindra::LabelList& path, const tindra::LabelList& keys) {
    for (const tindra::Label& key : keys.entries()) path.push_back(key);
}

// Returns before building any text when warnings are disabled, so dropped events cost nothing
// extra then.
void warn_dropped(std::uint32_t kind) {
    if (!support::log_enabled(support::LogLevel::Warn, log_target)) return;
    const std::string kind_text = std::to_string(kind);
    support::log_event(
        support::LogLevel::Warn, log_target,
        {{"message", "dropped an event whose call chain doesn't fit the program it resolves against"},
         {"kind", kind_text}});
}

// Indexed by operator event kind. Kind 2 maps to 22 and kind 5 maps to 21.
constexpr std::uint8_t operator_event_types[] = {19, 20, 22, 23, 24, 21};

// An empty list is still returned. Callers that read element 0 check the size themselves.
const std::vector<float>* f32_values(const run::EventValues& values) {
    const auto* f = values.get_if<run::event_values::F32>();
    return f != nullptr ? &f->values : nullptr;
}

// Returns null for an empty list, so callers can read element 0 without checking.
const std::vector<std::int32_t>* i32_values(const run::EventValues& values) {
    const auto* i = values.get_if<run::event_values::I32>();
    return i != nullptr && !i->values.empty() ? &i->values : nullptr;
}

// The type and payload of a probe-table entry's event, or none when the event does not carry
// what its entry asks for.
std::optional<std::pair<std::uint8_t, ClipEventPayload>> probe_payload(
    const Resolver& resolver, const document::ProbeDescriptor& entry,
    const run::EventValues& values) {
    using Out = std::pair<std::uint8_t, ClipEventPayload>;
    // The table entry's kind decides both what values are expected and the resulting type. The
    // event's own kind only selects the entry.
    const std::uint8_t kind = entry.kind;
    switch (kind) {
        case 0:
        case 1:
        case 2: {
            const auto* f = f32_values(values);
            if (f == nullptr || f->size() != 2) return std::nullopt;
            // Kinds 0 to 2 become types 4 to 6, and the values must be exactly two floats. For
            // example, kind 1 with {0.2, 0.4} gives type 5.
            return Out{static_cast<std::uint8_t>(kind + 4), clip_event::Pair{{(*f)[0], (*f)[1]}}};
        }
        case 3:
        case 6:
        case 7: {
            const auto* i = i32_values(values);
            if (i == nullptr) return std::nullopt;
            // Kind 3 becomes type 7, and kinds 6 and 7 become 10 and 11. The flag records whether
            // the first value is non-negative.
            const std::uint8_t type = kind == 3 ? 7 : static_cast<std::uint8_t>(kind + 4);
            return Out{type, clip_event::Signed{(*i)[0], (*i)[0] >= 0}};
        }
        case 4: {
            const auto* b = values.get_if<run::event_values::Bool>();
            if (b == nullptr || b->values.empty()) return std::nullopt;
            return Out{8, clip_event::Flag{b->values[0] != 0}};
        }
        case 5: {
            const auto* i = i32_values(values);
            if (i == nullptr) return std::nullopt;
            const auto symbols = resolver.clip_core_symbols.find(entry.clip);
            if (symbols == resolver.clip_core_symbols.end() ||
                symbols->second.kind != document::ClipKind::Choice)
                support::fatal_message("AnyClipCoreSymbols is not of the correct type");
            const std::int32_t v = (*i)[0];
            const std::uint64_t n = symbols->second.option_count;
            std::optional<std::uint64_t> index;
            // The index is clamped to the last option. For example, v = 7 with 3 options gives
            // index 2; a negative v, or zero options, gives no index.
            if (v >= 0 && n > 0) index = std::min<std::uint64_t>(static_cast<std::uint64_t>(v), n - 1);
            return Out{9, clip_event::Choice{v, index}};
        }
        case 8: {
            const auto* i = i32_values(values);
            if (i == nullptr) return std::nullopt;
            const std::int32_t v = (*i)[0];
            std::optional<std::int32_t> value;
            // The int32 minimum means no value; every other value is kept.
            if (v != std::numeric_limits<std::int32_t>::min()) value = v;
            return Out{12, clip_event::Optional{value}};
        }
        case 9:
        case 10:
        case 11:
        case 12:
        case 13:
        case 14: {
            std::vector<float> all;
            if (const auto* f = f32_values(values)) {
                all = *f;
            } else if (!values.get_if<run::event_values::Absent>()) {
                return std::nullopt;
            }
            // Kinds 9 to 12 become types 0 to 3, and kinds 13 and 14 keep their number.
            const std::uint8_t type = kind <= 12 ? static_cast<std::uint8_t>(kind - 9) : kind;
            return Out{type, clip_event::Values{std::move(all)}};
        }
        case 15: {
            const auto* f = f32_values(values);
            if (f == nullptr || f->empty()) return std::nullopt;
            return Out{15, clip_event::First{(*f)[0]}};
        }
        case 16:
        case 17:
        case 18: {
            const auto* notes = values.get_if<run::event_values::NoteActivity>();
            if (notes == nullptr) return std::nullopt;
            // The kind is passed through unchanged as the type.
            return Out{kind, clip_event::Notes{notes->pairs}};
        }
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<tindra::LabelList> resolve_events(const Resolver& resolver,
                                                const run::AssembledEvent& event) {
    const tindra::Program& program = *resolver.program;
    tindra::LabelList path;
    // Every call site must be a Call stage whose callee is the next frame's pipeline. The last
    // site's next pipeline is the event's own pipeline.
    for (std::uint64_t i = 0; i < event.path.size(); ++i) {
        const tindra::CallSite& site = event.path[i];
        const tindra::PipelineIndex next =
            i + 1 < event.path.size() ? event.path[i + 1].pipeline : event.pipeline;
        const tindra::Stage* stage = find_stage(program, site.pipeline, site.stage);
        const auto* call = stage != nullptr ? stage->get_if<tindra::stage::Call>() : nullptr;
        if (call == nullptr || call->callee != next) {
            warn_dropped(event.kind);
            return std::nullopt;
        }
        // Labels are appended from the outermost call inward, so the emitting stage's labels come
        // last.
        append(path, call->site);
    }
    const tindra::Stage* stage = find_stage(program, event.pipeline, event.stage);
    if (stage == nullptr) {
        warn_dropped(event.kind);
        return std::nullopt;
    }
    if (const auto* emit = stage->get_if<tindra::stage::EmitEvent>()) {
        append(path, emit->labels);
    } else if (stage->get_if<tindra::stage::Process>() == nullptr) {
        warn_dropped(event.kind);
        return std::nullopt;
    }
    return path;
}

std::optional<ClipEvent> resolve_clip_event(const Resolver& resolver,
                                            const run::AssembledEvent& event,
                                            VoiceClipLookup voice_clip) {
    const std::uint32_t kind = event.kind;
    // Kinds 0 to 5 are operator events, and their type comes from the table instead of a probe
    // entry.
    if (kind < std::size(operator_event_types)) {
        std::optional<tindra::LabelList> path = resolve_events(resolver, event);
        if (!path) return std::nullopt;
        std::optional<ClipId> clip;
        // A path with no labels gives no instance, so the clip comes from the caller's voice
        // lookup, if one was given.
        if (path->entries().empty()) {
            if (voice_clip.find != nullptr) clip = voice_clip.find(voice_clip.context, event.voice_id);
        } else {
            // The last label's id is taken as the instance, and its clip comes from the document's
            // instance map.
            const InstanceId instance{path->entries().back().id};
            const auto found = resolver.instance_clips.find(instance);
            if (found != resolver.instance_clips.end()) clip = found->second;
        }
        // An event whose clip cannot be found is dropped.
        if (!clip) return std::nullopt;
        return ClipEvent{
            .path = std::move(*path),
            .type = operator_event_types[kind],
            .entry = std::nullopt,
            .payload = clip_event::Bare{},
            .clip = *clip,
            .voice = event.voice_id,
        };
    }
    // Kinds from 6 up to first_probe_kind are neither operator nor probe events and are dropped.
    if (kind < run::first_probe_kind) return std::nullopt;
    // Kinds from first_note_activity_kind onward count from that base instead, so both ranges
    // index the probe table from 0.
    const std::uint64_t index = kind < run::first_note_activity_kind
                                    ? kind - run::first_probe_kind
                                    : kind - run::first_note_activity_kind;
    if (index >= resolver.probe_table.size() ||
        event.values.get_if<run::event_values::Absent>() != nullptr) {
        // Kinds 9 to 14 take an empty list, but an event without values says nothing.
        return std::nullopt;
    }
    // The index and the values are checked before the path, so an event that would be rejected
    // anyway never walks the call chain.
    std::optional<tindra::LabelList> path = resolve_events(resolver, event);
    if (!path) return std::nullopt;
    const document::ProbeDescriptor& entry = resolver.probe_table[index];
    auto typed = probe_payload(resolver, entry, event.values);
    if (!typed) return std::nullopt;
    // The clip comes from the probe entry, not from the path, and a copy of the entry goes with
    // the event.
    return ClipEvent{
        .path = std::move(*path),
        .type = typed->first,
        .entry = entry,
        .payload = std::move(typed->second),
        .clip = entry.clip,
        .voice = event.voice_id,
    };
}

}  // namespace kalvo::resolve
