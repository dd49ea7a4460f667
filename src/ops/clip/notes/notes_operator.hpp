// `NotesOperator` (operator 58, processor 59, the notes clip processor): plays a list of notes
// placed in musical time. What is here is its compile-time face: the shared note table, the
// clip's extent in beats, its ports and its state signature (the empty hash: a kept voice
// reconciles its notes with a changed table instead). Its state and run are not part of this
// library yet: `operator_new_state` and `operator_process` stop with `interim_text`.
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

class NotesClipState;

// The notes clip processor as far as it is built: the table (one more reference), the extent
// and the engine rate widened.
class NotesClipKernel final : public KernelOf<ProcessorIndex::NotesClip> {
public:
    NotesClipKernel(std::shared_ptr<const NoteTable> notes, NoteExtentBeats extent, double rate)
        : notes_(std::move(notes)), extent_(extent), rate_(rate) {}

    std::optional<StateSignature> state_signature() const override;
    std::unique_ptr<OperatorState> new_state() const override;
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override;

    const std::shared_ptr<const NoteTable>& notes() const { return notes_; }

private:
    std::shared_ptr<const NoteTable> notes_;
    NoteExtentBeats extent_;
    double rate_;
};

}  // namespace kalvo::ops
