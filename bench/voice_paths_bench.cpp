// Whole voices through the processor's C interface, at 48 kHz in blocks of 256 stereo frames, with
// 1, 64 and 256 voices of one clip started together, each beside a plain loop doing the same
// arithmetic in the same run:
// - the filtered synthesiser: one held note into the subtractive synthesiser (a saw, its filter
//   following its envelope) and a low-pass filter device;
// - the synthesiser: the same without the filter device;
// - the sampler: an audio clip held in memory at the engine rate through a gain and a pan.
// One iteration is one `process_block` (and one block of the plain loop); reported are the
// microseconds per voice and block of both, their ratio and the largest difference between the
// two blocks of the last iteration (a check that they do the same work).
//
// The device form of the filtered synthesiser (its parameters live, as a device's builds make
// them) renders beside its processor form and the plain loop, on the same processor path; it also
// reports its ratio to the processor form.
//
// Beside the sampler, its passes as its stages make them, with no machine around them, against
// the same plain loop (`BM_SamplerPasses`).
//
// A sampler voice ends with its audio, so every voice and the plain loop start over (untimed)
// before they reach the end.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/against_baseline.hpp"
#include "dravel/core/filter/second_order/state_variable.hpp"
#include "dravel/io/format/testing/audio_files.hpp"
#include "dravel/synth/instrument/adsr_envelope.hpp"
#include "ffi/processor.hpp"
#include "kalvo/kalvo.h"
#include "support/fatal.hpp"
#include "support/sha256.hpp"

namespace {

constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t block_frames = 256;
constexpr std::uint32_t channels = 2;
constexpr std::uint64_t source_frames = std::uint64_t{1} << 18;
constexpr std::int64_t beat = 1'241'856'000;

constexpr const char* asset_id = "a1000000-0000-4000-8000-000000000001";
constexpr const char* channel_id = "ca000000-0000-4000-8000-000000000001";

// The clips by the last byte of their ids.
enum class Voice : std::uint8_t { filtered_synth = 1, synth = 2, sampler = 3 };

// The settings both sides use.
constexpr float note_pitch = 57.0f;  // 220 Hz
constexpr float note_velocity = 0.8f;
constexpr float synth_gain_db = -9.0f;
constexpr float synth_cutoff_hz = 1800.0f;
constexpr float synth_resonance = 0.6f;
constexpr float synth_env_amount = 18.0f;
constexpr float filter_cutoff_hz = 1200.0f;
constexpr float filter_q = 0.7f;
constexpr float sampler_gain_db = -6.0f;
constexpr float sampler_pan = 0.3f;

std::string clip_uuid(Voice voice) {
    return fmt::format("c1000000-0000-4000-8000-{:012x}", static_cast<int>(voice));
}

kalvo_clip_id clip_of(Voice voice) {
    kalvo_clip_id id{};
    const std::uint8_t head[] = {0xc1, 0, 0, 0, 0, 0, 0x40, 0, 0x80};
    std::memcpy(id.bytes, head, sizeof head);
    id.bytes[15] = static_cast<std::uint8_t>(voice);
    return id;
}

std::string step(int n, const std::string& device) {
    return fmt::format(
        R"({{"id": "5e000000-0000-4000-8000-{:012x}", "name": null, "kind": {{"device": {}}},
            "bypassed": false, "label": null}})",
        n, device);
}

std::string clip_file(Voice voice) {
    std::string core;
    std::string core_values = "{}";
    std::string input_type;
    std::string steps;
    if (voice == Voice::sampler) {
        core = fmt::format(
            R"({{"audio": {{"asset_id": "{}", "range": {{"head_start": 0, "body_start": 0,
               "tail_start": {}, "tail_end": {}}}, "load": "in_memory"}}}})",
            asset_id, source_frames, source_frames);
        input_type = R"({"audio": "mono"})";
        steps = step(1, fmt::format(R"({{"gain": {{"db": {}}}}})", sampler_gain_db)) + ", " +
                step(2, fmt::format(R"({{"pan": {{"pan": {}}}}})", sampler_pan));
    } else {
        // One note held far longer than any run.
        core = fmt::format(
            R"({{"notes": {{"notes": {{"ee000000-0000-4000-8000-000000000001": {{"start_beats": 0,
               "length_beats": {}, "pitch": {}, "velocity": {}}}}}, "body_length": {}}}}})",
            100'000 * beat, note_pitch, note_velocity, 200'000 * beat);
        core_values = R"({"bpm": {"decimal": 120}})";
        input_type = R"("notes")";
        steps =
            step(1, fmt::format(R"({{"subtractive": {{"attack_ms": 4, "decay_ms": 90,
            "sustain_percent": 55, "release_ms": 60, "gain_db": {}, "osc_kind": "saw",
            "pulse_width_percent": 50, "filter_mode": "low_pass", "cutoff_hz": {},
            "resonance": {}, "filter_env_amount_semitones": {}, "filter_attack_ms": 2,
            "filter_decay_ms": 80, "filter_sustain_percent": 30, "filter_release_ms": 60}}}})",
                                synth_gain_db, synth_cutoff_hz, synth_resonance, synth_env_amount));
        if (voice == Voice::filtered_synth) {
            steps += ", " + step(2, fmt::format(R"({{"filter": {{"mode": "low_pass",
                "cutoff_hz": {}, "resonance": {}}}}})",
                                                filter_cutoff_hz, filter_q));
        }
    }
    return fmt::format(
        R"({{"name": "Voice {0}", "description": "", "color": 0, "public": true, "core": {1},
  "core_input_values": {2}, "instances": {{}}, "inputs": [], "modulators": [],
  "mixer": {{"channels": [{{"id": "{3}", "name": "Main", "input_type": {4}, "steps": [{5}]}}],
             "outputs": ["{3}"]}},
  "connections": {{"modulations": [], "outputs": [["{3}", {{"core_output": "output"}}]]}}}})",
        static_cast<int>(voice), core, core_values, channel_id, input_type, steps);
}

// The sampler's audio: a signal that 16-bit PCM holds exactly, so that the decoded asset is the
// plain loop's source too.
std::vector<float> source_signal() {
    std::vector<float> signal = bench::lcg_signal(source_frames, 11);
    for (float& s : signal) s = std::nearbyint(s * 32767.0f) / 32768.0f;
    return signal;
}

struct ProjectFiles {
    std::vector<std::string> names;
    std::vector<std::vector<std::uint8_t>> bytes;

    void add(std::string name, const std::string& text) {
        names.push_back(std::move(name));
        bytes.emplace_back(text.begin(), text.end());
    }
};

ProjectFiles project_files(const std::vector<float>& signal) {
    ProjectFiles files;
    const std::vector<std::uint8_t> wav =
        dravel::testing::wav_file({signal}, rate, dravel::testing::WavEncoding::Pcm16);
    std::string hash;
    for (const std::uint8_t byte : support::sha256(wav)) hash += fmt::format("{:02x}", byte);
    files.add("document.json", R"({"version": 14, "document": {
        "id": "d0000000-0000-4000-8000-000000000001", "name": "Voices", "authors": ["Bench"],
        "description": "", "sample_rate": 48000, "context_values": {"tempo": {"decimal": 120}}}})");
    files.add(
        "assets.json",
        fmt::format(R"({{"{}": {{"path": "audio/source.wav", "original_filename": "source.wav",
        "imported_at": "2024-05-06T07:08:09Z", "content_hash": "{}", "file_size_bytes": {},
        "kind": {{"audio": {{"container": "wav", "codec": "pcm_s16le", "sample_format": "s16",
        "bits_per_sample": 16, "sample_rate": 48000, "channel_layout": "mono",
        "duration_frames": {}}}}}}}}})",
                    asset_id, hash, wav.size(), source_frames));
    files.names.push_back("assets/audio/source.wav");
    files.bytes.push_back(wav);
    std::string listed;
    std::string tree;
    for (const Voice voice : {Voice::filtered_synth, Voice::synth, Voice::sampler}) {
        listed += fmt::format("{}\"{}\"", listed.empty() ? "" : ", ", clip_uuid(voice));
        tree += fmt::format("{}{{\"clip\": \"{}\"}}", tree.empty() ? "" : ", ", clip_uuid(voice));
        files.add(fmt::format("clips/{}.json", clip_uuid(voice)), clip_file(voice));
    }
    files.add("clips.json", "[" + listed + "]");
    files.add("clip_tree.json", R"({"entries": [)" + tree + "]}");
    return files;
}

void count_report(const kalvo_runtime_report* report, void* user) {
    ++*static_cast<int*>(user);
    fmt::print(stderr, "report {}: {}\n", report->kind, report->message);
}

void check(kalvo_result result, const char* what) {
    if (result != KALVO_OK) support::fatal("{}: {}", what, kalvo_result_to_string(result));
}

// The library, the project opened from memory and its program in both forms, made once.
struct Library {
    Library() {
        kalvo_api_config config{};
        config.size = sizeof config;
        config.version = KALVO_API_VERSION;
        config.report_callback = count_report;
        config.report_user = &reports;
        kalvo_api_info info{};
        check(kalvo_create_api(&config, &info, &api), "create the API");
        const void* table = nullptr;
        check(kalvo_query_interface(api, KALVO_INTERFACE_DOCUMENT, &table), "document table");
        documents = static_cast<const kalvo_document_interface*>(table);
        check(kalvo_query_interface(api, KALVO_INTERFACE_PROCESSOR, &table), "processor table");
        processors = static_cast<const kalvo_processor_interface*>(table);

        const ProjectFiles files = project_files(signal);
        std::vector<kalvo_file_entry> entries;
        for (std::size_t i = 0; i < files.names.size(); ++i)
            entries.push_back(
                {files.names[i].c_str(), files.bytes[i].data(), files.bytes[i].size()});
        check(documents->open_document_from_memory(api, entries.data(), entries.size(), &document),
              "open the project");
        check(processors->prepare_program(document, rate, block_frames, &processor_form),
              "prepare the processor form");
        const kalvo::build::BuildOptions kept = kalvo::ffi::program_build_options;
        kalvo::ffi::program_build_options = kalvo::build::BuildOptions::device();
        check(processors->prepare_program(document, rate, block_frames, &device_form),
              "prepare the device form");
        kalvo::ffi::program_build_options = kept;
        if (reports != 0) support::fatal_message("the project prepares with reports");
    }

    static Library& get() {
        static Library library;
        return library;
    }

    int reports = 0;
    std::vector<float> signal = source_signal();
    kalvo_api* api = nullptr;
    const kalvo_document_interface* documents = nullptr;
    const kalvo_processor_interface* processors = nullptr;
    kalvo_document* document = nullptr;
    kalvo_program* processor_form = nullptr;
    kalvo_program* device_form = nullptr;
};

// A processor with `voices` voices of one clip of `program`.
class Processor {
public:
    Processor(Library& library, const kalvo_program* program, Voice voice, std::uint64_t voices)
        : library_(library),
          p_(*library.processors),
          program_(program),
          clip_(clip_of(voice)),
          voices_(voices) {
        kalvo_processor_config config{};
        config.size = sizeof config;
        config.voice_slots = voices;
        check(p_.create_processor(library.api, rate, &config, &processor_, &controller_),
              "create a processor");
        kalvo_program_binding* binding = nullptr;
        check(p_.prepare_program_binding(program_, nullptr, &binding), "prepare the binding");
        check(p_.bind_program(processor_, binding), "bind the program");
        start();
    }
    ~Processor() {
        p_.destroy_processor(processor_);
        p_.destroy_controller(controller_);
    }
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void render(float* buffer) {
        check(p_.process_block(processor_, buffer, channels, block_frames), "process a block");
    }

    // Every voice stopped, played out, and started again.
    void restart() {
        check(p_.stop_all_voices(processor_), "stop the voices");
        std::vector<float> block(channels * block_frames);
        for (int i = 0;; ++i) {
            std::uint64_t active = 0;
            check(p_.get_active_voice_count(processor_, &active), "count the voices");
            if (active == 0) break;
            if (i == 10'000) support::fatal_message("the voices do not end");
            render(block.data());
        }
        poll();
        start();
    }

    // The controller's work, which a host does on another thread.
    void poll() {
        check(p_.poll_controller(controller_), "poll the controller");
        if (library_.reports != 0) support::fatal_message("a voice reports");
    }

private:
    void start() {
        for (std::uint64_t i = 0; i < voices_; ++i) {
            kalvo_trigger* trigger = nullptr;
            check(p_.prepare_trigger(program_, clip_, i, nullptr, 0, &trigger),
                  "prepare a trigger");
            check(p_.start_trigger(processor_, trigger, nullptr), "start a voice");
        }
    }

    Library& library_;
    const kalvo_processor_interface& p_;
    const kalvo_program* program_;
    kalvo_clip_id clip_;
    std::uint64_t voices_;
    kalvo_processor* processor_ = nullptr;
    kalvo_controller* controller_ = nullptr;
};

// ---- The plain loops -------------------------------------------------------------------------

float db_to_amp(float db) { return std::pow(10.0f, db / 20.0f); }

// The sampler's gain and the two sides' gains of its pan, worked out once.
struct SamplerGains {
    float amp = db_to_amp(sampler_gain_db);
    float left = std::cos((sampler_pan + 1.0f) * 0.7853982f);
    float right = std::sin((sampler_pan + 1.0f) * 0.7853982f);
};

// What both loops of the sampler hold: the source every voice reads, the number of voices, the
// read position and the gains.
class SamplerLoop {
public:
    SamplerLoop(const std::vector<float>& source, std::uint64_t voices)
        : source_(source), voices_(voices) {}

    void restart() { position_ = 0; }

protected:
    const std::vector<float>& source_;
    std::uint64_t voices_;
    std::uint64_t position_ = 0;
    SamplerGains gains_;
};

// The sampler: each voice's sample times the gain, times each side's gain of the pan, added into
// both planes.
class PlainSampler : public SamplerLoop {
public:
    using SamplerLoop::SamplerLoop;

    void render(float* out) {
        float* __restrict left = out;
        float* __restrict right = out + block_frames;
        std::fill_n(out, channels * block_frames, 0.0f);
        const float* __restrict from = source_.data() + position_;
        for (std::uint64_t v = 0; v < voices_; ++v) {
            for (std::uint32_t f = 0; f < block_frames; ++f) {
                const float x = from[f] * gains_.amp;
                left[f] += gains_.left * x;
                right[f] += gains_.right * x;
            }
        }
        position_ += block_frames;
    }
};

// The passes of the sampler's voice as its stages make them, each a loop of its own (kept apart,
// as the stages are) over a buffer of its own: the clip's tail distances and its copy of the
// source, the gain, the pan into interleaved frames, the return's copies of the tail distances
// and the panned frames into the voice's ports, and the mix of the panned port into the block's
// planes. Nothing runs around them and every voice reuses the same buffers: the least a
// stage-by-stage form of the voice can cost, beside the plain loop.
[[gnu::noinline]] void tail_pass(float* __restrict out, std::int32_t first) {
    for (std::int32_t k = 0; k < static_cast<std::int32_t>(block_frames); ++k)
        out[k] = static_cast<float>(first - k);
}
[[gnu::noinline]] void copy_pass(float* __restrict to, const float* __restrict from,
                                 std::uint32_t count) {
    std::memcpy(to, from, count * sizeof(float));
}
[[gnu::noinline]] void gain_pass(float* __restrict to, const float* __restrict from, float amp) {
    for (std::uint32_t f = 0; f < block_frames; ++f) to[f] = from[f] * amp;
}
[[gnu::noinline]] void pan_pass(float* __restrict to, const float* __restrict from,
                                SamplerGains gains) {
    for (std::uint32_t f = 0; f < block_frames; ++f) {
        to[2 * f] = gains.left * from[f];
        to[2 * f + 1] = gains.right * from[f];
    }
}
[[gnu::noinline]] void mix_pass(float* __restrict out, const float* __restrict frames) {
    float* __restrict left = out;
    float* __restrict right = out + block_frames;
    for (std::uint32_t f = 0; f < block_frames; ++f) {
        left[f] += frames[2 * f];
        right[f] += frames[2 * f + 1];
    }
}

class SamplerPasses : public SamplerLoop {
public:
    using SamplerLoop::SamplerLoop;

    void poll() {}

    void render(float* out) {
        std::fill_n(out, channels * block_frames, 0.0f);
        const auto first = static_cast<std::int32_t>(source_frames - position_);
        for (std::uint64_t v = 0; v < voices_; ++v) {
            tail_pass(tail_.data(), first);
            copy_pass(audio_.data(), source_.data() + position_, block_frames);
            gain_pass(gained_.data(), audio_.data(), gains_.amp);
            pan_pass(panned_.data(), gained_.data(), gains_);
            copy_pass(tail_port_.data(), tail_.data(), block_frames);
            copy_pass(panned_port_.data(), panned_.data(), channels * block_frames);
            mix_pass(out, panned_port_.data());
        }
        position_ += block_frames;
    }

private:
    std::vector<float> tail_ = std::vector<float>(block_frames);
    std::vector<float> audio_ = std::vector<float>(block_frames);
    std::vector<float> gained_ = std::vector<float>(block_frames);
    std::vector<float> panned_ = std::vector<float>(channels * block_frames);
    std::vector<float> tail_port_ = std::vector<float>(block_frames);
    std::vector<float> panned_port_ = std::vector<float>(channels * block_frames);
};

float clamped(float x, float low, float high) { return std::min(std::max(x, low), high); }

// The synthesiser's voice: a saw with its band-limiting step, the filter envelope moving the
// cutoff (exp2 a frame), the state-variable filter, the amplitude envelope, velocity and gain;
// then, for the filtered form, the filter device under its fixed coefficients.
struct PlainSynthVoice {
    std::uint32_t phase = 0;
    dravel::AdsrEnvelope envelope{float(rate)};
    dravel::AdsrEnvelope filter_envelope{float(rate)};
    dravel::SvfCoefficients coefficients;
    dravel::SvfCache cache;
    dravel::SvfState filter;
    dravel::SvfState device;
};

class PlainSynth {
public:
    PlainSynth(std::uint64_t voices, bool filtered) : voices_(voices), filtered_(filtered) {
        const float frequency = 440.0f * std::exp2((note_pitch - 69.0f) / 12.0f);
        increment_ = frequency / float(rate);
        advance_ = static_cast<std::uint32_t>(
            static_cast<std::uint64_t>(std::llrint(increment_ * 0x1p32f)));
        dt_ = std::fabs(increment_ - std::round(increment_));
        gain_ = db_to_amp(synth_gain_db);
        dravel::SvfCache device_cache;
        dravel::svf_update_coefficients(device_coefficients_, device_cache,
                                        dravel::StateVariableFilter::low_pass,
                                        filter_cutoff_hz / float(rate), filter_q);
        for (std::uint64_t v = 0; v < voices; ++v) {
            PlainSynthVoice& voice = voices_state_.emplace_back();
            voice.envelope.apply({0.004f, 0.001f, 0.09f, 0.001f, 0.06f, 0.001f, 0.55f});
            voice.filter_envelope.apply({0.002f, 0.001f, 0.08f, 0.001f, 0.06f, 0.001f, 0.3f});
            voice.envelope.stage = dravel::AdsrStage::attack;
            voice.filter_envelope.stage = dravel::AdsrStage::attack;
        }
    }

    void restart() {}

    void render(float* out) {
        float* __restrict left = out;
        float* __restrict right = out + block_frames;
        std::fill_n(out, channels * block_frames, 0.0f);
        const float highest = std::max(0.49f * float(rate), 20.0f);
        const float q = clamped(synth_resonance, 0.1f, 10.0f);
        for (PlainSynthVoice& v : voices_state_) {
            for (std::uint32_t f = 0; f < block_frames; ++f) {
                const float p = static_cast<float>(v.phase >> 8) * 0x1p-24f;
                v.phase += advance_;
                float blep = 0.0f;
                if (p < dt_) {
                    const float u = p / dt_;
                    blep = 2.0f * u - u * u - 1.0f;
                } else if (p > 1.0f - dt_) {
                    const float u = (p - 1.0f) / dt_;
                    blep = u * u + 2.0f * u + 1.0f;
                }
                const float x = 2.0f * p - 1.0f - blep;
                const float level = v.filter_envelope.tick();
                float c = clamped(synth_cutoff_hz, 20.0f, 20000.0f);
                c = clamped(c * std::exp2(synth_env_amount * level / 12.0f), 20.0f, 20000.0f);
                c = clamped(std::min(c, highest) / float(rate), 0.00001f, 0.49f);
                dravel::svf_update_coefficients(v.coefficients, v.cache,
                                                dravel::StateVariableFilter::low_pass, c, q);
                const float y = dravel::svf_step(v.coefficients, v.filter, x);
                float s = y * v.envelope.tick() * note_velocity * gain_;
                if (filtered_) s = dravel::svf_step(device_coefficients_, v.device, s);
                left[f] += s;
                right[f] += s;
            }
        }
    }

private:
    std::uint64_t voices_;
    bool filtered_;
    float increment_ = 0.0f;
    std::uint32_t advance_ = 0;
    float dt_ = 0.0f;
    float gain_ = 1.0f;
    dravel::SvfCoefficients device_coefficients_;
    std::vector<PlainSynthVoice> voices_state_;
};

// ---- Timing ----------------------------------------------------------------------------------

float largest_difference(const std::vector<float>& a, const std::vector<float>& b) {
    float largest = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) largest = std::max(largest, std::fabs(a[i] - b[i]));
    return largest;
}

// Blocks between two restarts: the sampler's audio must not end within them.
constexpr std::uint64_t blocks_per_take = source_frames / block_frames - 2;

// One block of `form` (a processor, or the sampler's passes) beside one of `plain` an iteration.
// With `restarts` (a sampler's audio ends) both start over before the end; a processor's
// controller is polled now and then, as a host would.
template <typename Form, typename Plain>
void form_against_plain(benchmark::State& state, Form& form, Plain& plain, bool restarts) {
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    std::vector<float> buffer(channels * block_frames);
    std::vector<float> plain_buffer(channels * block_frames);
    std::uint64_t blocks = 0;
    auto between = [&] {
        if (++blocks % blocks_per_take == 0 && restarts) {
            form.restart();
            plain.restart();
        }
        if (blocks % 64 == 0) form.poll();
    };
    auto kernel = [&] {
        form.render(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    };
    auto baseline = [&] {
        plain.render(plain_buffer.data());
        benchmark::DoNotOptimize(plain_buffer.data());
    };
    const std::array<double, 2> seconds =
        bench::time_interleaved_with(state, between, kernel, baseline);
    form.poll();
    const double units = double(state.iterations()) * double(voices);
    state.counters["us_per_voice_block"] = seconds[0] * 1e6 / units;
    state.counters["baseline_us_per_voice_block"] = seconds[1] * 1e6 / units;
    state.counters["x_baseline"] = seconds[0] / seconds[1];
    state.counters["largest_difference"] = largest_difference(buffer, plain_buffer);
}

template <typename Plain>
void voice_against_plain(benchmark::State& state, Voice voice, Plain plain) {
    Library& library = Library::get();
    Processor processor(library, library.processor_form, voice,
                        static_cast<std::uint64_t>(state.range(0)));
    form_against_plain(state, processor, plain, voice == Voice::sampler);
}

void BM_FilteredSynthVoice(benchmark::State& state) {
    voice_against_plain(state, Voice::filtered_synth,
                        PlainSynth(static_cast<std::uint64_t>(state.range(0)), true));
}

void BM_SynthVoice(benchmark::State& state) {
    voice_against_plain(state, Voice::synth,
                        PlainSynth(static_cast<std::uint64_t>(state.range(0)), false));
}

void BM_SamplerVoice(benchmark::State& state) {
    voice_against_plain(
        state, Voice::sampler,
        PlainSampler(Library::get().signal, static_cast<std::uint64_t>(state.range(0))));
}

// The sampler's passes alone against the plain loop: how far above the plain loop a form that
// runs the voice stage by stage stays however little the machine around the stages costs.
void BM_SamplerPasses(benchmark::State& state) {
    const std::vector<float>& signal = Library::get().signal;
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    SamplerPasses passes(signal, voices);
    PlainSampler plain(signal, voices);
    form_against_plain(state, passes, plain, true);
}

// The filtered synthesiser's device form against its processor form and the plain loop.
void BM_FilteredSynthDeviceForm(benchmark::State& state) {
    Library& library = Library::get();
    const auto voices = static_cast<std::uint64_t>(state.range(0));
    Processor device(library, library.device_form, Voice::filtered_synth, voices);
    Processor processor(library, library.processor_form, Voice::filtered_synth, voices);
    PlainSynth plain(voices, true);
    std::vector<float> device_buffer(channels * block_frames);
    std::vector<float> buffer(channels * block_frames);
    std::vector<float> plain_buffer(channels * block_frames);
    std::uint64_t blocks = 0;
    auto between = [&] {
        if (++blocks % 64 == 0) {
            device.poll();
            processor.poll();
        }
    };
    auto device_run = [&] {
        device.render(device_buffer.data());
        benchmark::DoNotOptimize(device_buffer.data());
    };
    auto processor_run = [&] {
        processor.render(buffer.data());
        benchmark::DoNotOptimize(buffer.data());
    };
    auto baseline = [&] {
        plain.render(plain_buffer.data());
        benchmark::DoNotOptimize(plain_buffer.data());
    };
    const std::array<double, 3> seconds =
        bench::time_interleaved_with(state, between, device_run, processor_run, baseline);
    device.poll();
    processor.poll();
    const double units = double(state.iterations()) * double(voices);
    state.counters["us_per_voice_block"] = seconds[0] * 1e6 / units;
    state.counters["processor_form_us_per_voice_block"] = seconds[1] * 1e6 / units;
    state.counters["baseline_us_per_voice_block"] = seconds[2] * 1e6 / units;
    state.counters["x_processor_form"] = seconds[0] / seconds[1];
    state.counters["x_baseline"] = seconds[0] / seconds[2];
    state.counters["largest_difference"] = largest_difference(device_buffer, buffer);
}

BENCHMARK(BM_FilteredSynthVoice)->Arg(1)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK(BM_SynthVoice)->Arg(1)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK(BM_SamplerVoice)->Arg(1)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK(BM_SamplerPasses)->Arg(1)->Arg(64)->Arg(256)->UseManualTime();
BENCHMARK(BM_FilteredSynthDeviceForm)->Arg(1)->Arg(64)->Arg(256)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
