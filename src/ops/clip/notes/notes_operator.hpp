// `NotesOperator` (operator 58, processor 59, the notes clip processor): plays a list of notes
// placed in musical time. Here: its compile-time face (the shared note table, the clip's extent
// in beats, its ports) and its processor, which keeps the table, its extent, the engine rate
// and the table's hash. The state signature is fixed (the empty hash): a voice keeps its notes
// state across every program swap and reconciles it with a changed table by the hash. The state
// and run are in clip/notes/notes_clip.hpp.
//
// Ports: inputs 0 the body distance (F32 stream), 1 the tempo (F32 stream), 2 the note key seed
// (I64 stream); outputs 0 `tail_dist` (F32 stream), 1 `active` (Bool uniform), 2 `notes`
// (structured note events), 3 `beat_position` (two-lane F32 uniform).
#pragma once

#include <memory>

#include "src/ops/clip/notes/note_table.hpp"
#include "src/ops/engine.hpp"

namespace kalvo::ops {

// The operator of a notes clip: the shared table (clip/notes/note_table.hpp) and the clip's
// extent in beats.
tindra::Operator notes_clip_operator(std::shared_ptr<const NoteTable> notes,
                                     NoteExtentBeats extent);

// The notes clip processor: what its run reads.
struct NotesClipProcessor {
    std::shared_ptr<const NoteTable> notes;  // one more reference to the operator's table
    std::uint64_t entry_count = 0;
    NoteExtentBeats extent;  // head start, body start, tail start, tail end, in beats
    double rate = 0;         // the engine rate, widened
    std::uint64_t table_hash = 0;
};

// SipHash-1-3 under zero keys over the head start's f64 bits, then per entry, in order, the bits
// of its start (8 bytes), end (8), pitch (4), velocity (4) and its id (8), little-endian.
std::uint64_t note_table_hash(const NoteTable& notes, double head_start);

NotesClipProcessor notes_operator_into_processor(std::shared_ptr<const NoteTable> notes,
                                                 const NoteExtentBeats& extent,
                                                 const ProcessorBuildContext& context);

class NotesClipKernel final : public KernelOf<ProcessorIndex::NotesClip> {
public:
    explicit NotesClipKernel(NotesClipProcessor processor) : processor_(std::move(processor)) {}

    std::optional<StateSignature> state_signature() const override;
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

    const NotesClipProcessor& processor() const { return processor_; }
    const std::shared_ptr<const NoteTable>& notes() const { return processor_.notes; }

private:
    NotesClipProcessor processor_;
};

}  // namespace kalvo::ops
