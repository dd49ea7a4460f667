#include "src/ops/clip/notes/notes_clip.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "support/splitmix.hpp"
#include "tindra/std/loops.hpp"

namespace kalvo::ops {
namespace {

constexpr std::int32_t note_on_kind = 1;
constexpr std::int32_t note_off_kind = 0;

// One note event at relative frame `frame` of the output window; outside the window it is not
// written, and a full buffer counts it as dropped.
void emit_note(const tindra::StructuredEventMut& notes, std::uint64_t frame, std::int32_t kind,
               std::int64_t key, float pitch, float velocity) {
    const std::array<tindra::ScalarValue, 4> row{
        tindra::ScalarValue::of(kind), tindra::ScalarValue::of(key),
        tindra::ScalarValue::of(pitch), tindra::ScalarValue::of(velocity)};
    // Frames past u32 lie outside every window.
    if (frame > UINT32_MAX) return;
    notes.push(static_cast<std::uint32_t>(frame), row);
}

void emit_note_off(const tindra::StructuredEventMut& notes, std::uint64_t frame,
                   const ActiveNote& note) {
    emit_note(notes, frame, note_off_kind, static_cast<std::int64_t>(note.key), note.pitch, 0.0f);
}

// The clamped tempo and the beats per frame of one frame's tempo input. Both depend on the
// input's bits alone, so a frame whose input has the bits of the frame before reuses that
// frame's values instead of dividing again; a constant tempo is worked out once for the block.
class FrameStep {
public:
    explicit FrameStep(double rate) : rate_(rate) {}

    void at(float tempo) {
        if (known_ && std::bit_cast<std::uint32_t>(tempo) == input_bits_) return;
        known_ = true;
        input_bits_ = std::bit_cast<std::uint32_t>(tempo);
        tempo_ = clamped_tempo(tempo);
        step_ = static_cast<double>(tempo_) / 60.0 / rate_;
        reciprocal_ = 1.0 / step_;
    }
    // Whether frames [start, start + count) of `tempo` all have the bits of the input these
    // values were worked out from, so that `at` would keep them over those frames. A stream at a
    // stride above 1 is not looked at (false).
    bool holds_over(const FrameReader<float>& tempo, std::uint64_t start,
                    std::uint64_t count) const {
        if (!known_) return false;
        if (tempo.is_one_value()) return std::bit_cast<std::uint32_t>(tempo[0]) == input_bits_;
        if (!tempo.is_contiguous()) return false;
        const float* const frames = tempo.data() + start;
        std::uint32_t differ = 0;
        for (std::uint64_t k = 0; k < count; ++k) {
            differ |= std::bit_cast<std::uint32_t>(frames[k]) ^ input_bits_;
        }
        return differ == 0;
    }
    float tempo() const { return tempo_; }
    double step() const { return step_; }              // beats per frame
    double reciprocal() const { return reciprocal_; }  // 1 / step, rounded

private:
    double rate_;
    bool known_ = false;
    std::uint32_t input_bits_ = 0;
    float tempo_ = 0.0f;
    double step_ = 0.0;
    double reciprocal_ = 0.0;
};

// The frames whose beats the frame loop works out before their tail distances are written
// together: the beat chain is serial, the tail distances are not.
constexpr std::uint64_t beat_chunk_frames = 64;

// One step for every frame of a chunk, over which the tempo input keeps its bits.
class ChunkStep {
public:
    explicit ChunkStep(const FrameStep& known)
        : step_(known.step()), reciprocal_(known.reciprocal()) {}

    double take(std::uint64_t /*frame*/, std::uint64_t /*k*/) const { return step_; }
    double step(std::uint64_t /*k*/) const { return step_; }
    double reciprocal(std::uint64_t /*k*/) const { return reciprocal_; }

private:
    double step_;
    double reciprocal_;
};

// The steps of a chunk over which the tempo changes: `take` works out a frame's step from its
// tempo input and keeps it, with its reciprocal, at the frame's place `k` in the chunk.
class FrameSteps {
public:
    FrameSteps(FrameStep& per_frame, const FrameReader<float>& tempo)
        : per_frame_(per_frame), tempo_(tempo) {}

    double take(std::uint64_t frame, std::uint64_t k) {
        per_frame_.at(tempo_[frame]);
        step_[k] = per_frame_.step();
        reciprocal_[k] = per_frame_.reciprocal();
        return step_[k];
    }
    double step(std::uint64_t k) const { return step_[k]; }
    double reciprocal(std::uint64_t k) const { return reciprocal_[k]; }

private:
    FrameStep& per_frame_;
    FrameReader<float> tempo_;
    std::array<double, beat_chunk_frames> step_;
    std::array<double, beat_chunk_frames> reciprocal_;
};

// The tail distances of `count` frames from `start` at the beats `beats` and the steps of
// `steps`, frame by frame: 0 from the tail start on, else the frames to it.
template <typename Steps>
void write_tail_frames(const tindra::ChannelMut<float>& tail, std::uint64_t start,
                       std::uint64_t count, const std::array<double, beat_chunk_frames>& beats,
                       const Steps& steps, double tail_start) {
    for (std::uint64_t k = 0; k < count; ++k) {
        const double x = beats[k];
        tail[start + k] = x >= tail_start
                              ? 0.0f
                              : frames_ahead(tail_start - x, steps.step(k), steps.reciprocal(k));
    }
}

// The same distances into contiguous frames `out`, where no beat nor the tail start is NaN and
// every step is positive. frames_ahead gives the f32 of the quotient bit for bit, and the
// quotients of a chunk's frames, divided side by side in vector registers, cost less than its
// products and their checks. A beat from the tail start on divides 0: +0, the 0 of the
// frame-by-frame form.
template <typename Steps>
void write_tail_quotients(float* out, std::uint64_t count,
                          const std::array<double, beat_chunk_frames>& beats, const Steps& steps,
                          double tail_start) {
    for (std::uint64_t k = 0; k < count; ++k) {
        const double ahead = tail_start - beats[k];
        out[k] = static_cast<float>((ahead > 0.0 ? ahead : 0.0) / steps.step(k));
    }
}

// The earliest end of the sounding notes: no note ends on a beat below it, so while the beat is
// below it no note off is due. A note whose end is NaN makes it −∞, so that every frame looks.
double earliest_end(const std::vector<ActiveNote>& active) {
    double earliest = INFINITY;
    for (const ActiveNote& note : active) {
        if (std::isnan(note.end)) return -INFINITY;
        if (note.end < earliest) earliest = note.end;
    }
    return earliest;
}

// The first table entry whose start is not below `beat`.
std::uint64_t first_not_below(const NoteTable& table, double beat) {
    const auto found =
        std::lower_bound(table.notes.begin(), table.notes.end(), beat,
                         [](const NoteTime& entry, double value) { return entry.start < value; });
    return static_cast<std::uint64_t>(found - table.notes.begin());
}

// Keeps the sounding notes for which `keep` holds, in their order, without allocating.
template <typename Keep>
void keep_sounding(std::vector<ActiveNote>& active, Keep&& keep) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < active.size(); ++k) {
        if (keep(active[k])) active[kept++] = active[k];
    }
    active.resize(kept);
}

// The pending commands of a voice that the runner drives with note commands, all at the block's
// first frame, in place of the clip's own notes.
bool play_override(const NotesClipProcessor& processor, const NotesClipBlock& block,
                   tindra::NoteOverride& override_notes) {
    const std::span<tindra::NoteRecord> records = override_notes.pending;
    override_notes.pending = {};
    if (block.frames == 0) {
        block.playhead[0] = static_cast<float>(processor.extent.head_start);
        block.playhead[1] = 0.0f;
        return override_notes.held;
    }
    for (const tindra::NoteRecord& record : records) {
        const bool on = record.kind == 0;
        emit_note(block.notes, 0, on ? note_on_kind : note_off_kind,
                  static_cast<std::int64_t>(record.id), record.pitch,
                  on ? record.velocity : 0.0f);
    }
    fill_frames(block.tail, 0, block.frames, f32_max);
    block.playhead[0] = static_cast<float>(processor.extent.head_start);
    block.playhead[1] = 0.0f;
    return override_notes.held;
}

// After a program swap: the notes the new table no longer holds end at the block's first frame,
// and the beat finds its place in the new table.
void reconcile(const NotesClipProcessor& processor, const NotesClipBlock& block,
               NotesClipState& state) {
    keep_sounding(state.active, [&](const ActiveNote& note) {
        return keep_active_note(processor, block.notes, note);
    });
    state.start_beat = processor.extent.head_start;
    if (state.started) {
        state.next_note = first_not_below(*processor.notes, state.beat);
    } else {
        state.beat = processor.extent.head_start;
        state.next_note = 0;
    }
    state.table_hash = processor.table_hash;
}

}  // namespace

void NotesClipState::reset() {
    beat = start_beat;
    next_note = 0;
    active.clear();
    started = false;
    synced = false;
    last_playhead = {static_cast<float>(start_beat), 0.0f};
    alive = true;
}

std::unique_ptr<NotesClipState> new_notes_clip_state(const NotesClipProcessor& processor) {
    auto state = std::make_unique<NotesClipState>();
    // No more notes can sound at once than the table has.
    state->active.reserve(processor.entry_count);
    state->beat = processor.extent.head_start;
    state->start_beat = processor.extent.head_start;
    state->last_playhead = {static_cast<float>(processor.extent.head_start), 0.0f};
    state->table_hash = processor.table_hash;
    return state;
}

RunResult notes_clip_processor_run(const NotesClipProcessor& processor, const IoView& io,
                                   OperatorState* state, RunContext& context) {
    NotesClipState& own = checked_state<NotesClipState>(state, clip_state_text, clip_state_text);
    const BodyDistance distance = BodyDistance::input(io);
    support::check_eq(io.inputs.ports.size(), std::size_t{3}, "a notes clip has three inputs");
    support::check_eq(io.outputs.ports.size(), std::size_t{4}, "a notes clip has four outputs");
    const tindra::ChannelMut<float> tail = output_channel<float>(io, 0);
    std::uint8_t& active = bool_output(io, 1);
    const std::uint64_t frames = io.outputs.frames.length();
    support::check_eq(io.inputs.frames.length(), frames,
                      "a block's input and output windows are of one length");

    const tindra::DataMut notes =
        tindra::io_output(io, 2).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    const tindra::StructuredEventMut* events = notes.structured_events();
    if (events == nullptr) support::fatal_message("notes core output is a structured event");
    const NotesClipBlock block{frames,
                               distance,
                               FrameReader<float>::input(io, 1, frames),
                               FrameReader<std::int64_t>::input(io, 2, frames),
                               tail,
                               *events,
                               playhead_output(io, 3)};
    active = notes_clip_render(processor, block, own, context) ? 1 : 0;
    return {};
}

bool notes_clip_render(const NotesClipProcessor& processor, const NotesClipBlock& block,
                       NotesClipState& state, RunContext& context) {
    if (context.voice_values != nullptr && context.voice_values->note_override != nullptr) {
        return play_override(processor, block, *context.voice_values->note_override);
    }
    const std::uint64_t frames = block.frames;
    if (frames == 0) {
        block.playhead[0] = state.last_playhead[0];
        block.playhead[1] = state.last_playhead[1];
        return state.alive;
    }
    if (state.table_hash != processor.table_hash) reconcile(processor, block, state);

    const NoteExtentBeats& extent = processor.extent;
    const double rate = processor.rate;
    const float rate_f32 = static_cast<float>(rate);
    // The head's length in beats, narrowed once; the head's frames at each frame's tempo are
    // then worked out in f32, left to right.
    const double head_beats = extent.body_start - extent.head_start;
    const float head_beats_f32 = static_cast<float>(head_beats);
    const auto head_frames = [&](std::uint64_t frame) {
        if (!(head_beats > 0.0)) return 0.0f;
        return 60.0f * head_beats_f32 / clamped_tempo(block.tempo[frame]) * rate_f32;
    };

    const std::optional<std::uint64_t> due = block.distance.first_due(
        frames, [&](std::uint64_t k, float d) { return d - head_frames(k) <= 0.0f; });
    if (!due) {
        fill_frames(block.tail, 0, frames, f32_max);
        block.playhead[0] = static_cast<float>(state.beat);
        block.playhead[1] = 0.0f;
        return true;
    }
    const std::uint64_t first = *due;
    fill_frames(block.tail, 0, first, f32_max);
    if (!state.started) {
        // The frames of the head already passed at the start: within the first frame the beat
        // keeps the fraction and the body start is snapped to; a later start begins at the head.
        const float passed = head_frames(first) - block.distance[first];
        state.synced = passed < 1.0f;
        if (state.synced) {
            const double tempo = static_cast<double>(clamped_tempo(block.tempo[first]));
            state.beat = extent.head_start + (tempo / 60.0 / rate) * static_cast<double>(passed);
        }
        state.started = true;
    }

    const NoteTable& table = *processor.notes;
    support::check_index(frames - 1, block.tail.frame_count);
    // What the frames read and write, in locals: the note events' calls could otherwise change
    // any of them as far as the compiler knows, and every frame would load them again.
    const double body_start = extent.body_start;
    const double tail_start = extent.tail_start;
    const bool synced = state.synced;
    const tindra::ChannelMut<float> tail = block.tail;
    // The start of the next entry to play; NaN past the last, which no beat reaches.
    const auto next_start = [&] {
        return state.next_note < processor.entry_count ? table.notes[state.next_note].start
                                                       : std::numeric_limits<double>::quiet_NaN();
    };
    double upcoming = next_start();
    double beat = state.beat;  // of the next frame
    double x = beat;
    double ends_from = earliest_end(state.active);
    // Frame j at `step` beats per frame: its beat `x`, the next frame's, and the note events due.
    // `snap` is false only where no frame can come within half a frame of the body start.
    // Inlined into both loops that play frames, where the locals it changes stay in registers.
    const auto play_frame = [&] [[gnu::always_inline]] (std::uint64_t j, double step, bool snap) {
        x = beat;
        if (snap && step * 0.5 > std::fabs(body_start - x)) {
            // Within half a frame of the body start: the body begins on the frame where the body
            // distance reaches 0, whatever rounding the beat gathered.
            const float d = block.distance.at_most(j);
            const double to_body = body_start - x;
            if (d <= 0.0f && to_body > 0.0) {
                x = body_start;
            } else if (d > 0.0f && to_body <= 0.0) {
                x = std::nextafter(body_start, -INFINITY);
            }
        }
        beat = x + step;

        // Note ons before note offs, so a note of no length sounds for its one frame.
        if (upcoming <= x) [[unlikely]] {
            do {
                const NoteTime& entry = table.notes[state.next_note];
                const std::uint64_t seed = static_cast<std::uint64_t>(block.seed[j]);
                const std::uint64_t key = entry.key ^ support::splitmix64_finalize(seed);
                emit_note(block.notes, j, note_on_kind, static_cast<std::int64_t>(key),
                          entry.pitch, entry.velocity);
                state.active.push_back(
                    {entry.start, entry.end, entry.key, entry.pitch, entry.velocity, key});
                ++state.next_note;
                upcoming = next_start();
            } while (upcoming <= x);
            ends_from = earliest_end(state.active);
        }
        // Before the earliest end every note goes on sounding.
        if (ends_from > x) [[likely]]
            return;
        // The beat and frame by value: captured by reference, they would be kept in memory at
        // every frame for this rare call.
        keep_sounding(state.active, [&notes = block.notes, x = x, j](const ActiveNote& note) {
            if (note.end > x) return true;
            emit_note_off(notes, j, note);
            return false;
        });
        ends_from = earliest_end(state.active);
    };
    std::array<double, beat_chunk_frames> beats;  // of a chunk's frames
    // Where the tail distances can be worked out as quotients: a contiguous channel, a tail start
    // that is not NaN, and a positive finite rate, at which every step is positive (or NaN).
    const bool quotients =
        tail.stride == 1 && !std::isnan(tail_start) && rate > 0.0 && rate < INFINITY;
    // The tail distances of the `count` frames from `start` at their beats kept. A NaN beat or
    // step stays in the beats that follow: the chunk holds none when the next frame's beat is
    // not NaN.
    const auto write_tails = [&](std::uint64_t start, std::uint64_t count, const auto& steps) {
        if (quotients && !std::isnan(beat)) {
            write_tail_quotients(tail.data + start, count, beats, steps, tail_start);
        } else {
            write_tail_frames(tail, start, count, beats, steps, tail_start);
        }
    };
    // The `count` frames from `start`: first each frame's beat and note events in order, then
    // their tail distances from the beats kept.
    const auto play_chunk = [&] [[gnu::always_inline]] (std::uint64_t start, std::uint64_t count,
                                                        auto& steps, bool snap) {
        for (std::uint64_t k = 0; k < count; ++k) {
            play_frame(start + k, steps.take(start + k, k), snap);
            beats[k] = x;
        }
        write_tails(start, count, steps);
    };
    // A chunk at one step in which no note starts or ends, when every addition of the step
    // rounds alike: its beats are whole increments past the first, which need no chain. The
    // beats grow, so the last of them tells whether a note is due at any.
    const auto play_steady_chunk = [&](std::uint64_t start, std::uint64_t count,
                                       const ChunkStep& steps) {
        const double increment = steady_increment(beat, steps.step(0), count);
        if (increment == 0.0) return false;
        const double last = beat + static_cast<double>(count - 1) * increment;
        if (upcoming <= last || !(ends_from > last)) return false;
        // An i32 count converts to f64 in vector registers, an u64 one frame at a time.
        const auto chunk = static_cast<std::int32_t>(count);
        for (std::int32_t k = 0; k < chunk; ++k) {
            beats[static_cast<std::size_t>(k)] = beat + static_cast<double>(k) * increment;
        }
        x = last;
        beat += static_cast<double>(count) * increment;
        write_tails(start, count, steps);
        return true;
    };
    FrameStep per_frame(rate);
    per_frame.at(block.tempo[first]);
    FrameSteps frame_steps(per_frame, block.tempo);
    for (std::uint64_t start = first; start < frames; start += beat_chunk_frames) {
        const std::uint64_t count = std::min(beat_chunk_frames, frames - start);
        if (!per_frame.holds_over(block.tempo, start, count)) {
            play_chunk(start, count, frame_steps, synced);
            continue;
        }
        const ChunkStep steps(per_frame);
        // At one positive step the beat only grows: once past the body start by more than half
        // a step, it stays past it over the chunk, and no frame of it looks at the distance.
        const double step = steps.step(0);
        const bool snap = synced && !(step > 0.0 && beat - body_start > step * 0.5);
        if (!snap && play_steady_chunk(start, count, steps)) continue;
        play_chunk(start, count, steps, snap);
    }

    state.beat = beat;

    const std::array<float, 2> playhead{static_cast<float>(x), per_frame.tempo() / 60.0f};
    const bool alive = x < extent.tail_end;
    block.playhead[0] = playhead[0];
    block.playhead[1] = playhead[1];
    state.last_playhead = playhead;
    state.alive = alive;
    return alive;
}

float frames_ahead(double beats, double step, double reciprocal) {
    // The product is within 3 units in the last place of the quotient (each of the two
    // roundings is off by half a unit relatively at most). Rounded to f32 it gives the
    // quotient's f32 unless an f32 rounding boundary, a value halfway between two f32 values,
    // lies that near: one whose 29 bits below the f32 mantissa read 1 followed by 28 zeros.
    // Products off the normal f32 range, NaN among them, and a reciprocal that is not a normal
    // f64 (whose rounding is coarser) take the division.
    const double product = beats * reciprocal;
    if (product >= 0x1p-125 && product < 0x1p127 && reciprocal >= 0x1p-1020) {
        constexpr std::uint64_t below_f32 = (std::uint64_t{1} << 29) - 1;
        constexpr std::uint64_t halfway = std::uint64_t{1} << 28;
        const std::uint64_t low = std::bit_cast<std::uint64_t>(product) & below_f32;
        const std::uint64_t apart = low > halfway ? low - halfway : halfway - low;
        if (apart > 16) [[likely]]
            return static_cast<float>(product);
    }
    return static_cast<float>(beats / step);
}

double steady_increment(double beat, double step, std::uint64_t count) {
    if (!(beat >= 0x1p-960 && beat < 0x1p1000 && step > 0.0 && step <= beat) || count == 0) {
        return 0.0;
    }
    // The binade's top and spacing, powers of two from the beat's exponent field.
    const std::uint64_t exponent = std::bit_cast<std::uint64_t>(beat) >> 52;
    const double top = std::bit_cast<double>((exponent + 1) << 52);
    const double spacing = std::bit_cast<double>((exponent - 52) << 52);
    const double sum = beat + step;
    if (!(sum < top)) return 0.0;
    // Both exact, as step <= beat: the sum's growth, a whole number of spacings, and what the
    // rounding took off the step. Any beat of the binade is a whole number of spacings too, so
    // adding the step to it rounds off the same amount while the sum stays below the top; at
    // half a spacing the rounding would go to the even neighbour, which differs from beat to
    // beat.
    const double increment = sum - beat;
    const double rounding = step - increment;
    if (std::fabs(rounding) * 2.0 == spacing) return 0.0;
    // At or past the top, the product need not be exact, but it is not below the top either.
    if (!(beat + static_cast<double>(count) * increment < top)) return 0.0;
    return increment;
}

bool keep_active_note(const NotesClipProcessor& processor, const tindra::StructuredEventMut& notes,
                      const ActiveNote& note) {
    const NoteTable& table = *processor.notes;
    for (std::uint64_t k = first_not_below(table, note.start);
         k < table.notes.size() && table.notes[k].start == note.start; ++k) {
        const NoteTime& entry = table.notes[k];
        if (entry.end == note.end && entry.pitch == note.pitch &&
            entry.velocity == note.velocity && entry.key == note.id) {
            return true;
        }
    }
    emit_note_off(notes, 0, note);
    return false;
}

}  // namespace kalvo::ops
