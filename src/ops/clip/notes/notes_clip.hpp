// The notes clip processor's state and run: every block it follows the clip's body distance and
// the tempo, advances a beat frame by frame and emits note events (kind I32: 1 on, 0 off; key
// I64; pitch F32; velocity F32, 0 for an off) into its structured output; besides it outputs the
// frames to the tail start, the `active` flag (the beat is still before the tail end) and a
// playhead {beat, beats per second}.
//
// A note's key is its id in the table XOR the SplitMix64 finaliser of the seed (input 2) at the
// frame of its note on, so two voices of one clip tell their notes apart. A voice that the
// runner drives with note commands plays those instead of the table (the note override of the
// run's voice values). After a program swap the state reconciles the notes it holds with the
// new table: those the table no longer holds get their note off.
//
// Render thread: nothing allocates while no more notes sound at once than the table has entries
// (the list of sounding notes is reserved for that many with the state; only a swap to a larger
// table can make it grow); `reset` and reconciling keep its room.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "src/ops/clip/clip_ports.hpp"
#include "src/ops/clip/notes/notes_operator.hpp"
#include "src/ops/host.hpp"

namespace kalvo::ops {

// A sounding note.
struct ActiveNote {
    double start = 0.0;  // beats
    double end = 0.0;
    std::uint64_t id = 0;  // in the table
    float pitch = 0.0f;
    float velocity = 0.0f;
    std::uint64_t key = 0;  // as its note on carried it
    bool operator==(const ActiveNote&) const = default;
};

class NotesClipState final : public tindra::OperatorStateOf<NotesClipState> {
public:
    // Back to the head start; the sounding notes are forgotten without note offs.
    void reset() override;

    std::vector<ActiveNote> active;  // in the order they started
    double beat = 0.0;               // of the next frame
    std::uint64_t next_note = 0;     // the first table entry not yet started
    double start_beat = 0.0;         // the head start, where `reset` returns
    std::array<float, 2> last_playhead{0.0f, 0.0f};
    std::uint64_t table_hash = 0;  // of the table the notes were reconciled with
    bool started = false;
    bool synced = false;  // play started within the head's first frame: the body start is exact
    bool alive = true;    // the last block's `active`
};

// At the head start with nothing sounding, reconciled with the processor's table.
std::unique_ptr<NotesClipState> new_notes_clip_state(const NotesClipProcessor& processor);

// One block's ports as the render sees them, each cut to its window.
struct NotesClipBlock {
    std::uint64_t frames = 0;
    BodyDistance distance;
    FrameReader<float> tempo;        // input 1: beats per minute
    FrameReader<std::int64_t> seed;  // input 2
    tindra::ChannelMut<float> tail;  // output 0
    tindra::StructuredEventMut notes;  // output 2
    std::span<float, 2> playhead;      // output 3
};

// The processor's run: the state checked ("Could not downcast state for
// ClipCoreProcessor::run()"), the ports checked and cut to their windows, the block rendered and
// its alive flag written to output 1. Never a `RunError`.
RunResult notes_clip_processor_run(const NotesClipProcessor& processor, const IoView& io,
                                   OperatorState* state, RunContext& context);

// The body of the run; returns the block's alive flag.
bool notes_clip_render(const NotesClipProcessor& processor, const NotesClipBlock& block,
                       NotesClipState& state, RunContext& context);

// `beats` / `step` rounded to f32, the frames from one beat to one `beats` later at `step` beats
// per frame; `reciprocal` is 1 / `step` (rounded to f64). Bit for bit the quotient's f32, which
// a multiplication by the reciprocal gives wherever it provably rounds alike; elsewhere it
// divides.
float frames_ahead(double beats, double step, double reciprocal);

// The amount by which each of `count` additions of `step`, from `beat` on, grows the beat, when
// one can show that all of them round alike: then the beat k additions on is `beat` + k times
// it, exactly. That holds while the beat is positive and normal, `step` is positive and not
// above it, every sum stays in the binade of `beat`, and `step` does not lie halfway between
// two multiples of that binade's spacing. Else 0.
double steady_increment(double beat, double step, std::uint64_t count);

// Whether a sounding note is still in the processor's table: an entry of its start with its end,
// pitch, velocity and id. When not, its note off goes into `notes` at the block's first frame.
bool keep_active_note(const NotesClipProcessor& processor, const tindra::StructuredEventMut& notes,
                      const ActiveNote& note);

}  // namespace kalvo::ops
