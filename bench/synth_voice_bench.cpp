// One voice of a notes clip holding a single note into the subtractive synthesiser, rendered
// through the C interface's processor in stereo blocks of 256 frames at 48 kHz with 1 and 64
// voices of the clip, against a plain loop of the same arithmetic in the same run.
//
// The clip holds one note far longer than any run, so every voice sits in its envelopes'
// sustain after the untimed warm-up and every block does the steady work of a held note: the
// notes clip's beat and tail distance per frame, and the synthesiser's saw through its filter.
// The baseline does per voice and frame what the library does: the beat advanced and the
// frames to the tail start, the saw with its step correction, both envelopes' ticks, the cutoff
// with its envelope in semitones and its clamps, the filter's coefficient check and step, the
// amplitude; then the output gain and the copy into both channels.
//
// Reported per voice and block: `ns_per_voice_block` of both and `x_baseline`, the ratio.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/against_baseline.hpp"
#include "dravel/core/control.hpp"
#include "dravel/core/filter/second_order/state_variable.hpp"
#include "dravel/synth/instrument/adsr_envelope.hpp"
#include "kalvo/kalvo.h"
#include "support/fatal.hpp"

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t block_frames = 256;
constexpr std::uint32_t channels = 2;
constexpr double tempo = 120.0;
// Tick count per beat in the clip's note and body lengths; `held_beats` at 120 bpm is 500,000
// seconds of note, so no run reaches its end.
constexpr std::int64_t ticks_per_beat = 1'241'856'000;
constexpr std::int64_t held_beats = 1'000'000;
// MIDI-style pitch that `PlainVoices` turns into 440 · 2^((57 − 69) / 12) = 220 Hz, the saw's
// frequency.
constexpr float pitch = 57.0f;
constexpr float velocity = 0.8f;
constexpr float cutoff_hz = 1800.0f;
constexpr float resonance = 0.6f;
constexpr float amount_semitones = 18.0f;
// Output gain in decibels; `render` turns −9 dB into a factor of about 0.355.
constexpr float gain_db = -9.0f;

constexpr const char* clip_id = "c1000000-0000-4000-8000-000000000001";

// The `{{` and `}}` are fmt's escaped braces, so the JSON keeps its own; the arguments fill the
// placeholders in order: note length, pitch, velocity, body length (twice the note), bpm, gain,
// cutoff, resonance, filter envelope amount.
std::string clip_json() {
    return fmt::format(R"({{
  "name": "Held", "description": "", "color": 0, "public": true,
  "core": {{"notes": {{"notes": {{"ee000000-0000-4000-8000-000000000001": {{
      "start_beats": 0, "length_beats": {}, "pitch": {}, "velocity": {}}}}},
    "body_length": {}}}}},
  "core_input_values": {{"bpm": {{"decimal": {}}}}},
  "instances": {{}}, "inputs": [], "modulators": [],
  "mixer": {{"channels": [{{"id": "ca000000-0000-4000-8000-000000000001", "name": "Synth",
    "input_type": "notes", "steps": [{{"id": "5e000000-0000-4000-8000-000000000001",
      "name": "Synth", "kind": {{"device": {{"subtractive": {{
        "attack_ms": 4, "decay_ms": 90, "sustain_percent": 55, "release_ms": 60,
        "gain_db": {}, "osc_kind": "saw", "pulse_width_percent": 50, "filter_mode": "low_pass",
        "cutoff_hz": {}, "resonance": {}, "filter_env_amount_semitones": {},
        "filter_attack_ms": 2, "filter_decay_ms": 80, "filter_sustain_percent": 30,
        "filter_release_ms": 60}}}}}}, "bypassed": false, "label": null}}]}}],
    "outputs": ["ca000000-0000-4000-8000-000000000001"]}},
  "connections": {{"modulations": [],
    "outputs": [["ca000000-0000-4000-8000-000000000001", {{"core_output": "output"}}]]}}
}})",
                       held_beats * ticks_per_beat, pitch, velocity,
                       2 * held_beats * ticks_per_beat, tempo, gain_db, cutoff_hz, resonance,
                       amount_semitones);
}

// Document header carrying the same sample rate and tempo the processor and the plain loop assume.
std::string document_json() {
    return fmt::format(R"({{"version": 14, "document": {{
  "id": "d0000000-0000-4000-8000-000000000003", "name": "Held", "authors": [],
  "description": "", "sample_rate": {}, "context_values": {{"tempo": {{"decimal": {}}}}}}}}})",
                       rate, tempo);
}

// Any result but `KALVO_OK` ends the run through `fatal`, naming the step, so a setup failure
// never produces figures.
void expect_ok(kalvo_result result, const char* what) {
    if (result != KALVO_OK) support::fatal("{}: {}", what, kalvo_result_to_string(result));
}

// Reads the textual id two hex characters per byte, skipping each dash and stopping after 16
// bytes; only digits and lowercase letters are handled.
kalvo_clip_id parse_clip_id(const char* text) {
    kalvo_clip_id id{};
    std::uint32_t byte = 0;
    for (const char* c = text; *c != 0 && byte < 16; ++c) {
        if (*c == '-') continue;
        const int high = std::isdigit(c[0]) ? c[0] - '0' : c[0] - 'a' + 10;
        const int low = std::isdigit(c[1]) ? c[1] - '0' : c[1] - 'a' + 10;
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        // Steps over the low digit just consumed, so the loop's own increment lands on the next
        // pair.
        ++c;
    }
    return id;
}

// A processor with `voices` voices of the held clip, warmed into their sustain.
class Processor {
public:
    // Setup order: create the API, fetch the document and processor tables, open a document from
    // five in-memory files, create the processor, prepare and bind a program for `rate` and
    // `block_frames`, then start one trigger per voice. `buffer` holds one stereo block for
    // `process_block`.
    explicit Processor(std::uint32_t voices) : buffer(block_frames * channels) {
        kalvo_api_config config{};
        config.size = sizeof config;
        config.version = KALVO_API_VERSION;
        kalvo_api_info info{};
        expect_ok(kalvo_create_api(&config, &info, &api_), "create api");
        const void* table = nullptr;
        expect_ok(kalvo_query_interface(api_, KALVO_INTERFACE_DOCUMENT, &table), "documents");
        documents_ = static_cast<const kalvo_document_interface*>(table);
        expect_ok(kalvo_query_interface(api_, KALVO_INTERFACE_PROCESSOR, &table), "processors");
        processors_ = static_cast<const kalvo_processor_interface*>(table);

        const std::string document = document_json();
        const std::string clip = clip_json();
        const std::string clips = fmt::format(R"(["{}"])", clip_id);
        const std::string tree = fmt::format(R"({{"entries": [{{"clip": "{}"}}]}})", clip_id);
        const std::string assets = "{}";
        const std::string clip_path = fmt::format("clips/{}.json", clip_id);
        const auto entry = [](const char* name, const std::string& text) {
            return kalvo_file_entry{name, reinterpret_cast<const std::uint8_t*>(text.data()),
                                    text.size()};
        };
        const kalvo_file_entry entries[] = {
            entry("document.json", document), entry("clips.json", clips),
            entry("clip_tree.json", tree), entry("assets.json", assets),
            entry(clip_path.c_str(), clip)};
        // The count 5 must match the length of `entries`.
        expect_ok(documents_->open_document_from_memory(api_, entries, 5, &document_), "open");

        kalvo_processor_config pc{};
        pc.size = sizeof pc;
        // Voice slots in the processor; the benchmark asks for at most 64 voices.
        pc.voice_slots = 256;
        expect_ok(processors_->create_processor(api_, rate, &pc, &processor_, &controller_),
                  "create processor");
        expect_ok(processors_->prepare_program(document_, rate, block_frames, &program_),
                  "prepare program");
        kalvo_program_binding* binding = nullptr;
        expect_ok(processors_->prepare_program_binding(program_, nullptr, &binding), "binding");
        expect_ok(processors_->bind_program(processor_, binding), "bind");
        const kalvo_clip_id id = parse_clip_id(clip_id);
        for (std::uint32_t v = 0; v < voices; ++v) {
            kalvo_trigger* trigger = nullptr;
            // Each voice gets its own trigger of the same clip, distinguished by index `v`.
            expect_ok(processors_->prepare_trigger(program_, id, v, nullptr, 0, &trigger),
                      "trigger");
            std::uint32_t voice = 0;
            expect_ok(processors_->start_trigger(processor_, trigger, &voice), "start");
        }
        // Past the attacks and decays, into the sustain.
        for (std::uint32_t b = 0; b < rate / block_frames; ++b) render();
        // The active count is read after polling the controller, and any count other than `voices`
        // is fatal, so timed blocks never run with fewer voices than asked for.
        expect_ok(processors_->poll_controller(controller_), "poll");
        std::uint64_t active = 0;
        expect_ok(processors_->get_active_voice_count(processor_, &active), "voices");
        if (active != voices) support::fatal("{} voices of {} play", active, voices);
    }

    // Releases the handles in roughly the reverse order of creation, the API last.
    ~Processor() {
        processors_->destroy_processor(processor_);
        processors_->destroy_controller(controller_);
        processors_->destroy_program(program_);
        documents_->destroy_document(document_);
        kalvo_destroy_api(api_);
    }

    // One block of 256 stereo frames into `buffer`; a failing block is fatal, also inside the
    // timed loop.
    void render() {
        expect_ok(processors_->process_block(processor_, buffer.data(), channels, block_frames),
                  "process");
    }

    std::vector<float> buffer;

private:
    kalvo_api* api_ = nullptr;
    const kalvo_document_interface* documents_ = nullptr;
    const kalvo_processor_interface* processors_ = nullptr;
    kalvo_document* document_ = nullptr;
    kalvo_processor* processor_ = nullptr;
    kalvo_controller* controller_ = nullptr;
    kalvo_program* program_ = nullptr;
};

// The same work as plain loops, voice by voice.
struct PlainVoice {
    double beat = 0.0;
    // Saw phase in 32-bit fixed point, wrapping once per cycle by unsigned overflow.
    std::uint32_t phase = 0;
    // Per-frame phase step: `increment` · 2^32, about 19,685,267 for 220 Hz at 48 kHz.
    std::uint32_t advance = 0;
    float increment = 0.0f;
    // Distance of `increment` from the nearest whole number, the width of the step correction's
    // window; about 0.00458 here.
    float dt = 0.0f;
    dravel::AdsrEnvelope envelope{float(rate)};
    dravel::AdsrEnvelope filter_envelope{float(rate)};
    // Coefficients with a cache that `svf_update_coefficients` receives each frame, mirroring the
    // library's per-frame coefficient check.
    dravel::SvfCoefficients coefficients;
    dravel::SvfCache cache;
    dravel::SvfState filter;
};

struct PlainVoices {
    // Sets every voice up the same way and starts both envelopes in their attack stage as a
    // trigger would, then renders the same number of untimed warm-up blocks as `Processor`, about
    // one second, so both sides reach sustain together.
    explicit PlainVoices(std::uint32_t voices)
        : voices(voices), mix(block_frames), tail(block_frames), out(block_frames * channels) {
        const float frequency = 440.0f * std::exp2((pitch - 69.0f) / 12.0f);
        for (PlainVoice& v : this->voices) {
            v.increment = frequency / float(rate);
            v.advance = std::uint32_t(std::int64_t(std::rint(v.increment * 0x1p32f)));
            v.dt = std::fabs(v.increment - std::round(v.increment));
            v.envelope.apply(settings(0.004f, 0.09f, 0.55f, 0.06f));
            v.filter_envelope.apply(settings(0.002f, 0.08f, 0.3f, 0.06f));
            v.envelope.stage = dravel::AdsrStage::attack;
            v.filter_envelope.stage = dravel::AdsrStage::attack;
        }
        for (std::uint32_t b = 0; b < rate / block_frames; ++b) render();
    }

    // Builds envelope settings from four constant control lanes, read at frame 0; times are in
    // seconds and sustain as a fraction, matching the milliseconds and percents in the clip.
    static dravel::EnvelopeSettings settings(float attack, float decay, float sustain,
                                             float release) {
        dravel::Control control;
        const float values[] = {attack, decay, sustain, release};
        for (std::uint64_t k = 0; k < 4; ++k)
            control.lanes[k] = dravel::ControlLane::constant_value(values[k]);
        return dravel::envelope_settings_at(control, 0);
    }

    // Polynomial step correction around the saw's wrap: for `t` below `dt` it rises from −1 to 0,
    // for `t` above 1 − `dt` from 0 to 1, elsewhere 0; subtracting it smooths the jump from +1 to
    // −1.
    static float blep(float t, float dt) {
        if (t < dt) {
            const float u = t / dt;
            return 2.0f * u - u * u - 1.0f;
        }
        if (t > 1.0f - dt) {
            const float u = (t - 1.0f) / dt;
            return u * u + 2.0f * u + 1.0f;
        }
        return 0.0f;
    }

    static float clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

    // Per voice the beat advances by `step`, 120 / 60 / 48,000 ≈ 0.0000417 beats per frame, and
    // `tail` holds the frames left until the tail start, kept alive by `DoNotOptimize` since
    // nothing reads it.
    void render() {
        const double step = tempo / 60.0 / double(rate);
        const double tail_start = double(2 * held_beats);
        // 3.3219281 is log2 of 10, so this equals 10^(gain_db / 20); for −9 dB about 0.355.
        const float gain = std::exp2(gain_db / 20.0f * 3.3219281f);
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (PlainVoice& v : voices) {
            for (std::uint32_t f = 0; f < block_frames; ++f) {
                tail[f] = float((tail_start - v.beat) / step);
                v.beat += step;
            }
            benchmark::DoNotOptimize(tail.data());
            for (std::uint32_t f = 0; f < block_frames; ++f) {
                // The top 24 bits of the phase scaled to [0, 1).
                const float p = float(v.phase >> 8) * 0x1p-24f;
                v.phase += v.advance;
                const float x = 2.0f * p - 1.0f - blep(p, v.dt);
                const float level = v.filter_envelope.tick();
                float c = clamp(cutoff_hz, 20.0f, 20000.0f);
                // Filter envelope shifts the cutoff by up to 18 semitones; at the 0.3 sustain
                // level, 1,800 Hz becomes about 2,460 Hz, then clamped to 20 Hz–20 kHz.
                c = clamp(c * std::exp2(amount_semitones * level / 12.0f), 20.0f, 20000.0f);
                // Normalised to the sample rate and held at most 0.49 so the filter stays below
                // Nyquist: 2,460 Hz gives about 0.051.
                c = clamp(std::min(c, 0.49f * float(rate)) / float(rate), 0.00001f, 0.49f);
                dravel::svf_update_coefficients(v.coefficients, v.cache,
                                                dravel::StateVariableFilter::low_pass, c,
                                                clamp(resonance, 0.1f, 10.0f));
                const float y = dravel::svf_step(v.coefficients, v.filter, x);
                mix[f] += y * v.envelope.tick() * velocity;
            }
        }
        // Writes each channel as its own run of 256 frames: channel `c` starts at `c *
        // block_frames`.
        for (std::uint32_t c = 0; c < channels; ++c)
            for (std::uint32_t f = 0; f < block_frames; ++f)
                out[c * block_frames + f] = mix[f] * gain;
    }

    std::vector<PlainVoice> voices;
    std::vector<float> mix;
    std::vector<float> tail;
    std::vector<float> out;
};

// Both renderers are built and warmed before timing; `time_against_baseline` counts `voices` units
// of `voice_block` per call, so both figures are per voice and block.
void BM_HeldNoteVoices(benchmark::State& state) {
    const auto voices = static_cast<std::uint32_t>(state.range(0));
    Processor processor(voices);
    PlainVoices plain(voices);
    bench::time_against_baseline(
        state, double(voices), "voice_block", [&] { plain.render(); }, [&] { processor.render(); });
}

}  // namespace

// One and 64 held voices; time is set by hand from the alternating measurements.
BENCHMARK(BM_HeldNoteVoices)->Arg(1)->Arg(64)->UseManualTime();

BENCHMARK_MAIN();
