#include "src/run/render.hpp"

#include <algorithm>
#include <cmath>
#include <expected>
#include <limits>
#include <new>
#include <optional>
#include <utility>

#include "src/ops/host.hpp"
#include "src/run/commands.hpp"
#include "src/run/counters.hpp"
#include "src/run/program_tables.hpp"
#include "support/fatal.hpp"
#include "tindra/machine/machine.hpp"
#include "tindra/operator/allocator.hpp"

namespace kalvo::run {
namespace {

using tindra::DataMut;
using tindra::DataRef;
using tindra::PrimitiveType;
using tindra::RunError;

// The first four input ports are filled by the host for every voice; declared inputs past them
// take the voice's own values.
constexpr std::uint64_t builtin_inputs = 4;  // body_dist, trigger_key, instance_key, tempo
constexpr std::uint64_t stand_in_piece = 512;

// Room for `count` items of T in the arena, or null.
template <typename T>
T* arena_array(support::BumpArena& arena, std::uint64_t count) {
    // A size that overflows 64 bits gives null instead of a wrapped, too-small allocation; callers
    // treat null as arena exhaustion.
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, sizeof(T), &bytes)) return nullptr;
    return reinterpret_cast<T*>(arena.allocate(bytes, alignof(T)));
}

RunError exhausted(std::uint64_t bytes) { return RunError::ArenaExhausted{bytes}; }

// An input stream, or the bytes the arena could not supply for it.
using InputStream = std::expected<DataRef, std::uint64_t>;

// A one-channel stream of `frames` frames, each the one element of `one`: frame and channel
// stride 0, so that a value that holds over the block costs one element however long it is.
DataRef spread_over(const tindra::ElementSlice& one, std::uint64_t frames) {
    // With both strides 0, every frame and channel reads element 0 of the backing.
    return DataRef(tindra::StreamRef{
        .backing = one,
        .shape = tindra::StreamShape{.channel_stride = 0,
                                     .frame_count = frames,
                                     .frame_stride = 0,
                                     .channels = 1},
    });
}

// A one-channel stream of `frames` frames, each `value` (Bool, I32 or F32), spread.
InputStream spread_stream(support::BumpArena& arena, std::uint64_t frames,
                          const tindra::ScalarValue& value) {
    // Writes the one element through fill_voice_params and passes its byte shortfall up on
    // failure.
    auto one = fill_voice_params(arena, 1, value);
    if (!one) return std::unexpected(one.error().bytes);
    return spread_over(one->stream()->backing, frames);
}

// A one-channel I64 stream of `frames` frames, each `value`, spread.
InputStream i64_stream(support::BumpArena& arena, std::uint64_t frames, std::int64_t value) {
    auto* data = arena_array<std::int64_t>(arena, 1);
    if (data == nullptr) return std::unexpected(sizeof(std::int64_t));
    *data = value;
    return spread_over(tindra::ElementSlice{PrimitiveType::I64, data, 1}, frames);
}

// Frame j holds max(0, distance − j) as f32. A playing voice's distance is 0 over the whole
// block: one zero, spread. One below 2^31 converts from 32-bit integers, which gives the same
// floats (an integer rounds to the same float from either width) four to an instruction.
InputStream body_dist_stream(support::BumpArena& arena, std::uint64_t frames,
                             std::uint64_t distance) {
    // A playing voice needs no ramp, only one zero element spread over the block.
    if (distance == 0) return spread_stream(arena, frames, tindra::ScalarValue::of(0.0f));
    auto* data = arena_array<float>(arena, frames);
    // With 0 frames null is not a failure, since nothing is written.
    if (data == nullptr && frames != 0) return std::unexpected(frames * sizeof(float));
    constexpr std::uint64_t narrow = std::uint64_t{1} << 31;
    // Both values fit in int32, so the casts are exact; distance 3 over 5 frames gives 3, 2, 1, 0,
    // 0.
    if (distance < narrow && frames < narrow) {
        const auto d = static_cast<std::int32_t>(distance);
        const auto n = static_cast<std::int32_t>(frames);
        for (std::int32_t j = 0; j < n; ++j) data[j] = static_cast<float>(j < d ? d - j : 0);
    } else {
        for (std::uint64_t j = 0; j < frames; ++j)
            data[j] = static_cast<float>(j < distance ? distance - j : 0);
    }
    return DataRef(tindra::StreamRef{
        .backing = tindra::ElementSlice{PrimitiveType::F32, data, frames},
        .shape = tindra::StreamShape::interleaved(1, frames),
    });
}

// The zero a declared input beyond the voice's values takes.
tindra::ScalarValue declared_zero(const tindra::PortType& declared) {
    const PrimitiveType type = declared.as_atom().atom.element();
    // Only Bool, I32 and F32 get through; 64-bit and Unit element types stop the process.
    switch (type) {
        case PrimitiveType::I64:
        case PrimitiveType::F64: support::fatal_message("64-bit element types are not supported");
        case PrimitiveType::Unit: support::fatal_message("Unit voice params are not supported");
        case PrimitiveType::Bool:
        case PrimitiveType::I32:
        case PrimitiveType::F32: break;
    }
    return tindra::zero_value(type);
}

// The input records of one voice; an arena shortfall gives its error.
std::expected<std::span<const DataRef>, RunError> voice_inputs(Runner& runner, const VoiceSlot& slot,
                                                               const tindra::Pipeline& code,
                                                               std::uint64_t frames) {
    support::BumpArena& arena = runner.arena;
    // The record array always has at least the four builtin slots, even for a pipeline that
    // declares fewer inputs.
    const std::uint64_t count = std::max(builtin_inputs, code.inputs.size());
    DataRef* records = arena_array<DataRef>(arena, count);
    if (records == nullptr) return std::unexpected(exhausted(count * sizeof(DataRef)));
    std::uint64_t shortfall = 0;
    auto put = [&](std::uint64_t i, InputStream value) {
        if (!value) {
            shortfall = value.error();
            return false;
        }
        // Arena memory is raw, so each record is constructed in place rather than assigned.
        new (&records[i]) DataRef(*value);
        return true;
    };
    // The keys, the tempo and the voice's own values hold for the whole block.
    const bool built =
        put(0, body_dist_stream(arena, frames, slot.body_distance)) &&
        put(1, i64_stream(arena, frames, static_cast<std::int64_t>(slot.trigger_key.value))) &&
        put(2, i64_stream(arena, frames, 0)) &&
        put(3, spread_stream(arena, frames, tindra::ScalarValue::of(runner.tables.tempo)));
    if (!built) return std::unexpected(exhausted(shortfall));
    for (std::uint64_t i = builtin_inputs; i < count; ++i) {
        const std::uint64_t own = i - builtin_inputs;
        // A pipeline with 6 inputs and a voice with one value takes input 4 from slot.inputs[0]
        // and gives input 5 the zero of its declared type.
        const tindra::ScalarValue value =
            own < slot.inputs.size() ? slot.inputs[own] : declared_zero(code.inputs[i]);
        if (!put(i, spread_stream(arena, frames, value))) return std::unexpected(exhausted(shortfall));
    }
    return std::span<const DataRef>(records, count);
}

// The output records of one voice: the shared tail scratch, the stage word and the clip's own
// outputs for their declared types.
std::expected<std::span<const DataMut>, RunError> voice_outputs(Runner& runner,
                                                                const tindra::Pipeline& code,
                                                                std::uint64_t frames, float* tail,
                                                                std::int32_t* stage) {
    support::BumpArena& arena = runner.arena;
    // At least the tail and stage records, even for a pipeline declaring fewer outputs.
    const std::uint64_t count = std::max(builtin_outputs, code.outputs.size());
    DataMut* records = arena_array<DataMut>(arena, count);
    if (records == nullptr) return std::unexpected(exhausted(count * sizeof(DataMut)));
    // Record 0 is the block's shared tail scratch, so each voice overwrites the last one's; record
    // 1 is this voice's single stage word.
    new (&records[0]) DataMut(tindra::StreamMut{
        .backing = tindra::ElementSliceMut{PrimitiveType::F32, tail, frames},
        .shape = tindra::StreamShape::interleaved(1, frames),
    });
    new (&records[1]) DataMut(tindra::ElementSliceMut{PrimitiveType::I32, stage, 1});
    std::uint64_t per_frame = 0;
    std::uint64_t capacity = 0;
    // Event capacity is events_per_frame × frames + event_base_capacity; an overflow fails only a
    // clip with its own outputs, since the builtin two do not use it.
    if (__builtin_mul_overflow(runner.events_per_frame, frames, &per_frame) ||
        __builtin_add_overflow(per_frame, runner.event_base_capacity, &capacity)) {
        if (code.outputs.size() > builtin_outputs)
            return std::unexpected(RunError::CapacityOverflow{true, false});
    }
    for (std::uint64_t k = builtin_outputs; k < count; ++k) {
        auto value = tindra::alloc_for_type(arena, code.outputs[k], frames, capacity);
        if (!value) return std::unexpected(std::move(value.error()));
        new (&records[k]) DataMut(*value);
    }
    return std::span<const DataMut>(records, count);
}

// Adds a voice's audio output into the planar buffer by the mixing rule.
void mix_output(const DataMut& output, std::span<float> planar, std::uint64_t channels,
                std::uint64_t frames) {
    // Structured event outputs carry no audio and are skipped; atom event outputs must never reach
    // mixing.
    if (output.structured_events() != nullptr) return;
    if (output.atom_events() != nullptr)
        support::fatal_message("typecheck-unreachable: channels are a Uniform/Stream concept");
    const float* data = nullptr;
    std::uint64_t lanes = 0;
    std::uint64_t frame_stride = 0;
    std::uint64_t channel_stride = 0;
    PrimitiveType type = PrimitiveType::Unit;
    if (const tindra::StreamMut* stream = output.stream()) {
        type = stream->backing.element_type;
        data = static_cast<const float*>(stream->backing.data);
        lanes = stream->shape.channels;
        frame_stride = stream->shape.frame_stride;
        channel_stride = stream->shape.channel_stride;
    } else {
        const tindra::ElementSliceMut* uniform = output.uniform();
        type = uniform->element_type;
        // A uniform output holds one value per lane, so it can stand for at most one frame.
        if (frames > 1) support::fatal_message("a uniform audio output covers a single frame");
        data = static_cast<const float*>(uniform->data);
        lanes = uniform->count;
        channel_stride = 1;
    }
    if (type != PrimitiveType::F32)
        support::fatal("expected {}, got {}", tindra::display_name(PrimitiveType::F32),
                       tindra::display_name(type));
    // A mono output is added to every channel of the planar buffer.
    if (lanes == 1) {
        for (std::uint64_t c = 0; c < channels; ++c) {
            float* __restrict out = planar.data() + c * frames;
            const float* __restrict in = data;
            if (frame_stride == 1) {
                // Contiguous, the usual mono output: added in vector registers.
                for (std::uint64_t f = 0; f < frames; ++f) out[f] += in[f];
            } else {
                for (std::uint64_t f = 0; f < frames; ++f) out[f] += in[f * frame_stride];
            }
        }
        return;
    }
    // The fast path needs exactly stride 1 between lanes and 2 between frames; any other stereo
    // layout takes the general loop below.
    if (lanes == 2 && channels >= 2 && channel_stride == 1 && frame_stride == 2) {
        // Interleaved stereo, the usual voice output: both planes in one pass.
        float* __restrict left = planar.data();
        float* __restrict right = planar.data() + frames;
        const float* __restrict in = data;
        for (std::uint64_t f = 0; f < frames; ++f) {
            left[f] += in[2 * f];
            right[f] += in[2 * f + 1];
        }
        return;
    }
    // Lanes go to channels one to one and the extra ones are dropped: a stereo output into a mono
    // buffer adds only lane 0.
    const std::uint64_t shared = std::min(lanes, channels);
    for (std::uint64_t c = 0; c < shared; ++c) {
        float* out = planar.data() + c * frames;
        const float* in = data + c * channel_stride;
        for (std::uint64_t f = 0; f < frames; ++f) out[f] += in[f * frame_stride];
    }
}

// The block's shared records: the tail scratch and the emitted-event list, with room for one run's
// records to begin with and growing (at the arena's kept end) to `event_room` as the runs emit.
// Without either, every voice of the block fails with the block's error.
struct BlockRecords {
    // Frames-long F32 scratch lent to every voice as its tail output.
    float* tail = nullptr;
    support::ArenaList<tindra::EmittedEvent> events;
    // runs × probe_events_per_block: how far the event list may grow in one block.
    std::uint64_t event_room = 0;
    std::optional<std::uint64_t> shortfall;  // bytes the arena could not supply
    bool overflow = false;                   // the list's room overflowed 64 bits

    // An unusable block fails each voice with error() before it runs.
    bool usable() const { return !shortfall && !overflow; }
    RunError error() const {
        if (overflow) return RunError::CapacityOverflow{false, true};
        return exhausted(*shortfall);
    }
};

// Takes the block's shared records from the arena.
BlockRecords take_block_records(Runner& runner, std::uint64_t frames) {
    // A block of 1000 frames with max_block_size 256 takes 4 runs, so room is 4 ×
    // probe_events_per_block, while the list starts with one run's worth, min(room,
    // probe_events_per_block).
    BlockRecords block;
    block.tail = arena_array<float>(runner.arena, frames);
    if (block.tail == nullptr && frames != 0) {
        block.shortfall = frames * sizeof(float);
        return block;
    }
    const tindra::Program& program = *runner.program->program;
    const std::uint64_t chunk = std::max<std::uint64_t>(program.max_block_size, 1);
    // Zero frames still count as one run, matching the do-while in render_voice that runs once
    // even then.
    const std::uint64_t runs = frames == 0 ? 1 : frames / chunk + (frames % chunk != 0);
    std::uint64_t room = 0;
    if (__builtin_mul_overflow(runs, runner.probe_events_per_block, &room)) {
        block.overflow = true;
        return block;
    }
    block.event_room = room;
    auto list = support::ArenaList<tindra::EmittedEvent>::with_capacity(
        runner.arena, std::min(room, runner.probe_events_per_block));
    if (list)
        block.events = *list;
    else
        block.shortfall = list.error().bytes;
    return block;
}

// Runs one voice over the block, then mixes it; whether it ends.
bool render_voice(Runner& runner, SlotIndex index, std::span<float> planar, std::uint64_t channels,
                  std::uint64_t frames, BlockRecords& block,
                  BlockItemSink& items) {
    VoiceSlot& slot = runner.slots[index.value];
    const tindra::Program& program = *runner.program->program;
    const tindra::Pipeline& code = program.pipeline(slot.pipeline);
    support::BumpArena& arena = runner.arena;

    // Taken before run so that a failed allocation becomes this voice's reported error inside run,
    // and the return below still sees null.
    std::int32_t* stage = arena_array<std::int32_t>(arena, 1);
    std::expected<void, RunError> result;
    std::span<const DataMut> outputs;
    support::ArenaList<tindra::EmittedEvent>* events = nullptr;
    std::uint64_t emitted_dropped = 0;

    auto run = [&]() -> std::expected<void, RunError> {
        if (!block.usable()) return std::unexpected(block.error());
        if (stage == nullptr) return std::unexpected(exhausted(sizeof(std::int32_t)));
        *stage = 0;
        auto inputs = voice_inputs(runner, slot, code, frames);
        if (!inputs) return std::unexpected(std::move(inputs.error()));
        auto built = voice_outputs(runner, code, frames, block.tail, stage);
        if (!built) return std::unexpected(std::move(built.error()));
        outputs = *built;

        const tindra::IoView io = tindra::new_io_view(*inputs, outputs, frames);
        if (auto checked = tindra::check_host_io(code, io); !checked) return checked;

        // The depth sizes the call path and frame stack, so each holds the pipeline's deepest
        // nesting without growing.
        support::check_index(slot.pipeline.value, program.nesting_depths.size());
        const std::uint64_t depth = program.nesting_depths[slot.pipeline.value];
        auto call_path = support::ArenaList<tindra::CallFrame>::with_capacity(arena, depth);
        if (!call_path) return std::unexpected(tindra::arena_exhausted(call_path.error()));
        auto stack = support::ArenaList<tindra::ActiveFrame>::with_capacity(arena, depth);
        if (!stack) return std::unexpected(tindra::arena_exhausted(stack.error()));

        tindra::NoteOverride notes;
        tindra::VoiceValues values{
            .sample_period = runner.inverse_rate,
            .stream_lanes = runner.stream_pool.lanes(),
            .lane_states = runner.stream_pool.table(),
            .slot = static_cast<std::uint32_t>(index.value),
            .note_override = nullptr,
        };
        if (slot.note_driven) {
            // Copies the slot's pending notes into the arena as NoteRecords, values[0] as pitch
            // and values[1] as velocity.
            auto* records = arena_array<tindra::NoteRecord>(arena, slot.note_events.size());
            if (records == nullptr && !slot.note_events.empty())
                return std::unexpected(
                    exhausted(slot.note_events.size() * sizeof(tindra::NoteRecord)));
            for (std::uint64_t i = 0; i < slot.note_events.size(); ++i) {
                const NoteEvent& event = slot.note_events[i];
                records[i] = tindra::NoteRecord{
                    .kind = static_cast<std::uint32_t>(event.kind),
                    .id = event.key.value,
                    .pitch = event.values[0],
                    .velocity = event.values[1],
                };
            }
            notes.pending = std::span<tindra::NoteRecord>(records, slot.note_events.size());
            notes.held = !slot.held_notes.empty();
            values.note_override = &notes;
        }

        // Cleared for each voice, so the events forwarded below are only this voice's.
        block.events.clear();
        events = &block.events;
        tindra::RunContext context{
            .arena = &arena,
            .params = runner.program->param_values,
            .call_path = *call_path,
            .emitted_events = block.events,
            .current_stage = 0,
            .dropped_events = 0,
            .peak_event_overflow = std::nullopt,
            .emitted_events_dropped = 0,
            .sample_rate = static_cast<float>(runner.sample_rate),
            .voice_values = &values,
            .random = &runner.random,
            .failures = runner.program->failures.get(),
            .emitted_events_room = block.event_room,
        };
        const std::uint64_t chunk = program.max_block_size;
        if (chunk == 0) support::fatal_message("a program's max_block_size is never 0");
        std::expected<void, RunError> outcome;
        std::uint64_t start = 0;
        // 1000 frames with chunk 256 run as [0,256), [256,512), [512,768) and [768,1000); 0 frames
        // still run once as [0,0). The first failing chunk stops the loop.
        do {
            const std::uint64_t end = frames - start > chunk ? start + chunk : frames;
            const tindra::FrameRange range{start, end};
            outcome = tindra::run_pipeline(
                program, slot.pipeline, tindra::IoInputs{io.inputs.ports, range},
                tindra::narrow_outputs(io.outputs, start, end), *slot.state, context, *stack,
                runner.event_base_capacity, runner.events_per_frame,
                tindra::root_call_frame(slot.pipeline, range));
            if (!outcome) break;
            start = end;
        } while (start < frames);
        // The run may have grown the list within its room, so the grown list goes back into the
        // block.
        block.events = context.emitted_events;
        emitted_dropped = context.emitted_events_dropped;
        return outcome;
    };
    result = run();

    // A failure reports the error; otherwise event outputs are sealed, dropped counts added
    // saturating, and each emitted event forwarded tagged with this voice.
    const bool failed = !result.has_value();
    if (failed) {
        items.voice_failed(slot.voice_id, std::move(result.error()));
    } else {
        for (std::uint64_t k = builtin_outputs; k < outputs.size(); ++k) {
            const DataMut& output = outputs[k];
            if (output.timing() != tindra::Timing::Event) continue;
            output.seal_events();
            if (const tindra::EventDataMut* atom = output.atom_events())
                runner.dropped_output_events =
                    saturating_add(runner.dropped_output_events, atom->envelope.dropped());
        }
        runner.dropped_probe_events = saturating_add(runner.dropped_probe_events, emitted_dropped);
        if (events != nullptr) {
            for (const tindra::EmittedEvent& event : events->items())
                items.event_emitted(EmittedEvent{event, slot.voice_id});
        }
    }
    // The body distance counts down by the block, failed or not, and stops at 0.
    slot.body_distance = slot.body_distance > frames ? slot.body_distance - frames : 0;

    // Pending note events are consumed only by a block with frames; the clip's own outputs, from
    // index 2, are mixed in.
    if (frames >= 1) {
        slot.note_events.clear();
        for (std::uint64_t k = builtin_outputs; k < outputs.size(); ++k)
            mix_output(outputs[k], planar, channels, frames);
    }
    // True ends the voice: a failure, no stage word, or a stage left at 0.
    return failed || stage == nullptr || *stage == 0;
}

bool stand_in_playing(const dravel::StandInPoly& poly) {
    for (const dravel::StandInVoice& voice : poly.voices())
        if (voice.busy) return true;
    return false;
}

// Triangle with its corners smoothed by the integrated polynomial step, as the subtractive
// synthesiser's triangle: 2 × (|2p − 1| − 0.5) − 4 dt × blamp(p) + 4 dt × blamp(frac(p − 0.5)).
float blamp(float t, float dt) {
    if (t < dt) {
        const float u = t / dt - 1.0f;
        return -u * u * u / 3.0f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt + 1.0f;
        return u * u * u / 3.0f;
    }
    return 0.0f;
}

float fraction(float x) {
    const float f = x - std::floor(x);
    // x − floor(x) can round to exactly 1.0f for a tiny negative x, such as −1e-8 where floor is
    // −1, so that case wraps to 0 and the phase stays in [0, 1).
    return f >= 1.0f ? 0.0f : f;
}

}  // namespace

// Adds each busy voice into out without clearing it; the per-sample phase step's distance from the
// nearest integer, 0.01 for both 0.01 and 1.01, is dt, and dt 0 skips the correction that would
// divide by it.
void render_stand_in(dravel::StandInPoly& poly, std::span<float> out) {
    for (dravel::StandInVoice& voice : poly.voices()) {
        if (!voice.busy) continue;
        const float dt = std::fabs(voice.increment - std::round(voice.increment));
        for (float& sample : out) {
            const float p = voice.phase;
            voice.phase = fraction(voice.phase + voice.increment);
            float wave = 2.0f * (std::fabs(2.0f * p - 1.0f) - 0.5f);
            if (dt > 0.0f) wave = wave - 4.0f * dt * blamp(p, dt) + 4.0f * dt * blamp(fraction(p - 0.5f), dt);
            const float level = voice.envelope.tick();
            sample += wave * level * voice.gain;
        }
    }
}

bool render_runner_block(Runner& runner, std::span<float> planar, std::uint64_t channels,
                         BlockItemSink& items, RetireSink& retire) {
    // The frame count is taken as the buffer length over channels; any remainder samples are left
    // unrendered.
    if (channels == 0) support::fatal_message("a block has at least one channel");
    return render_runner_block(runner, planar, channels, planar.size() / channels, items, retire);
}

bool render_runner_block(Runner& runner, std::span<float> planar, std::uint64_t channels,
                         std::uint64_t frames, BlockItemSink& items, RetireSink& retire) {
    std::uint64_t samples = 0;
    if (__builtin_mul_overflow(channels, frames, &samples) || planar.size() < samples)
        support::fatal_message("a planar block holds at least channels × frames samples");

    // Pending stream sources are published before anything renders, so every voice of this block
    // sees them.
    if (runner.pending_stream_sources) publish_stream_sources(runner, retire);
    std::fill(planar.begin(), planar.end(), 0.0f);

    const bool voices = runner.active_voices != 0 && runner.program.has_value();
    const bool stand_in = stand_in_playing(runner.stand_in);
    if (!voices && !stand_in) return false;

    if (voices) {
        BlockRecords block = take_block_records(runner, frames);
        for (std::uint64_t i = 0; i < runner.slots.size(); ++i) {
            if (!runner.slots[i].occupied()) continue;
            if (render_voice(runner, SlotIndex(i), planar, channels, frames, block, items))
                end_voice(runner, SlotIndex(i), items, retire);
            // Nothing of a rendered voice is read again: the next voice takes its buffers from
            // where this one's began, so that a block touches one voice's worth of the arena
            // (and stays in cache) however many voices play.
            if (block.usable()) {
                runner.arena.reset();
                block = take_block_records(runner, frames);
            }
        }
    }

    if (frames >= 1 && stand_in_playing(runner.stand_in)) {
        if (runner.stand_in.channels() == 0) support::fatal_message("the stand-in voice is mono");
        float* mono = arena_array<float>(runner.arena, frames);
        if (mono != nullptr) {
            std::fill_n(mono, frames, 0.0f);
            runner.stand_in.refresh();
            for (std::uint64_t start = 0; start < frames; start += stand_in_piece) {
                const std::uint64_t length = std::min(stand_in_piece, frames - start);
                render_stand_in(runner.stand_in, std::span<float>(mono + start, length));
                runner.stand_in.refresh();
            }
            for (std::uint64_t c = 0; c < channels; ++c) {
                float* out = planar.data() + c * frames;
                for (std::uint64_t f = 0; f < frames; ++f) out[f] += mono[f];
            }
        }
    }

    // Frees the block's arena space, so the interleave scratch in render_device_block starts from
    // an empty arena.
    runner.arena.reset();

    // A gain of exactly 1 skips the pass over the buffer.
    if (runner.gain != 1.0f) {
        for (float& sample : planar) sample *= runner.gain;
    }
    return true;
}

void LoopBlockSink::voice_started(const VoiceStart& start) {
    LoopReportWriter(*loop_, *reports_).voice_started(start);
}

void LoopBlockSink::voice_ended(VoiceId voice) {
    LoopReportWriter(*loop_, *reports_).voice_ended(voice);
}

void LoopBlockSink::voice_failed(VoiceId voice, tindra::RunError error) {
    // Only the voice id and error come from the failure; note_driven, the pipeline index and the
    // trigger key are fixed values.
    write_lifecycle_report(*loop_, *reports_,
                           loop_report::VoiceLifecycle{
                               .kind = LifecycleKind::Failed,
                               .note_driven = false,
                               .voice_id = voice,
                               .pipeline = tindra::PipelineIndex{},
                               .trigger_key = TriggerKey(0),
                               .error = std::move(error),
                           });
}

void LoopBlockSink::event_emitted(const EmittedEvent& event) {
    push_voice_report(*loop_, *reports_, event);
}

// Negative seconds give 0 and an overflowing product saturates: 2 s and 5 ns give 2000000005.
std::uint64_t host_instant_nanos(const HostInstant& instant) {
    if (instant.seconds < 0) return 0;
    constexpr std::uint64_t nanos_per_second = 1000000000;
    std::uint64_t nanos = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(instant.seconds), nanos_per_second,
                               &nanos))
        return std::numeric_limits<std::uint64_t>::max();
    return saturating_add(nanos, instant.nanoseconds);
}

void render_device_block(DeviceRenderState& state, std::span<float> buffer,
                         const CallbackTimestamps& timestamps) {
    constexpr std::uint64_t nanos_per_second = 1000000000;
    RunnerAudioLoop& loop = state.loop;
    RetireSink retire(state.retire);

    // 1. The playback instant never goes back.
    state.last_playback_nanos =
        std::max(state.last_playback_nanos, host_instant_nanos(timestamps.playback));
    const StreamInstant playback{state.last_playback_nanos / nanos_per_second,
                                 static_cast<std::uint32_t>(state.last_playback_nanos %
                                                            nanos_per_second)};
    const std::uint64_t callback_nanos = host_instant_nanos(timestamps.callback);
    const StreamInstant callback{callback_nanos / nanos_per_second,
                                 static_cast<std::uint32_t>(callback_nanos % nanos_per_second)};

    // 3. Commands.
    while (std::optional<LoopCommand> command = state.commands.pop()) {
        // Pending reports are flushed before each command so reports keep their order with the
        // command's own.
        flush_pending_reports(loop, state.reports);
        apply_command_message(loop, std::move(*command), state.reports, retire);
    }

    // 4. Block bookkeeping.
    if (state.channels == 0) support::fatal_message("an output stream has at least one channel");
    const std::uint64_t channels = state.channels;
    // The device buffer is interleaved, so frames are its length over channels.
    const std::uint64_t frames = buffer.size() / channels;
    const std::uint64_t frames_before = state.frames_rendered;
    state.frames_rendered = saturating_add(state.frames_rendered, frames);
    flush_pending_reports(loop, state.reports);
    // Set for the render below and cleared once the block is done.
    loop.block_timing = BlockTiming{
        .callback = callback,
        .playback = playback,
        .frames_before = frames_before,
        .sample_rate = loop.sample_rate,
    };

    // 5 to 11.
    LoopBlockSink items(loop, state.reports);
    Runner& runner = loop.runner;
    const bool rendered = render_runner_block(runner, buffer, channels, items, retire);

    // 12. Interleave.
    if (rendered && frames >= 1 && channels > 1) {
        if (buffer.size() % channels != 0)
            support::fatal_message("buffer length must be divisible by channels");
        float* interleaved = arena_array<float>(runner.arena, buffer.size());
        if (interleaved == nullptr) {
            std::fill(buffer.begin(), buffer.end(), 0.0f);
        } else {
            for (std::uint64_t c = 0; c < channels; ++c)
                for (std::uint64_t j = 0; j < frames; ++j)
                    interleaved[j * channels + c] = buffer[c * frames + j];
            std::copy_n(interleaved, buffer.size(), buffer.data());
        }
    }

    // 13. Closing bookkeeping.
    loop.block_timing.reset();
    // Reports what the retire sink released for this block.
    write_retire_overflow(loop, state.reports, retire.released());

    // 14.
    if (state.waker != nullptr) state.waker->wake();
}

}  // namespace kalvo::run
