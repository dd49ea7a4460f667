/*
 * Builds the timeline clock operator and runs its blocks. The operator fixes the ports: three F32
 * stream inputs, and three fixed outputs plus one per instance. On build it hands the shared start
 * table, the body length in beats and the engine rate to a kernel. The kernel's process call
 * forwards to timeline_clock_process with the run's arena. Each block first computes every frame's
 * beat, beats per frame and playing flag into arena scratch and updates the per-voice state. From
 * those arrays it then writes the tail, the playhead and each instance's distance. Because the
 * state carries the running beat and the last distance across blocks, a block split in two gives
 * the same frames as the whole.
 */
#include "src/ops/clip/timeline.hpp"

#include "tindra/operator/allocator.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view clock_name = "TimelineClock";

class TimelineClockKernel final : public KernelOf<ProcessorIndex::TimelineClock> {
public:
    explicit TimelineClockKernel(TimelineClockFields fields) : fields_(std::move(fields)) {}

    std::optional<StateSignature> state_signature() const override {
        return signature_of<TimelineClockState>();
    }
    std::unique_ptr<OperatorState> new_state() const override {
        return std::make_unique<TimelineClockState>();
    }
    RunResult process(const IoView& io, OperatorState* state, RunContext& context) const override {
        return timeline_clock_process(fields_, io, state, *context.arena);
    }

private:
    TimelineClockFields fields_;
};

class TimelineClockOperator final : public EngineOperatorOf<TimelineClockOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::TimelineClock;

    TimelineClockOperator(std::shared_ptr<const TimelineStarts> starts, std::uint64_t outputs,
                          double body_beats)
        : starts_(std::move(starts)), instance_outputs_(outputs), body_beats_(body_beats) {}

    std::uint64_t input_count() const override { return 3; }
    // The three fixed outputs (tail, before-body-end flag, playhead) come before the instance
    // outputs, so instance k is output 3 + k.
    std::uint64_t output_count() const override { return instance_outputs_ + 3; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index > 2) tindra::fail_no_input(clock_name, index);
        return plain_input(f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index >= output_count()) tindra::fail_no_output(clock_name, index);
        // Output 0 and every instance output fall to the default F32 stream.
        switch (index) {
            case 1: return bool_uniform();
            case 2: return playhead_port();
            default: return f32_stream();
        }
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        // The engine rate is widened to double here so the per-frame beat step is computed in
        // double precision.
        return kernel_processor<TimelineClockKernel>(TimelineClockFields{
            starts_, instance_outputs_, body_beats_, static_cast<double>(context.engine_rate)});
    }

private:
    std::shared_ptr<const TimelineStarts> starts_;
    std::uint64_t instance_outputs_;
    double body_beats_;
};

// `count` elements of T from the arena; null when it cannot supply them, `bytes` then holding
// the request (the largest u64 when its size overflows).
template <typename T>
T* scratch(support::BumpArena& arena, std::uint64_t count, std::uint64_t& bytes) {
    // On overflow the real size cannot be represented, so bytes takes the largest u64 for the
    // error report instead of a wrapped size.
    if (__builtin_mul_overflow(count, sizeof(T), &bytes)) {
        bytes = UINT64_MAX;
        return nullptr;
    }
    // A null from the arena passes straight through; the caller turns it into ArenaExhausted
    // carrying bytes.
    return reinterpret_cast<T*>(arena.allocate(bytes, alignof(T)));
}

}  // namespace

tindra::Operator timeline_clock_operator(std::shared_ptr<const TimelineStarts> starts,
                                         std::uint64_t instance_outputs, double body_beats) {
    return engine_operator<TimelineClockOperator>(std::move(starts), instance_outputs, body_beats);
}

RunResult timeline_clock_process(const TimelineClockFields& fields, const IoView& io,
                                 OperatorState* state, support::BumpArena& arena) {
    TimelineClockState& s = checked_state<TimelineClockState>(
        state, "TimelineClock must have state", "Could not downcast TimelineClock state");
    if (io.outputs.ports.size() < 3) [[unlikely]]
        support::fatal_message("three clock outputs");
    const TimelineStarts& starts = *fields.starts;
    // Each start writes output 3 + k, so the output count must exceed starts.size() + 2; the loops
    // below index outputs by the start table, not by instance_outputs.
    support::check_index(starts.size() + 2, io.outputs.ports.size());
    const std::uint64_t n = io.outputs.frames.length();

    std::uint8_t& before_body_end = bool_output(io, 1);
    const std::span<float, 2> playhead = playhead_output(io, 2);
    // Reads the state, so it is called only once the block's state updates are done. Before any
    // counted frame the flag is true and the beat reads 0.
    const auto write_playhead = [&] {
        before_body_end = !s.has_beat || fields.body_beats > s.last_beat;
        playhead[0] = s.has_beat ? static_cast<float>(s.last_beat) : 0.0f;
        playhead[1] = s.beats_per_second;
    };
    // An empty block leaves the state untouched and rewrites flag and playhead from it, so they
    // match the previous block's.
    if (n == 0) {
        write_playhead();
        return {};
    }

    const FrameReader<float> distance = FrameReader<float>::input(io, 0, n);
    const FrameReader<float> head = FrameReader<float>::input(io, 1, n);
    const FrameReader<float> tempo = FrameReader<float>::input(io, 2, n);
    std::uint64_t bytes = 0;
    // The scratch lives only for this block. On failure the error reports the failing request's
    // bytes, and earlier allocations stay in the arena.
    double* const beat_of = scratch<double>(arena, n, bytes);
    if (beat_of == nullptr) return std::unexpected(tindra::arena_exhausted({bytes}));
    double* const step_of = scratch<double>(arena, n, bytes);
    if (step_of == nullptr) return std::unexpected(tindra::arena_exhausted({bytes}));
    std::uint8_t* const plays = scratch<std::uint8_t>(arena, n, bytes);
    if (plays == nullptr) return std::unexpected(tindra::arena_exhausted({bytes}));

    // Each frame's beat and beats per frame, once.
    bool counted = false;
    double last_counted = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const float f = distance[i];
        const float g = head[i];
        // b is beats per frame: at 120 bpm and 48000 Hz, 120 / 60 / 48000 = 1/24000.
        const double b = static_cast<double>(clamped_tempo(tempo[i])) / 60.0 / fields.rate;
        step_of[i] = b;
        // A frame plays once the body distance is at or below the head duration.
        if (f <= g) {
            if (!s.started) {
                // A start within one frame of the head start keeps the exact fraction; a later
                // one begins at the head start.
                s.beat = -static_cast<double>(g - f < 1.0f ? f : g) * b;
                // Worked: with head 100, distance 99.5 gives −99.5·b and distance 40 gives −100·b.
                // started stays set until reset, so later frames only advance the beat.
                s.started = true;
            }
            beat_of[i] = s.beat;
            s.beat += b;
            plays[i] = 1;
        } else {
            // After the start, a non-playing frame holds the beat the next playing frame will
            // take. Before the start, it shows the beat the frame would have with the body f
            // frames away, −b·f.
            beat_of[i] = s.started ? s.beat : -b * static_cast<double>(f);
            plays[i] = 0;
        }
        // A distance of f32 maximum before the start means the clip is not due.
        if (s.started || f < f32_max) {
            counted = true;
            last_counted = beat_of[i];
        }
    }
    // Only counted frames move the playhead, so a block of not-due frames leaves has_beat false
    // and the beat at 0.
    if (counted) {
        s.has_beat = true;
        s.last_beat = last_counted;
    }

    // The playhead's speed: the tempo while playing; before the start, the musical speed at
    // which the start approaches.
    const std::uint64_t last = n - 1;
    const float last_tempo = clamped_tempo(tempo[last]);
    float speed = 0.0f;
    if (plays[last] != 0) {
        speed = last_tempo / 60.0f;
    } else if (!s.started) {
        // With a known previous distance the span measured is n frames; otherwise it runs from the
        // first frame over n − 1. Example: 997, then 996..993, gives (997 − 993) / 4 = 1, times 2
        // beats per second.
        const float d0 = s.has_distance ? s.last_distance : distance[0];
        const float d1 = distance[last];
        const std::uint64_t r = s.has_distance ? n : n - 1;
        // An f32 maximum at either end means not due, and r = 0 (a one-frame first block) cannot
        // be divided by; both leave speed 0, as does a started clock whose last frame does not
        // play.
        if (r > 0 && d0 < f32_max && d1 < f32_max) {
            speed = last_tempo / 60.0f * ((d0 - d1) / static_cast<float>(r));
        }
    }
    s.beats_per_second = speed;
    s.has_distance = true;
    s.last_distance = distance[last];

    const tindra::ChannelMut<float> tail = output_channel<float>(io, 0);
    support::check_index(n - 1, tail.frame_count);
    // Frames until the body end, (body_beats − beat) / step, floored at 0; non-playing frames get
    // f32 maximum. Example: body 8, beat −100·b, b = 1/24000 gives 192100.
    for (std::uint64_t i = 0; i < n; ++i) {
        tail[i] = plays[i] != 0 ? static_cast<float>(nan_ignoring_max(
                                      0.0, (fields.body_beats - beat_of[i]) / step_of[i]))
                                : f32_max;
    }
    write_playhead();
    for (std::uint64_t k = 0; k < starts.size(); ++k) {
        const tindra::ChannelMut<float> instance = output_channel<float>(io, 3 + k);
        support::check_index(n - 1, instance.frame_count);
        const double start = starts[k];
        for (std::uint64_t i = 0; i < n; ++i) {
            // r counts frames until the instance's start beat; with beat i·b, start 4 and b =
            // 1/24000, r = 96000 − i.
            const double r = (start - beat_of[i]) / step_of[i];
            // The instance's body starts on the frame nearest to its beat.
            instance[i] = r >= 0.5 ? static_cast<float>(r) : 0.0f;
        }
    }
    return {};
}

}  // namespace kalvo::ops
