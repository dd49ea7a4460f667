/*
 * Exposes a shared note table as an engine operator and builds a runnable kernel from it. The
 * operator declares three inputs, two f32 streams and an i64 stream at index 2, and four outputs.
 * Building a processor stores the table pointer and extent, and precomputes the entry count, a
 * content hash and the engine rate. The kernel passes that cached processor to the notes clip
 * functions for state creation and for each run.
 */
#include "src/ops/clip/notes/notes_operator.hpp"

#include <bit>

#include "src/ops/clip/notes/notes_clip.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view notes_name = "NotesOperator";

class NotesOperator final : public EngineOperatorOf<NotesOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::NotesOperator;

    NotesOperator(std::shared_ptr<const NoteTable> notes, NoteExtentBeats extent)
        : notes_(std::move(notes)), extent_(extent) {}

    std::uint64_t input_count() const override { return 3; }
    std::uint64_t output_count() const override { return 4; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index > 2) tindra::fail_no_input(notes_name, index);
        // Index 2 is the only i64 input; indices 0 and 1 are f32 streams, and any index above 2
        // has already failed.
        return plain_input(index == 2 ? i64_stream() : f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        switch (index) {
            case 0: return f32_stream();
            case 1: return bool_uniform();
            case 2: return notes_port();
            case 3: return playhead_port();
            // Any index past 3 fails instead of returning a port.
            default: tindra::fail_no_output(notes_name, index);
        }
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        return kernel_processor<NotesClipKernel>(
            notes_operator_into_processor(notes_, extent_, context));
    }

private:
    std::shared_ptr<const NoteTable> notes_;
    NoteExtentBeats extent_;
};

}  // namespace

tindra::Operator notes_clip_operator(std::shared_ptr<const NoteTable> notes,
                                     NoteExtentBeats extent) {
    return engine_operator<NotesOperator>(std::move(notes), extent);
}

// Hashes raw bit patterns, not numeric values, so 0.0 and -0.0 hash differently. The head start is
// fed first and the notes follow in table order, so the same notes in a different order give a
// different hash.
std::uint64_t note_table_hash(const NoteTable& notes, double head_start) {
    support::SipHasher hasher(support::SipKey{}, support::sip_1_3);
    support::hash_append(hasher, std::bit_cast<std::uint64_t>(head_start));
    for (const NoteTime& note : notes.notes) {
        support::hash_append(hasher, std::bit_cast<std::uint64_t>(note.start));
        support::hash_append(hasher, std::bit_cast<std::uint64_t>(note.end));
        support::hash_append(hasher, std::bit_cast<std::uint32_t>(note.pitch));
        support::hash_append(hasher, std::bit_cast<std::uint32_t>(note.velocity));
        support::hash_append(hasher, note.key);
    }
    return hasher.finish();
}

NotesClipProcessor notes_operator_into_processor(std::shared_ptr<const NoteTable> notes,
                                                 const NoteExtentBeats& extent,
                                                 const ProcessorBuildContext& context) {
    NotesClipProcessor processor;
    // The count and hash read the table before the pointer is moved into the processor below;
    // moving first would dereference an emptied pointer.
    processor.entry_count = notes->notes.size();
    processor.table_hash = note_table_hash(*notes, extent.head_start);
    processor.notes = std::move(notes);
    processor.extent = extent;
    processor.rate = static_cast<double>(context.engine_rate);
    return processor;
}

std::optional<StateSignature> NotesClipKernel::state_signature() const {
    return signature_of<NotesClipState>();
}

std::unique_ptr<OperatorState> NotesClipKernel::new_state() const {
    // Each new state is built from the same cached processor, so it sees the same table, extent
    // and rate.
    return new_notes_clip_state(processor_);
}

RunResult NotesClipKernel::process(const IoView& io, OperatorState* state,
                                   RunContext& context) const {
    return notes_clip_processor_run(processor_, io, state, context);
}

}  // namespace kalvo::ops
