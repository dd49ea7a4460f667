/*
 * Builds everything the control side hands the render side at a program swap. `match_kept_voices`
 * pairs the pipelines of clips present in both programs and asks `keeps_voices` whether each
 * pair's state can carry over. `index_entries_by_clip` rekeys clip tables by pipeline and turns
 * body lengths into frames at the stream rate. `prepare_program_swap` joins these with a fresh
 * `RunnerProgram` and the bound tables. `collect_stream_sources` yields an address-ordered,
 * duplicate-free list.
 */
#include "src/run/program_swap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <set>
#include <utility>

#include "src/ops/host.hpp"
#include "src/run/trigger.hpp"
#include "tindra/program/state_layout.hpp"

namespace kalvo::run {
namespace {

using tindra::PipelineIndex;

// The pipeline at `index` unless it is out of range or a tombstone.
const tindra::Pipeline* live_pipeline(const tindra::Program& program, PipelineIndex index) {
    // An index past the end and a tombstone (an empty slot) both give null.
    if (index.value >= program.pipelines.size()) return nullptr;
    const std::optional<tindra::Pipeline>& pipeline = program.pipelines[index.value];
    return pipeline ? &*pipeline : nullptr;
}

// Whether the voices of pipeline `from` of `previous` can go on as voices of `to` of `next`:
// both pipelines and every pair of pipelines their calls reach (paired by position) are live
// and keep their state layout, and the two declare the same parameters.
bool keeps_voices(const tindra::Program& previous, const tindra::Program& next, PipelineIndex from,
                  PipelineIndex to) {
    // The call graph is walked with a work list of position-paired pipelines. The visited set
    // makes cycles and shared callees finish, each pair checked once.
    std::vector<std::pair<PipelineIndex, PipelineIndex>> work{{from, to}};
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited;
    while (!work.empty()) {
        const auto [a, b] = work.back();
        work.pop_back();
        // `emplace` reports false for a pair already seen.
        if (!visited.emplace(a.value, b.value).second) continue;
        const tindra::Pipeline* old_pipeline = live_pipeline(previous, a);
        const tindra::Pipeline* new_pipeline = live_pipeline(next, b);
        if (old_pipeline == nullptr || new_pipeline == nullptr) return false;
        if (tindra::pipeline_state_layout(*old_pipeline) != tindra::pipeline_state_layout(*new_pipeline))
            return false;
        // Callees are paired by position up to the shorter of the two callee lists.
        const std::size_t calls = std::min(old_pipeline->call_state_callees.size(),
                                           new_pipeline->call_state_callees.size());
        for (std::size_t i = 0; i < calls; ++i)
            work.emplace_back(old_pipeline->call_state_callees[i], new_pipeline->call_state_callees[i]);
    }
    // Port types compare exactly what a voice's inputs need: an atom's type (lanes included)
    // and timing, or the field atoms of a structured event.
    return live_pipeline(previous, from)->inputs == live_pipeline(next, to)->inputs;
}

}  // namespace

KeptVoiceTable match_kept_voices(const ProgramTables& previous, const ProgramTables& next) {
    // Only clips of the previous program that map to a pipeline in both programs give a pair.
    std::vector<std::pair<PipelineIndex, PipelineIndex>> pairs;
    for (const auto& entry : previous.clip_functions) {
        const std::optional<PipelineIndex> from = clip_pipeline(previous, entry.first);
        const std::optional<PipelineIndex> to = clip_pipeline(next, entry.first);
        if (from && to) pairs.emplace_back(*from, *to);
    }
    // With no common clip, the table is empty rather than filled with not-kept entries.
    if (pairs.empty()) return {};
    std::uint64_t largest = 0;
    for (const auto& pair : pairs) largest = std::max(largest, pair.first.value);
    // The table is sized so the largest index is valid. Entries default to not kept, which covers
    // failed pairs and indices with no pair. For example, pairs from indices 2 and 5 give 6
    // entries, with at most 2 and 5 kept.
    KeptVoiceTable table(largest + 1);
    for (const auto& [from, to] : pairs) {
        if (keeps_voices(*previous.program, *next.program, from, to))
            table[from.value] = KeptVoiceEntry{true, to};
    }
    return table;
}

std::uint64_t body_length_frames(double seconds, std::uint32_t rate) {
    // For example, 1.5 s at 48000 Hz gives 72000 frames, and 0.00001 s gives ⌈0.48⌉ = 1.
    const double frames = std::ceil(seconds * static_cast<double>(rate));
    // Every comparison with NaN is false, so this one test catches NaN as well as zero and
    // negatives.
    if (!(frames > 0.0)) return 0;  // NaN too
    // Converting a double at or above 2^64 to u64 is undefined, so such values saturate here.
    // Every double below it fits.
    if (frames >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(frames);
}

BindingTables index_entries_by_clip(const ProgramTables& tables, std::uint32_t rate) {
    BindingTables bound;
    // Clips without a pipeline are skipped. `insert_or_assign` lets a later clip with the same
    // pipeline overwrite an earlier one.
    for (const auto& [clip, values] : tables.clip_default_inputs) {
        if (const auto pipeline = clip_pipeline(tables, clip))
            bound.default_inputs.insert_or_assign(*pipeline, values);
    }
    for (const auto& entry : tables.clip_timings) {
        const std::optional<double> seconds = body_length_seconds(tables, entry.first);
        // A clip whose body length in seconds is none gets no entry.
        if (!seconds) continue;
        if (const auto pipeline = clip_pipeline(tables, entry.first))
            bound.body_lengths.insert_or_assign(*pipeline, body_length_frames(*seconds, rate));
    }
    // Copying the vector adds one shared reference to each source.
    bound.kept_sources = tables.streamed_sources;
    bound.tempo = tables.tempo;
    return bound;
}

std::vector<StreamSource> collect_stream_sources(const tindra::ContentsResources& contents) {
    std::vector<StreamSource> sources;
    for (const auto& [request, bound] : contents) {
        // Only prime parts count, and a request that bound no audio is skipped.
        if (!std::holds_alternative<tindra::contents_part::Prime>(request.part)) continue;
        if (bound && bound->audio) sources.push_back(bound->audio);
    }
    const std::less<const void*> before;
    // The sort uses the same pointer order as `holds_source`. `unique` then drops adjacent equal
    // addresses, leaving each source once.
    std::sort(sources.begin(), sources.end(),
              [&](const StreamSource& a, const StreamSource& b) { return before(a.get(), b.get()); });
    sources.erase(std::unique(sources.begin(), sources.end(),
                              [](const StreamSource& a, const StreamSource& b) { return a.get() == b.get(); }),
                  sources.end());
    return sources;
}

ProgramSwap prepare_program_swap(std::shared_ptr<const ProgramTables> next,
                                 ErasedBox caller_tables, std::uint32_t rate,
                                 const ProgramTables* previous) {
    ProgramSwap swap;
    // A null `previous` leaves the kind fresh and the kept-voice table empty.
    if (previous != nullptr) {
        swap.kind = SwapKind::Matched;
        swap.previous_program_id = previous->program_id;
        swap.kept_voices = match_kept_voices(*previous, *next);
    }
    // The declared values and the derived ones made of them.
    std::vector<tindra::ScalarValue> defaults = next->program->param_values;
    swap.program = RunnerProgram{next->program, std::move(defaults),
                                 new_program_failure_store(*next->program)};
    swap.tables = index_entries_by_clip(*next, rate);
    swap.sample_rate = rate;
    // `next` is moved last because every step above dereferences it, and after the move it is
    // null.
    swap.bound = BoundProgram{std::move(caller_tables), std::move(next)};
    return swap;
}

}  // namespace kalvo::run
