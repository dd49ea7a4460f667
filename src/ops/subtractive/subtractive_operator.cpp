/*
 * Builds the subtractive synthesiser's operator and kernel. The operator's voice count, together
 * with the engine rate and the largest block, goes into `SubtractiveKernel`; its signature hashes
 * all three and its `new_state` builds the `Poly` of voices. `subtractive_process` reads the note
 * events and fifteen control lanes, and sets waveform and filter mode once per block. It then
 * renders the voices in stretches between events, so each note on or off takes effect at its own
 * frame, and finally scales the output by the gain lane. The helpers turn inputs into
 * `ControlSamples` and envelope settings read at one frame.
 */
#include "src/ops/subtractive/subtractive_operator.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "dravel/core/control.hpp"
#include "tindra/std/loops.hpp"
#include "tindra/std/signature.hpp"

namespace kalvo::ops {
namespace {

constexpr std::string_view subtractive_name = "SubtractiveOperator";

// Input `index` as a control lane: a uniform value for every frame, a stream's frames one by one.
// Events stop with the piecewise guard, another element type with "expected {}, got {}".
ControlSamples control_lane(const IoView& io, std::uint64_t index) {
    const tindra::DataRef value =
        tindra::io_input(io, index).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    (void)value.as_piecewise<float>();
    // A uniform lane has stride 0 and a count of `any_frame_count`, so every frame index reads its
    // single value; `check_index` first requires that value to exist.
    if (const tindra::ElementSlice* lanes = value.uniform()) {
        support::check_index(0, lanes->count);
        return {static_cast<const float*>(lanes->data), 0, dravel::any_frame_count};
    }
    // Only channel 0 of a stream is read; its frame count becomes the lane's count, so reading
    // past it stops in `lane_at`.
    const tindra::ChannelRef<float> lane = value.typed<float>().channel(0);
    return {lane.data, lane.stride, lane.frame_count};
}

// The value of `lane` at `frame`, which a per-frame lane must hold.
float lane_at(const ControlSamples& lane, std::uint64_t frame) {
    support::check_index(frame, lane.count);
    return lane[frame];
}

// Four lanes from `first` as an envelope's settings at `frame`: attack, decay, sustain, release.
dravel::EnvelopeSettings envelope_at(const std::array<ControlSamples, 16>& lanes,
                                     std::uint64_t first, std::uint64_t frame) {
    dravel::Control control;
    for (std::uint64_t k = 0; k < 4; ++k) {
        // A first lane of 1 reads inputs 1–4, the amplitude envelope; 12 reads inputs 12–15, the
        // filter envelope. Each value is wrapped as a constant control, so `envelope_settings_at`
        // reads it at index 0.
        control.lanes[k] = dravel::ControlLane::constant_value(lane_at(lanes[first + k], frame));
    }
    return dravel::envelope_settings_at(control, 0);
}

// Output 0 as its one contiguous channel.
std::span<float> mono_output(const IoView& io) {
    const tindra::DataMut output =
        tindra::io_output(io, 0).slice_frames(io.outputs.frames.start, io.outputs.frames.end);
    const tindra::StreamMut* stream = output.stream();
    // A stride other than 1 is accepted only when there is at most one frame, where the stride
    // never comes into play.
    if (stream == nullptr || stream->shape.channels != 1 ||
        (stream->shape.frame_stride != 1 && stream->shape.frame_count > 1)) [[unlikely]]
        support::fatal_message("subtractive mono output is contiguous");
    const tindra::ChannelMut<float> channel = output.channel_mut<float>(0);
    return {channel.data, channel.frame_count};
}

// A note on at `frame`: a voice by the `Poly`'s rule, set up from the controls of that frame.
void note_on(SubtractivePoly& poly, const std::array<ControlSamples, 16>& lanes,
             std::uint64_t frame, std::int64_t id, float pitch, float velocity) {
    const dravel::EnvelopeSettings amplitude = envelope_at(lanes, 1, frame);
    const dravel::EnvelopeSettings filter = envelope_at(lanes, 12, frame);
    // Note number 69 maps to 440 Hz, and each 12 steps double it; for example, pitch 60 gives 440
    // × 2^(−9/12) ≈ 261.63 Hz.
    const float frequency = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
    SubtractiveVoice& voice = poly.voice(poly.note_on(id));
    // The increment is in cycles per sample: the frequency divided by the voice's own rate.
    voice.increment = frequency / voice.sample_rate;
    voice.gain = velocity;
    voice.phase = 0;
    voice.filter.reset();
    voice.cache.type = dravel::SvfCache::empty_slot;
    voice.envelope.apply(amplitude);
    voice.filter_envelope.apply(filter);
    // The amplitude starts from 0; the filter envelope from where it stopped (above 0 when the
    // voice was freed during its filter release), unless the voice was retriggered or stolen.
    voice.envelope.level = 0.0f;
    voice.envelope.stage = dravel::AdsrStage::attack;
    voice.filter_envelope.stage = dravel::AdsrStage::attack;
}

class SubtractiveOperator final : public EngineOperatorOf<SubtractiveOperator> {
public:
    static constexpr OperatorIndex operator_index = OperatorIndex::SubtractiveOperator;

    explicit SubtractiveOperator(std::uint64_t voices) : voices_(voices) {}

    std::uint64_t input_count() const override { return 16; }
    std::uint64_t output_count() const override { return 1; }
    InputPortType input_port(std::uint64_t index) const override {
        if (index > 15) tindra::fail_no_input(subtractive_name, index);
        // Input 0 is the note event port; inputs 1–15 are F32 streams.
        return plain_input(index == 0 ? notes_port() : f32_stream());
    }
    PortType output_port(std::uint64_t index) const override {
        if (index != 0) tindra::fail_no_output(subtractive_name, index);
        return f32_stream();
    }
    Processor into_processor(const ProcessorBuildContext& context) const override {
        // Argument order is rate, largest block, voices, matching the kernel's constructor.
        return kernel_processor<SubtractiveKernel>(context.engine_rate, context.max_block_len,
                                                   voices_);
    }

private:
    std::uint64_t voices_;
};

}  // namespace

tindra::Operator subtractive_operator(std::uint64_t voices) {
    return engine_operator<SubtractiveOperator>(voices);
}

std::optional<StateSignature> SubtractiveKernel::state_signature() const {
    // A change in the rate's bits, the largest block or the voice count changes the signature.
    return signature_of<SubtractiveState>(
        ShapeHash().f32_bits(rate_).u64(max_block_len_).u64(voices_).finish());
}

std::unique_ptr<OperatorState> SubtractiveKernel::new_state() const {
    return std::make_unique<SubtractiveState>(rate_, voices_, max_block_len_);
}

RunResult SubtractiveKernel::process(const IoView& io, OperatorState* state, RunContext&) const {
    return subtractive_process(io, state);
}

SubtractiveState::SubtractiveState(float rate, std::uint64_t voices, std::uint64_t max_block_len)
    : poly(SubtractiveVoice(rate), voices, max_block_len) {
    std::uint64_t index = 0;
    // Each voice's noise state starts at its index, so voice 0 starts at 0 and voice 1 at 1, and
    // voices generate different noise.
    for (SubtractiveVoice& voice : poly.voices()) voice.noise = index++;
}

RunResult subtractive_process(const IoView& io, OperatorState* state) {
    SubtractiveState& s = checked_state<SubtractiveState>(
        state, "subtractive processor must have state", "could not downcast subtractive state");
    const tindra::DataRef notes =
        tindra::io_input(io, 0).slice_frames(io.inputs.frames.start, io.inputs.frames.end);
    const tindra::StructuredEventRef* events = notes.structured_events();
    if (events == nullptr) [[unlikely]]
        support::fatal_message("subtractive event input is a structured event");
    const std::span<float> out = mono_output(io);
    const std::uint64_t n = out.size();
    std::array<ControlSamples, 16> lanes;
    // Lane 0 stays default-constructed; the notes are read as events instead.
    for (std::uint64_t k = 1; k < lanes.size(); ++k) lanes[k] = control_lane(io, k);
    SubtractivePoly& poly = s.poly;
    if (poly.channels() != 1) [[unlikely]]
        support::fatal_message("subtractive voice is mono");

    // The waveform and the filter mode, once for the block and into every voice.
    if (lanes[6].count > 0 && lanes[8].count > 0) {
        const auto waveform = static_cast<Waveform>(choice_index(lanes[6][0], 4));
        const auto mode = static_cast<dravel::StateVariableFilter>(choice_index(lanes[8][0], 3));
        for (SubtractiveVoice& voice : poly.voices()) {
            voice.waveform = waveform;
            voice.mode = mode;
        }
    }

    // Lanes 7, 9, 10 and 11 are pulse width, cutoff, resonance and envelope amount; these are read
    // per frame while rendering.
    const VoiceControls controls{lanes[7], lanes[9], lanes[10], lanes[11]};
    const tindra::TypedEventDataRef<std::int32_t> kinds = events->field<std::int32_t>(0);
    const tindra::TypedEventDataRef<std::int64_t> ids = events->field<std::int64_t>(1);
    const tindra::TypedEventDataRef<float> pitches = events->field<float>(2);
    const tindra::TypedEventDataRef<float> velocities = events->field<float>(3);
    const std::uint64_t count =
        std::min({kinds.count(), ids.count(), pitches.count(), velocities.count()});
    std::uint64_t rendered = 0;
    for (std::uint64_t e = 0; e < count; ++e) {
        const std::uint64_t offset = kinds.frame(e);
        // Offsets past the block clamp to n, and the max keeps an earlier offset from rendering
        // backwards. With n = 64 and rendered = 32: offset 100 gives 64, while offset 10 gives 32
        // and renders nothing.
        const std::uint64_t until = std::max(rendered, std::min<std::uint64_t>(offset, n));
        render_subtractive_voices(poly, controls, out, rendered, until);
        rendered = until;
        // An empty block has no frame to read the event's controls at.
        if (n == 0) continue;
        // The controls are read at the clamped frame, so an offset of 100 in a 64-frame block
        // reads frame 63.
        const std::uint64_t frame = std::min<std::uint64_t>(offset, n - 1);
        const std::int64_t id = ids.row(e)[0];
        // Kind 1 is a note on; every other kind is treated as an off for that id.
        if (kinds.row(e)[0] == 1) {
            note_on(poly, lanes, frame, id, pitches.row(e)[0], velocities.row(e)[0]);
        } else {
            poly.note_off(id);
        }
    }
    // Renders from the last event's frame to the end of the block.
    render_subtractive_voices(poly, controls, out, rendered, n);

    const ControlSamples gain = lanes[5];
    // The gain must cover all n frames; a uniform lane's `any_frame_count` always does.
    if (gain.count < n) [[unlikely]]
        support::fatal_index(n - 1, gain.count);
    // A stride of 0 marks a uniform lane, which has one value for the whole block.
    if (gain.stride == 0) {
        // A constant gain, the usual one: multiplied in vector registers.
        const float g = gain.data[0];
        for (std::uint64_t i = 0; i < n; ++i) out[i] = out[i] * g;
    } else {
        for (std::uint64_t i = 0; i < n; ++i) out[i] = out[i] * gain[i];
    }
    return {};
}

}  // namespace kalvo::ops
