// Emitted events cut into fixed-size parts on the render side and glued back on the control
// side.
//
// A run's probes and some operators emit events: a typed value set (or none) tagged with the
// call path of the frames that were active. The rings that carry the render side's news hold
// fixed-size records, so an event crosses as parts: a first part (header, up to 8 call-path
// entries, up to 32 values), continuations (the next 8 entries and 32 values each), and for a
// note activity probe a last part of 130 note pairs. Cutting allocates nothing: the cursor and
// the part being written live on the render thread's stack. The reader's assembler keeps at most
// one event in progress and silently drops any sequence that does not follow the rules (one that
// starts in the middle, or that a full ring cut short).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <variant>
#include <vector>

#include "src/run/ids.hpp"
#include "support/tagged_variant.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/operator/call_frame.hpp"
#include "tindra/operator/run_context.hpp"

namespace kalvo::run {

// What the event kinds mean: 0 to 5 the operators' own events, from 1,024 the probes of the
// program's probe table (entry kind − 1,024), from 16,777,216 its note activity probes.
inline constexpr std::uint32_t first_probe_kind = 1024;
inline constexpr std::uint32_t first_note_activity_kind = 16777216;

// One event emitted during one block by one voice: the machine's record and the voice.
struct EmittedEvent {
    tindra::EmittedEvent event;  // its `code` is the event's kind
    VoiceId voice_id;
};

// The first byte of every part.
enum class PartTag : std::uint8_t {
    FirstBare = 0,        // header and path; no values
    FirstWithValues = 1,  // header, path and values
    FirstWithNotes = 2,   // header and path; a NoteActivity part follows
    Continuation = 3,     // the next path entries and values
    NoteActivity = 4,     // the 130 note pairs
};

// The element of an event's values, numbered for the parts.
enum class ValueElement : std::uint8_t { Bool = 0, I32 = 1, F32 = 2 };

inline constexpr std::uint64_t part_path_entries = 8;
inline constexpr std::uint64_t part_value_slots = 32;
inline constexpr std::uint64_t note_pair_count = 130;

// The header of a first part.
struct EventPartHeader {
    ValueElement element = ValueElement::Bool;  // of the values; read for FirstWithValues
    std::uint64_t value_count = 0;              // of the whole event
    tindra::PipelineIndex pipeline;             // the emitting frame's
    std::uint64_t stage = 0;                    // the emitting stage
    std::uint64_t segment_start = 0;            // the emitting frame's frames [start, end)
    std::uint64_t segment_end = 0;
    std::uint64_t path_length = 0;  // of the whole event
    VoiceId voice_id;
    std::uint32_t kind = 0;
};

// The path entries and value slots of one part; those beyond what it carries are zero. A slot
// holds a Bool as 0 or 1, an I32 as itself and an F32 as its bits.
struct PartPayload {
    std::array<tindra::CallSite, part_path_entries> path{};
    std::array<std::uint32_t, part_value_slots> values{};
};

// A note's state in the 130 pairs of a note activity probe.
enum class NoteState : std::uint8_t { Silent = 0, Active = 1, Empty = 2 };

struct NotePair {
    NoteState state = NoteState::Empty;
    std::uint8_t note = 0;  // the note number, 1 to 127; meaningless for an empty slot
    friend bool operator==(const NotePair&, const NotePair&) = default;
};

using NotePairs = std::array<NotePair, note_pair_count>;

struct EventPart {
    PartTag tag = PartTag::FirstBare;
    EventPartHeader header;  // first parts; zero in the others
    // The note pairs exactly for NoteActivity, the payload for the other tags.
    std::variant<PartPayload, NotePairs> body;

    const PartPayload& payload() const;  // stops unless the part has one
    const NotePairs& notes() const;      // stops unless the part has them
};

static_assert(std::is_trivially_copyable_v<EventPart>);

// Everything needed to write the parts of one event. It borrows the event, which must stay as it
// is while parts are written.
class EventPartCursor {
public:
    // Parts 0 to `body_parts() − 1` are the first part and the continuations; a note activity
    // probe adds one NoteActivity part after them.
    std::uint64_t part_count() const { return body_parts_ + (has_notes_ ? 1 : 0); }
    std::uint64_t body_parts() const { return body_parts_; }
    bool has_note_part() const { return has_notes_; }
    PartTag first_tag() const { return first_tag_; }
    ValueElement element() const { return element_; }
    std::uint64_t value_count() const { return value_count_; }

    // Part `index`, below part_count().
    EventPart part(std::uint64_t index) const;

private:
    friend EventPartCursor probe_event_parts(const EmittedEvent& event);
    explicit EventPartCursor(const EmittedEvent& event) : event_(&event) {}

    const EmittedEvent* event_;
    PartTag first_tag_ = PartTag::FirstBare;
    ValueElement element_ = ValueElement::Bool;
    std::uint64_t value_count_ = 0;
    std::uint64_t body_parts_ = 1;
    bool has_notes_ = false;
    NotePairs notes_{};
};

// Checks the event's payload and works out its parts. A note activity probe's payload must be
// Uniform I32 lanes ("a note activity probe emits uniform lanes"), at least 130 of them ("mid >
// len"): lanes 0 to 129 the note numbers, lanes 130 on the activity flags. Any other payload
// gives one value per lane (Uniform) or per channel (Stream: the channel's last frame; a stream
// of 0 frames has no last frame and gives no values). The payload checks are internal errors: a
// Unit element stops with "Kalvo probes never emit unit (bare-trigger) payloads", a 64-bit one
// with "Kalvo probes never emit 64-bit element types", an event payload with the channels
// guard, a structured one with the single-element-type guard.
EventPartCursor probe_event_parts(const EmittedEvent& event);

// Writes the payload's values from value `skip` on into `slots` (at most 32 of them), as far as
// there are values; returns how many it wrote.
std::uint64_t stream_event_parts(ValueElement element, const tindra::DataRef& payload,
                                 std::uint64_t skip, std::span<std::uint32_t> slots);

// ---- reassembly (control side) ----

namespace event_values {
struct Absent {};
struct Bool {
    std::vector<std::uint8_t> values;  // 0 or 1 each
};
struct I32 {
    std::vector<std::int32_t> values;
};
struct F32 {
    std::vector<float> values;
};
struct NoteActivity {
    NotePairs pairs;
};
}  // namespace event_values

enum class EventValuesKind : std::uint8_t { Absent, Bool, I32, F32, NoteActivity };

using EventValues =
    support::TaggedVariant<EventValuesKind, event_values::Absent, event_values::Bool,
                           event_values::I32, event_values::F32, event_values::NoteActivity>;

// One event as the reader gets it back.
struct AssembledEvent {
    EventValues values = event_values::Absent{};
    std::vector<tindra::CallSite> path;
    tindra::PipelineIndex pipeline;
    std::uint64_t stage = 0;
    std::uint64_t segment_start = 0;
    std::uint64_t segment_end = 0;
    VoiceId voice_id;
    std::uint32_t kind = 0;
};

// An event whose first part came and whose other parts are awaited.
struct PendingAssembly {
    EventPartHeader header;
    PartTag first_tag = PartTag::FirstBare;
    std::uint64_t path_total = 0;
    std::uint64_t value_total = 0;  // 0 unless the first tag is FirstWithValues
    std::uint64_t parts_expected = 0;
    std::vector<tindra::CallSite> path;
    std::vector<std::uint32_t> values;
};

// One per reader, used from its thread only.
struct EventAssembler {
    std::optional<PendingAssembly> pending;
};

// Takes the next part in ring order; returns the event that it completes, if any.
std::optional<AssembledEvent> assemble_probe_parts(EventAssembler& assembler,
                                                   const EventPart& part);

// Adds the path entries and (for FirstWithValues) the values that `payload` carries.
void append_part_payload(PendingAssembly& pending, const PartPayload& payload);

// The event: values by the first tag and element (Bool words ≠ 0 as 1), or the note pairs.
AssembledEvent finish_assembly(PendingAssembly pending, const NotePairs* notes = nullptr);

}  // namespace kalvo::run
