/*
 * Cuts an emitted event into fixed-size parts and glues a stream of parts back into events.
 * probe_event_parts checks the payload once and records in an EventPartCursor the first tag,
 * element, value count and number of body parts. EventPartCursor::part then builds any single part
 * on demand from the borrowed event, filling value slots through stream_event_parts, so no buffer
 * is needed. On the reading side, assemble_probe_parts keeps one PendingAssembly in the
 * EventAssembler, counts down the continuations that the first part's header promises, appends
 * each payload, and passes the finished record to finish_assembly.
 */
#include "src/run/event_parts.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "support/fatal.hpp"
#include "tindra/data_type/timing.hpp"
#include "tindra/io/stream_data_shape.hpp"

namespace kalvo::run {
namespace {

// ⌈n / d⌉ without overflow.
std::uint64_t ceil_div(std::uint64_t n, std::uint64_t d) { return n / d + (n % d != 0 ? 1 : 0); }

// The number of first and continuation parts of an event.
std::uint64_t body_part_count(std::uint64_t values, std::uint64_t path_length) {
    // Each part carries 8 path entries and 32 values, so the longer half decides, and the third
    // term keeps at least the first part. For 33 values and 3 entries: ⌈33/32⌉ = 2 and ⌈3/8⌉ = 1,
    // giving 2 parts; 0 and 0 gives 1. ceil_div uses a quotient plus a remainder test, not (n + d
    // − 1) / d, which could wrap near the u64 limit.
    return std::max({ceil_div(values, part_value_slots), ceil_div(path_length, part_path_entries),
                     std::uint64_t{1}});
}

// The part element of a payload element; the payload checks stop on the others.
ValueElement value_element_of(tindra::PrimitiveType type) {
    // Only the three 32-bit element types map; Unit and both 64-bit types stop the run, so a
    // cursor's element is Bool, I32 or F32.
    switch (type) {
        case tindra::PrimitiveType::Bool: return ValueElement::Bool;
        case tindra::PrimitiveType::I32: return ValueElement::I32;
        case tindra::PrimitiveType::F32: return ValueElement::F32;
        case tindra::PrimitiveType::Unit:
            support::fatal_message("Kalvo probes never emit unit (bare-trigger) payloads");
        case tindra::PrimitiveType::I64:
        case tindra::PrimitiveType::F64:
            support::fatal_message("Kalvo probes never emit 64-bit element types");
    }
    support::fatal_message("Kalvo probes never emit unit (bare-trigger) payloads");
}

// How many values a checked dense payload gives: one per lane, or one per channel of a stream
// that has a last frame.
std::uint64_t payload_value_count(const tindra::DataRef& payload) {
    if (const tindra::ElementSlice* lanes = payload.uniform()) return lanes->count;
    const tindra::StreamRef& stream = *payload.stream();
    return stream.shape.frame_count == 0 ? 0 : stream.shape.channels;
}

// The note pairs of a note activity probe's lanes (already checked: Uniform, at least 130).
NotePairs note_pairs_of(std::span<const std::int32_t> lanes) {
    NotePairs pairs{};
    // Only lanes past the first 130 carry activity flags, so the filled pair count is the flag
    // count capped at 130: 130 lanes fill none, 200 fill 70, 260 or more fill all 130. The caller
    // has already checked size ≥ 130, so the subtraction does not wrap. Unfilled pairs keep the
    // default {Empty, 0}.
    const std::uint64_t filled =
        std::min<std::uint64_t>(lanes.size() - note_pair_count, note_pair_count);
    for (std::uint64_t k = 0; k < filled; ++k) {
        // The lane is read as unsigned, so a negative lane compares above 255: −1 becomes
        // 0xFFFFFFFF, whose low byte is 255.
        const auto v = static_cast<std::uint32_t>(lanes[k]);
        const auto low = static_cast<std::uint8_t>(v & 0xFF);
        NotePair& pair = pairs[k];
        // The note keeps the low byte even when the pair ends up Empty: 256 gives note 0, and 128
        // gives 128.
        pair.note = low;
        // A pair is live only for lane values 1 to 127. The value must fit a byte, and that byte
        // read as signed must be positive, which rules out 0 and 128 to 255. A live pair is Active
        // when its flag lane is nonzero and Silent otherwise.
        if (v <= 255 && static_cast<std::int8_t>(low) > 0) {
            pair.state = lanes[note_pair_count + k] != 0 ? NoteState::Active : NoteState::Silent;
        } else {
            pair.state = NoteState::Empty;
        }
    }
    return pairs;
}

// The 32-bit slot of element `index` of a dense backing.
std::uint32_t slot_of(ValueElement element, const tindra::ElementSlice& backing,
                      std::uint64_t index) {
    switch (element) {
        case ValueElement::Bool:
            // Read as a byte: a Bool element is 0 or 1, and any other byte counts as true.
            return static_cast<const unsigned char*>(backing.data)[index] != 0 ? 1 : 0;
        case ValueElement::I32:
            // I32 and F32 slots hold the element's bit pattern, so finish_assembly can bit_cast
            // them back without loss.
            return std::bit_cast<std::uint32_t>(backing.typed<std::int32_t>()[index]);
        case ValueElement::F32: return std::bit_cast<std::uint32_t>(backing.typed<float>()[index]);
    }
    return 0;
}

}  // namespace

const PartPayload& EventPart::payload() const {
    if (const PartPayload* payload = std::get_if<PartPayload>(&body)) return *payload;
    support::fatal_message("a note activity part has no path entries or values");
}

const NotePairs& EventPart::notes() const {
    if (const NotePairs* notes = std::get_if<NotePairs>(&body)) return *notes;
    support::fatal_message("only a note activity part holds note pairs");
}

EventPartCursor probe_event_parts(const EmittedEvent& emitted) {
    // The cursor keeps a pointer to `emitted`, so the event must outlive every part(index) call.
    EventPartCursor cursor(emitted);
    const tindra::EmittedEvent& event = emitted.event;
    const std::uint64_t path_length = event.path.size();
    // A missing payload gives a bare first part even for a note activity kind, so such an event
    // gets no note part.
    if (!event.payload) {
        cursor.first_tag_ = PartTag::FirstBare;
    } else if (event.code >= first_note_activity_kind) {
        const tindra::ElementSlice* lanes = event.payload->uniform();
        if (lanes == nullptr) support::fatal_message("a note activity probe emits uniform lanes");
        const std::span<const std::int32_t> values = lanes->typed<std::int32_t>();
        // Fewer than 130 lanes cannot hold the note numbers; exactly 130 is accepted and fills no
        // pairs.
        if (values.size() < note_pair_count) support::fatal_message("mid > len");
        cursor.first_tag_ = PartTag::FirstWithNotes;
        // The pairs are worked out once here and copied into the NoteActivity part, so part()
        // never re-reads the lanes for it.
        cursor.notes_ = note_pairs_of(values);
        cursor.has_notes_ = true;
    } else {
        const tindra::DataRef& payload = *event.payload;
        // The element type first: a structured event has none and stops there.
        cursor.element_ = value_element_of(tindra::data_ref_element_type(payload).element());
        // This runs after the element check, so an event-timed payload with a valid element stops
        // here with the channels guard.
        if (payload.timing() == tindra::Timing::Event)
            support::fatal_message(tindra::guard_text::channels);
        cursor.first_tag_ = PartTag::FirstWithValues;
        cursor.value_count_ = payload_value_count(payload);
    }
    // value_count_ stays 0 for bare and note activity events, so their body part count follows the
    // path alone. A 9-entry path gives 2 parts, plus the note part when there is one.
    cursor.body_parts_ = body_part_count(cursor.value_count_, path_length);
    return cursor;
}

std::uint64_t stream_event_parts(ValueElement element, const tindra::DataRef& payload,
                                 std::uint64_t skip, std::span<std::uint32_t> slots) {
    // The total is recomputed from the payload on each call, so a skip at or past the end writes
    // nothing and leaves the slots untouched.
    const std::uint64_t total = payload_value_count(payload);
    if (skip >= total) return 0;
    // A call writes at most 32 values and never runs past the span: with 70 values and skip 64, it
    // writes 6.
    const std::uint64_t count =
        std::min({total - skip, static_cast<std::uint64_t>(slots.size()), part_value_slots});
    if (const tindra::ElementSlice* lanes = payload.uniform()) {
        for (std::uint64_t i = 0; i < count; ++i) slots[i] = slot_of(element, *lanes, skip + i);
        return count;
    }
    const tindra::StreamRef& stream = *payload.stream();
    const std::uint64_t last = stream.shape.frame_count - 1;  // the stream has frames: count > 0
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t start =
            tindra::read_channel_start(stream.shape, stream.backing.count, skip + i);
        // A channel's value at the last frame is its start plus `last` steps of frame_stride. For
        // 3 interleaved frames of 2 channels holding 1 to 6, this gives 5 and 6.
        slots[i] = slot_of(element, stream.backing, start + last * stream.shape.frame_stride);
    }
    return count;
}

EventPart EventPartCursor::part(std::uint64_t index) const {
    support::check_index(index, part_count());
    EventPart part;
    // The note part is the index just past the body parts; because index < part_count(), this is
    // reached only when the event has one.
    if (index == body_parts_) {
        part.tag = PartTag::NoteActivity;
        part.body = notes_;
        return part;
    }
    const tindra::EmittedEvent& event = event_->event;
    // Only part 0 gets a header; continuations keep a zeroed header, which the assembler never
    // reads.
    if (index == 0) {
        part.tag = first_tag_;
        part.header = EventPartHeader{
            .element = element_,
            .value_count = value_count_,
            .pipeline = event.pipeline,
            .stage = event.stage,
            .segment_start = event.segment.start,
            .segment_end = event.segment.end,
            .path_length = event.path.size(),
            .voice_id = event_->voice_id,
            .kind = event.code,
        };
    } else {
        part.tag = PartTag::Continuation;
    }
    PartPayload& payload = std::get<PartPayload>(part.body);
    // Part i carries path entries 8i to 8i + 7 and values 32i to 32i + 31. A part past the end of
    // either half leaves that half zero, as the default body is a zeroed PartPayload.
    const std::uint64_t path_from = index * part_path_entries;
    if (path_from < event.path.size()) {
        const std::uint64_t n = std::min(event.path.size() - path_from, part_path_entries);
        std::copy_n(event.path.begin() + static_cast<std::ptrdiff_t>(path_from), n,
                    payload.path.begin());
    }
    // FirstBare and FirstWithNotes parts carry no values, so their slots stay zero.
    if (first_tag_ == PartTag::FirstWithValues)
        (void)stream_event_parts(element_, *event.payload, index * part_value_slots,
                                 payload.values);
    return part;
}

// ---- reassembly ----

void append_part_payload(PendingAssembly& pending, const PartPayload& payload) {
    // Only what is still missing of the whole event is taken, so the zero padding of the last part
    // is never appended. A 9-entry path takes 8 entries from the first part and 1 from the
    // continuation.
    const std::uint64_t path_n =
        std::min<std::uint64_t>(pending.path_total - pending.path.size(), part_path_entries);
    pending.path.insert(pending.path.end(), payload.path.begin(),
                        payload.path.begin() + static_cast<std::ptrdiff_t>(path_n));
    if (pending.first_tag == PartTag::FirstWithValues) {
        const std::uint64_t value_n =
            std::min<std::uint64_t>(pending.value_total - pending.values.size(), part_value_slots);
        pending.values.insert(pending.values.end(), payload.values.begin(),
                              payload.values.begin() + static_cast<std::ptrdiff_t>(value_n));
    }
}

AssembledEvent finish_assembly(PendingAssembly pending, const NotePairs* notes) {
    AssembledEvent event;
    event.path = std::move(pending.path);
    event.pipeline = pending.header.pipeline;
    event.stage = pending.header.stage;
    event.segment_start = pending.header.segment_start;
    event.segment_end = pending.header.segment_end;
    event.voice_id = pending.header.voice_id;
    event.kind = pending.header.kind;
    // Note pairs take precedence; otherwise FirstBare and FirstWithNotes keep the default Absent
    // values.
    if (notes != nullptr) {
        event.values = event_values::NoteActivity{*notes};
    } else if (pending.first_tag == PartTag::FirstWithValues) {
        const std::vector<std::uint32_t>& words = pending.values;
        switch (pending.header.element) {
            case ValueElement::Bool: {
                std::vector<std::uint8_t> bools(words.size());
                std::transform(words.begin(), words.end(), bools.begin(), [](std::uint32_t w) {
                    // Any nonzero word becomes 1, so 7 and 0xFFFFFFFF both arrive as 1.
                    return static_cast<std::uint8_t>(w != 0 ? 1 : 0);
                });
                event.values = event_values::Bool{std::move(bools)};
                break;
            }
            case ValueElement::I32: {
                std::vector<std::int32_t> ints(words.size());
                std::transform(words.begin(), words.end(), ints.begin(),
                               [](std::uint32_t w) { return std::bit_cast<std::int32_t>(w); });
                event.values = event_values::I32{std::move(ints)};
                break;
            }
            case ValueElement::F32: {
                std::vector<float> floats(words.size());
                std::transform(words.begin(), words.end(), floats.begin(),
                               [](std::uint32_t w) { return std::bit_cast<float>(w); });
                event.values = event_values::F32{std::move(floats)};
                break;
            }
        }
    }
    return event;
}

std::optional<AssembledEvent> assemble_probe_parts(EventAssembler& assembler,
                                                   const EventPart& part) {
    switch (part.tag) {
        case PartTag::FirstBare:
        case PartTag::FirstWithValues:
        case PartTag::FirstWithNotes: {
            const bool with_values = part.tag == PartTag::FirstWithValues;
            // This is checked before anything is kept. A first part whose element is outside the
            // three also discards any assembly in progress, which confines finish_assembly's
            // element switch to its three cases.
            if (with_values && part.header.element > ValueElement::F32) {
                assembler.pending.reset();  // no such element: not an event of ours
                return std::nullopt;
            }
            PendingAssembly pending;
            pending.header = part.header;
            pending.first_tag = part.tag;
            pending.path_total = part.header.path_length;
            pending.value_total = with_values ? part.header.value_count : 0;
            // The first part counts as one body part, so this is the number of continuations still
            // due: 40 values and no path give ⌈40/32⌉ − 1 = 1.
            pending.parts_expected = body_part_count(pending.value_total, pending.path_total) - 1;
            pending.path.reserve(pending.path_total);
            pending.values.reserve(pending.value_total);
            append_part_payload(pending, part.payload());
            // A first part replaces an assembly still waiting for its parts.
            assembler.pending = std::move(pending);
            break;
        }
        case PartTag::Continuation:
            // A continuation with nothing pending, as in a sequence that starts mid-way, is
            // dropped without touching state.
            if (!assembler.pending) return std::nullopt;
            // One continuation too many ends the whole assembly, not just this part.
            if (assembler.pending->parts_expected == 0) {
                assembler.pending.reset();
                return std::nullopt;
            }
            assembler.pending->parts_expected -= 1;
            append_part_payload(*assembler.pending, part.payload());
            break;
        case PartTag::NoteActivity: {
            // The pending assembly is taken out first, so a note part ends it whether it completes
            // or is rejected.
            std::optional<PendingAssembly> pending = std::exchange(assembler.pending, std::nullopt);
            if (!pending || pending->parts_expected != 0 ||
                pending->first_tag != PartTag::FirstWithNotes)
                return std::nullopt;
            return finish_assembly(std::move(*pending), &part.notes());
        }
        // Any tag outside the five drops the assembly.
        default: assembler.pending.reset(); return std::nullopt;
    }
    // This is reached after a first part or a continuation. The event completes once no
    // continuations are due, except a FirstWithNotes event, which still waits for its note part.
    // So a first part needing no continuations completes at once.
    if (assembler.pending->parts_expected != 0 ||
        assembler.pending->first_tag == PartTag::FirstWithNotes)
        return std::nullopt;
    std::optional<PendingAssembly> done = std::exchange(assembler.pending, std::nullopt);
    return finish_assembly(std::move(*done));
}

}  // namespace kalvo::run
