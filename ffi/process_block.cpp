// One block for the host's audio callback: the runner renders into the host's channel-major
// buffer, and what the block tells (voices that failed or ended, streaming problems its voices
// emitted) leaves through the update link with each voice's clip.
#include <algorithm>
#include <span>
#include <utility>

#include "ffi/processor.hpp"
#include "src/run/render.hpp"

namespace kalvo::ffi {
namespace {

// The operators' own events that the controller turns into reports: a stream that fell behind,
// one that failed, one that found no free lane.
bool is_streaming_problem(std::uint32_t kind) { return kind >= 2 && kind <= 4; }

// Writes one part of an event; false when the ring has no slot for it.
bool push_probe_part(run::UpdateWriter& writer, std::optional<document::ClipId> clip,
                     const run::EventPart& part) {
    // The free space is checked before every part, so a full ring drops that part and returns
    // false instead of writing it; the caller stops pushing body parts at the first false.
    if (writer.ring.free_space() == 0) return false;
    run::write_group_update(writer, run::runner_update::ProbePart{clip, part});
    return true;
}

// The block's items, forwarded to the update link with the clips of their voices.
class ForwardRunnerItems final : public run::BlockItemSink {
public:
    // Keeps a pointer to the processor rather than a copy, so the sink reads the voice table and
    // update writer as they stand; process_block makes a fresh one for each block.
    explicit ForwardRunnerItems(kalvo_processor& processor) : processor_(&processor) {}

    // The clip comes from the bound program's pipeline table, not the voice table, because a voice
    // started in this block may not be in the voice table, which is built before rendering.
    void voice_started(const run::VoiceStart& start) override {
        std::optional<document::ClipId> clip;
        if (processor_->bound_program) {
            const auto& by_pipeline = bound_tables(*processor_->bound_program).clip_pipelines.by_pipeline;
            if (const auto found = by_pipeline.find(start.pipeline); found != by_pipeline.end())
                clip = found->second;
        }
        push(run::LifecycleEventKind::Started, start.voice_id, std::nullopt, clip, &start);
    }
    // Ended and failed voices carry no start, so their clip is found by voice id in the table
    // built at the top of the block; an id missing from it gives no clip.
    void voice_ended(run::VoiceId voice) override {
        push(run::LifecycleEventKind::Ended, voice, std::nullopt, clip_of(voice), nullptr);
    }
    void voice_failed(run::VoiceId voice, tindra::RunError error) override {
        push(run::LifecycleEventKind::Failed, voice, std::move(error), clip_of(voice), nullptr);
    }

    // Only kinds 2 to 4 are forwarded, and nothing is written once the link's consumer is gone.
    // Room for the whole group is reserved first, so an event the ring cannot hold is dropped
    // whole. The note part, when present, sits at index body_parts(), after the last body part.
    void event_emitted(const run::EmittedEvent& event) override {
        if (!is_streaming_problem(event.event.code)) return;
        run::UpdateWriter& writer = processor_->update_writer;
        if (writer.ring.consumer_gone()) return;
        const std::optional<document::ClipId> clip = clip_of(event.voice_id);
        const run::EventPartCursor parts = run::probe_event_parts(event);
        if (!run::reserve_update_group(writer, parts.part_count())) return;
        for (std::uint64_t i = 0; i < parts.body_parts(); ++i)
            if (!push_probe_part(writer, clip, parts.part(i))) break;
        if (parts.has_note_part()) push_probe_part(writer, clip, parts.part(parts.body_parts()));
    }

private:
    // The voice's clip in the block's voice table, by bisection.
    std::optional<document::ClipId> clip_of(run::VoiceId voice) const {
        // Sorted ascending by voice value (see sort_voice_clip_table), which lower_bound needs.
        const std::vector<VoiceClip>& table = processor_->voice_clip_table;
        const auto found = std::lower_bound(
            table.begin(), table.end(), voice,
            [](const VoiceClip& entry, run::VoiceId id) { return entry.voice.value < id.value; });
        // lower_bound returns the first entry not below the id, so the equality check rejects ids
        // that fall between entries.
        if (found == table.end() || found->voice != voice) return std::nullopt;
        return found->clip;
    }

    void push(run::LifecycleEventKind kind, run::VoiceId voice,
              std::optional<tindra::RunError> error, std::optional<document::ClipId> clip,
              const run::VoiceStart* start) {
        // Without a start, as for ended or failed voices, note_driven is false, the pipeline is
        // default-constructed and the trigger key is 0.
        run::push_runner_update(processor_->update_writer,
                                run::LifecycleEvent{
                                    .kind = kind,
                                    .note_driven = start != nullptr && start->note_driven,
                                    .voice = voice,
                                    .pipeline = start != nullptr ? start->pipeline
                                                                 : tindra::PipelineIndex{},
                                    .trigger_key = start != nullptr ? start->trigger_key
                                                                    : run::TriggerKey(0),
                                    .error = std::move(error),
                                    .clip = clip,
                                });
    }

    kalvo_processor* processor_;
};

// Rebuilt at every block from the occupied slots only. Slots whose pipeline has no clip are left
// out, and the table stays empty while no program is bound.
void rebuild_voice_clip_table(kalvo_processor& processor) {
    std::vector<VoiceClip>& table = processor.voice_clip_table;
    table.clear();
    if (!processor.bound_program) return;
    const auto& by_pipeline = bound_tables(*processor.bound_program).clip_pipelines.by_pipeline;
    for (const run::VoiceSlot& slot : processor.runner.slots) {
        if (!slot.occupied()) continue;
        const auto found = by_pipeline.find(slot.pipeline);
        if (found != by_pipeline.end()) table.push_back(VoiceClip{slot.voice_id, found->second});
    }
    sort_voice_clip_table(table);
}

}  // namespace

// Tables of fewer than 21 entries are insertion-sorted and larger ones go to std::sort. Both order
// by voice value ascending. Example: [5, 2, 9]: at i=1, 2 is before 5, so 5 moves right, giving
// [2, 5, 9]; at i=2, 9 is not before 5 and stays.
void sort_voice_clip_table(std::vector<VoiceClip>& table) {
    const auto before = [](const VoiceClip& a, const VoiceClip& b) {
        return a.voice.value < b.voice.value;
    };
    if (table.size() >= 21) {
        std::sort(table.begin(), table.end(), before);
        return;
    }
    for (std::size_t i = 1; i < table.size(); ++i) {
        const VoiceClip entry = table[i];
        std::size_t j = i;
        for (; j > 0 && before(entry, table[j - 1]); --j) table[j] = table[j - 1];
        table[j] = entry;
    }
}

// A pending update is flushed and the voice table is rebuilt before rendering, so the items the
// block emits find the clips of the voices that were playing as it began.
kalvo_result process_block(kalvo_processor* processor, float* buffer, std::uint32_t channels,
                           std::uint32_t frames) {
    if (processor == nullptr || buffer == nullptr) return KALVO_ERROR_NULL_POINTER;
    run::flush_pending_update(processor->update_writer);
    rebuild_voice_clip_table(*processor);
    ForwardRunnerItems items(*processor);
    RetireScope retire(processor->retire_producer);
    // Widened to 64 bits before multiplying: 2 channels by 256 frames gives 512 samples, and the
    // buffer must hold that many floats.
    const std::uint64_t samples = std::uint64_t{channels} * frames;
    run::render_runner_block(processor->runner, std::span<float>(buffer, samples), channels, frames,
                             items, retire.sink());
    return KALVO_OK;
}

}  // namespace kalvo::ffi
