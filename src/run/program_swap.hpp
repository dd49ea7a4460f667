// The control side of a program swap: which playing voices the new program keeps, the tables it
// binds to the runner, the stream sources whose lanes survive, and the whole swap record for the
// processor path.
//
// A voice survives exactly when its clip is in both programs, its pipeline declares the same
// parameters (atom types with lanes and timings, or the same structured fields) and its pipeline
// and every pipeline reachable through its calls (paired by position) keep the same state
// layout; its state is then valid for the new pipeline as it is.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "src/run/erased_box.hpp"
#include "src/run/ids.hpp"
#include "src/run/program_record.hpp"
#include "src/run/program_tables.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::run {

// One entry per pipeline index of `previous`, up to the largest index of a clip of both
// programs; empty when no clip is in both. An index that is a tombstone or out of range in
// either program is simply not kept.
KeptVoiceTable match_kept_voices(const ProgramTables& previous, const ProgramTables& next);

// ⌈seconds × rate⌉ in f64, saturated: NaN or below 0 gives 0, 2^64 or more the largest u64.
std::uint64_t body_length_frames(double seconds, std::uint32_t rate);

// The tables `tables` binds at `rate`: each pipeline's default inputs, the body length of each
// clip with a fixed head that is not excluded, one more reference to each streamed source, and
// the tempo.
BindingTables index_entries_by_clip(const ProgramTables& tables, std::uint32_t rate);

// The contents of every streamed request that loaded, ascending by address, each once.
std::vector<StreamSource> collect_stream_sources(const tindra::ContentsResources& contents);

enum class SwapKind : std::uint64_t {
    Fresh = 0,    // no previous program: every voice ends
    Matched = 1,  // voices were matched against `previous_program_id`
};

// The tables of a bound program: the caller's own (a value this layer does not know) and the
// program's tables.
struct BoundProgram {
    ErasedBox caller_tables;
    std::shared_ptr<const ProgramTables> tables;
};

// Everything the render side takes over at a swap; moved, never shared.
struct ProgramSwap {
    SwapKind kind = SwapKind::Fresh;
    ProgramId previous_program_id;  // meaningful when matched
    // The runner's record of the new program, its parameter values at the declared defaults.
    RunnerProgram program;
    BoundProgram bound;
    KeptVoiceTable kept_voices;  // empty when fresh
    BindingTables tables;
    std::uint32_t sample_rate = 0;  // the rate the program was built for
};

// The swap to `next` at `rate`, matched against `previous` when there is one (null: fresh).
ProgramSwap prepare_program_swap(std::shared_ptr<const ProgramTables> next,
                                 ErasedBox caller_tables, std::uint32_t rate,
                                 const ProgramTables* previous);

}  // namespace kalvo::run
