// The eight mixer devices and one subtractive voice through `operator_process`, block after
// block, each against a plain loop that does the same arithmetic and the same libm calls over
// preallocated arrays (no views, no states behind interfaces, no checks).
//
// Devices run mono and stereo at 256 and 1,024 frames with block-constant parameters at ordinary
// settings (the chorus, flanger and tremolo with a moving position), and the `Filter` also with a
// per-frame cutoff ramp, which makes it compute its coefficients every frame. The voice is a held
// saw whose filter envelope moves every sample (a ten-second filter attack, 48 semitones deep, the
// note struck again at the start of each iteration), so its cutoff and coefficients change on
// every sample too.
//
// Each benchmark reports the time per frame and `x_baseline`, the operator's time over the plain
// loop's.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/against_baseline.hpp"
#include "dravel/synth/instrument/adsr_envelope.hpp"
#include "src/ops/devices.hpp"
#include "src/ops/host.hpp"
#include "src/ops/subtractive/subtractive_operator.hpp"
#include "tindra/io/data_ref.hpp"
#include "tindra/io/testing/event_buffers.hpp"
#include "tindra/operator/run_context.hpp"
#include "tindra/std/dispatch.hpp"

namespace {

using namespace tindra;

// The sample rate of every build, plain loop and parameter conversion below; millisecond
// parameters become frames as ms × rate × 0.001, so 10 ms is 480 frames.
constexpr float rate = 48000.0f;
// Each block size divides this into repeats (256 blocks of 256 frames, 64 of 1,024, 1,024 of 64),
// so every size reports over the same 65,536 frames per iteration.
constexpr std::uint64_t frames_per_iteration = 65536;
// Kept in double so the LFO angles and the distortion's pole are computed in double precision.
constexpr double two_pi = 6.283185307179586;

// filter_ramp uses the filter's operator and parameters; only its cutoff input differs, a stream
// with a value per frame in place of one constant.
enum class Device : std::uint8_t {
    filter,
    filter_ramp,
    compressor,
    chorus,
    flanger,
    delay,
    tremolo,
    distortion,
    bitcrusher,
};

// The operator of `device` and its parameters after the audio (a position input follows them
// for the chorus, flanger and tremolo).
struct DeviceSetting {
    // Builds the operator; BM_Device passes true for two channels.
    Operator (*make)(bool stereo);
    // One value per input after the audio, in input order; BM_Device gives each to the operator as
    // a one-value slice, and the plain loop reads the same array through Block::params.
    std::vector<float> params;
    bool position;
};

DeviceSetting setting_of(Device device) {
    using namespace kalvo::ops;
    switch (device) {
        case Device::filter:
        // Both filter cases share one setting: 1,000 Hz cutoff, Q 0.7, mode 0.
        case Device::filter_ramp: return {filter_operator, {1000.0f, 0.7f, 0.0f}, false};
        case Device::compressor:
            return {compressor_operator, {-18.0f, 0.75f, 10.0f, 120.0f, 6.0f, 0.0f}, false};
        case Device::chorus: return {chorus_operator, {10.0f, 3.0f, 1.5f, 0.5f}, true};
        case Device::flanger: return {flanger_operator, {2.0f, 2.0f, 0.5f, 0.5f, 0.5f}, true};
        case Device::delay: return {delay_operator, {250.0f, 0.5f, 0.5f}, false};
        case Device::tremolo: return {tremolo_operator, {0.5f, 5.0f}, true};
        case Device::distortion:
            return {distortion_operator, {2.0f, 0.1f, 1.0f, 1.0f, 0.0f}, false};
        case Device::bitcrusher: return {bitcrusher_operator, {8.0f, 11025.0f, 1.0f}, false};
    }
    return {};
}

// What a plain loop reads and writes for one block: interleaved audio of `channels` channels,
// and the device's parameters, read at run time as the operator reads them.
struct Block {
    const float* in;
    float* out;
    float* reduction;         // the compressor's second output
    const float* params;      // the parameters after the audio, in input order
    const double* positions;  // the LFO devices' position input
    const float* cutoffs;     // the filter's ramp
    // A sample of channel c at frame i sits at i × channels + c in both in and out.
    std::uint64_t frames;
    std::uint16_t channels;
};

// ---- plain loops ------------------------------------------------------------------------------

struct PlainDevice {
    virtual ~PlainDevice() = default;
    // Called once per block, so the baseline pays a single virtual dispatch per block, not one per
    // frame.
    virtual void run(const Block& b) = 0;
};

float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// A low-pass state-variable filter.
struct PlainSvf {
    float a1 = 0, a2 = 0, a3 = 0;
    float ic1[2] = {0, 0};
    float ic2[2] = {0, 0};

    // From a normalised cutoff fc (hertz over rate) and Q: g = tan(π·fc), k = 1/Q. At 1,000 Hz, fc
    // ≈ 0.02083 and g ≈ 0.0655; Q 0.7 gives k ≈ 1.4286.
    void set(float fc, float q) {
        const float g = std::tan(3.1415927f * fc);
        const float k = 1.0f / q;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    // The two states of channel c carry over between calls and blocks, so c must be 0 or 1; only
    // the low-pass output is returned.
    float step(int c, float x) {
        const float d = x - ic2[c];
        const float band = a1 * ic1[c] + a2 * d;
        const float low = ic2[c] + a2 * ic1[c] + a3 * d;
        ic1[c] = 2.0f * band - ic1[c];
        ic2[c] = 2.0f * low - ic2[c];
        return low;
    }
};

// At 48 kHz the 0.49 × rate cap is 23,520 Hz, above the 20 kHz clamp; 1,000 Hz comes out near
// 0.02083.
float normalised_cutoff(float hertz) {
    return clampf(std::fmin(clampf(hertz, 20.0f, 20000.0f), 0.49f * rate) / rate, 0.00001f,
                  0.49f);
}

// Cutoff and Q; the coefficients once, as the operator's cache keeps them.
struct PlainFilter final : PlainDevice {
    PlainSvf svf;
    // The coefficients are set once here from p[0] and p[1]; the mode p[2] is not read, the loop
    // is low-pass only.
    explicit PlainFilter(const std::vector<float>& p) { svf.set(normalised_cutoff(p[0]), p[1]); }
    void run(const Block& b) override {
        // Channel after channel is possible because the coefficients stay fixed; each channel
        // keeps its own states in svf.
        for (int c = 0; c < b.channels; ++c) {
            for (std::uint64_t i = 0; i < b.frames; ++i) {
                b.out[i * b.channels + c] = svf.step(c, b.in[i * b.channels + c]);
            }
        }
    }
};

// The coefficients of every frame's cutoff.
struct PlainFilterRamp final : PlainDevice {
    PlainSvf svf;
    void run(const Block& b) override {
        // The constant cutoff params[0] is not read; the cutoffs come through b.cutoffs.
        const float q = b.params[1];
        // Frame by frame: each frame's cutoff sets the coefficients both channels share before
        // either is stepped.
        for (std::uint64_t i = 0; i < b.frames; ++i) {
            svf.set(normalised_cutoff(b.cutoffs[i]), q);
            for (int c = 0; c < b.channels; ++c) {
                b.out[i * b.channels + c] = svf.step(c, b.in[i * b.channels + c]);
            }
        }
    }
};

// Threshold, compression, attack, release, knee and makeup; the poles and the makeup gain once,
// as the operator's cache keeps them.
struct PlainCompressor final : PlainDevice {
    float threshold, slope, knee, makeup, attack_p, release_p;
    float g = 0;

    explicit PlainCompressor(const std::vector<float>& p)
        : threshold(p[0]),
          slope(1.0f / (1.0f / (1.0f - p[1])) - 1.0f),
          knee(p[4]),
          makeup(std::pow(10.0f, p[5] / 20.0f)),
          attack_p(std::pow(std::bit_cast<float>(0x3DCCCCD0u), 1.0f / (p[2] * rate * 0.001f))),
          release_p(std::pow(std::bit_cast<float>(0x3DCCCCD0u), 1.0f / (p[3] * rate * 0.001f))) {}
    void run(const Block& b) override {
        // Half the knee: knee 6 gives 3 dB either side of the threshold.
        const float h = knee / 2.0f;
        for (std::uint64_t i = 0; i < b.frames; ++i) {
            // The peak of the first two channels drives one gain applied to every channel.
            float peak = std::fabs(b.in[i * b.channels]);
            if (b.channels > 1) peak = std::fmax(peak, std::fabs(b.in[i * b.channels + 1]));
            // Level over threshold in dB; a zero sample gives log10(0) = −infinity, so d falls
            // below −h and r stays 0.
            const float d = 20.0f * std::log10(peak) - threshold;
            float r = 0.0f;
            if (d >= h) {
                r = slope * d;
            } else if (d > -h) {
                r = slope * ((d + h) * (d + h)) / (2.0f * knee);
            }
            // r ≤ g asks for as much or more reduction than g holds, so the attack pole is used;
            // otherwise the release pole.
            const float p = r <= g ? attack_p : release_p;
            // One-pole smoothing of the target r into g, which carries over frames and blocks and
            // is also the second output.
            g = r * (1.0f - p) + g * p;
            b.reduction[i] = g;
            // g from decibels to a linear factor, times the makeup.
            const float gain = std::pow(10.0f, g / 20.0f) * makeup;
            for (int c = 0; c < b.channels; ++c) {
                b.out[i * b.channels + c] = b.in[i * b.channels + c] * gain;
            }
        }
    }
};

// A circular line with the four-point cubic read, position D reading D + 1 writes back.
struct PlainLine {
    std::vector<float> buffer;
    std::uint64_t w = 0;

    explicit PlainLine(std::uint64_t n) : buffer(n, 0.0f) {}
    // The sample written k writes ago, k from 1 to the size; k = 1 is the last one written. Past w
    // it wraps by adding the size.
    float tap(std::uint64_t k) const {
        return buffer[w >= k ? w - k : w + buffer.size() - k];
    }
    // The whole part picks four taps i to i + 3 and f the fraction between; a cubic through them
    // is evaluated at f, giving tap(i + 1) at f = 0.
    float read(float delay) const {
        const float whole = std::floor(delay);
        const auto i = static_cast<std::uint64_t>(whole);
        const float f = delay - whole;
        const float ym1 = tap(i);
        const float y0 = tap(i + 1);
        const float y1 = tap(i + 2);
        const float y2 = tap(i + 3);
        const float c3 = 1.5f * y0 - 0.5f * ym1 - 1.5f * y1 + 0.5f * y2;
        const float c2 = ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
        const float c1 = 0.5f * y1 - 0.5f * ym1;
        return c3 * (f * f * f) + c2 * (f * f) + c1 * f + y0;
    }
    void write(float x) {
        buffer[w] = x;
        if (++w == buffer.size()) w = 0;
    }
    // Size less 3 keeps the farthest tap, i + 3, inside the buffer: 96,003 entries give 96,000.
    float longest() const { return static_cast<float>(buffer.size() - 3); }
};

// Delay, feedback and mix.
struct PlainDelay final : PlainDevice {
    // Delays up to 96,000 frames, two seconds at this rate, each channel with its own line.
    PlainLine lines[2] = {PlainLine(96003), PlainLine(96003)};
    void run(const Block& b) override {
        const float feedback = b.params[1];
        const float mix = b.params[2];
        for (int c = 0; c < b.channels; ++c) {
            PlainLine& line = lines[c];
            // 250 ms gives 12,000 − 1 = 11,999; read then starts at tap(12,000), the sample
            // written 12,000 writes ago.
            const float d = clampf(b.params[0] * rate * 0.001f - 1.0f, 1.0f, line.longest());
            for (std::uint64_t i = 0; i < b.frames; ++i) {
                const float x = b.in[i * b.channels + c];
                const float y = line.read(d);
                // The write follows the read, so the echo re-enters the line scaled by feedback.
                line.write(feedback * y + x);
                // A linear blend: mix 0.5 gives the mean of dry and delayed.
                b.out[i * b.channels + c] = x + mix * (y - x);
            }
        }
    }
};

// The phase of a position-following LFO.
struct PlainPhase {
    bool synced = false;
    double last = 0;
    double phase = 0;
    double step(double position, double inc) {
        // The first call takes the phase from the position alone; later calls add inc times the
        // change. With positions 1000 + i each block starts again at 1000, so the phase steps back
        // by inc times that drop.
        const double p = synced ? inc * (position - last) + phase : inc * position;
        // Keeps the phase in [0, 1), also for negative p, since floor rounds down.
        phase = p - std::floor(p);
        synced = true;
        last = position;
        return phase;
    }
};

// The chorus (delay, depth, rate, mix) and the flanger (delay, depth, rate, feedback, mix).
struct PlainSweep final : PlainDevice {
    bool flanger;
    PlainLine lines[2];
    PlainPhase phases[2];

    explicit PlainSweep(bool is_flanger)
        : flanger(is_flanger),
          lines{PlainLine(is_flanger ? 1443 : 2258), PlainLine(is_flanger ? 1443 : 2258)} {}
    void run(const Block& b) override {
        const float* p = b.params;
        // Rate in hertz over sample rate: 1.5 Hz is 0.00003125 cycles per frame.
        const double inc = static_cast<double>(p[2]) / static_cast<double>(rate);
        const float delay = p[0] * rate * 0.001f;
        const float depth = p[1] * rate * 0.001f;
        const float feedback = flanger ? p[3] : 0.0f;
        // The mix is the flanger's fifth parameter but the chorus's fourth.
        const float mix = flanger ? p[4] : p[3];
        for (int c = 0; c < b.channels; ++c) {
            PlainLine& line = lines[c];
            // The second channel runs a quarter cycle ahead.
            const double offset = c == 0 ? 0.0 : 0.25;
            for (std::uint64_t i = 0; i < b.frames; ++i) {
                const double phase = phases[c].step(b.positions[i], inc);
                const auto lfo = static_cast<float>(std::sin(two_pi * (phase + offset)));
                float d = 0;
                if (flanger) {
                    // 2 ms is 96 frames and depth 2 ms is 96, so d swings 144 ± 48 less 1, between
                    // 95 and 191.
                    d = 0.5f * depth * lfo + (std::fmax(delay, 2.0f) + 0.5f * depth) - 1.0f;
                } else {
                    // 480 + 144·lfo, at least 2, less 1: between 335 and 623 for the chorus
                    // setting.
                    d = std::fmax(std::fmax(delay, 1.0f) + depth * lfo, 2.0f) - 1.0f;
                }
                const float x = b.in[i * b.channels + c];
                const float y = line.read(clampf(d, 1.0f, line.longest()));
                line.write(feedback * y + x);
                b.out[i * b.channels + c] = mix * y + (1.0f - mix) * x;
            }
        }
    }
};

// Depth and rate.
struct PlainTremolo final : PlainDevice {
    PlainPhase phases[2];
    void run(const Block& b) override {
        const float depth = b.params[0];
        const double inc = static_cast<double>(b.params[1]) / static_cast<double>(rate);
        for (int c = 0; c < b.channels; ++c) {
            for (std::uint64_t i = 0; i < b.frames; ++i) {
                const double phase = phases[c].step(b.positions[i], inc);
                // g runs from 0 to 1; depth 0.5 makes the gain swing from 0.5 to 1.
                const auto g = static_cast<float>((std::cos(two_pi * phase) + 1.0) * 0.5);
                b.out[i * b.channels + c] = (g * depth + (1.0f - depth)) * b.in[i * b.channels + c];
            }
        }
    }
};

// Below 1 it uses cosh a = 1 + 2 sinh²(a/2); above it, cosh a = e^a(1 + e^−2a)/2, whose log needs
// exp of non-positive arguments only, so it cannot overflow for large a.
double log_cosh(double x) {
    const double a = std::fabs(x);
    if (a < 1.0) {
        const double s = std::sinh(a / 2.0);
        return std::log1p(2.0 * s * s);
    }
    return a - 0.6931471805599453 + std::log1p(std::exp(-2.0 * a));
}

// The "soft" curve with drive, bias, output gain and mix.
struct PlainDistortion final : PlainDevice {
    struct Channel {
        // Previous input and its log cosh for the signal (u, fu) and for the bias (b, fb), then
        // the output filter's last input and output.
        double u = 0, fu = 0, b = 0, fb = 0, x1 = 0, y1 = 0;
    };
    Channel channels[2];
    // e^(−2π·10/48,000) ≈ 0.998692, and b0 ≈ 0.999346.
    double pole = std::exp(-two_pi * (10.0 / static_cast<double>(rate)));
    double b0 = (1.0 + pole) * 0.5;

    // The divided difference of log cosh between the previous and current input, which is the mean
    // of tanh over that span; inputs within 1e−6 of each other use tanh at their midpoint instead.
    static double shape(double v, double& prev, double& f_prev) {
        const double f = log_cosh(v);
        const double y = std::fabs(v - prev) < 0.000001 ? std::tanh(0.5 * v + 0.5 * prev)
                                                        : (f - f_prev) / (v - prev);
        prev = v;
        f_prev = f;
        return y;
    }
    void run(const Block& b) override {
        const float drive = b.params[0];
        const double bias = static_cast<double>(b.params[1]);
        const float gain = b.params[2];
        const float mix = b.params[3];
        for (int c = 0; c < b.channels; ++c) {
            Channel& ch = channels[c];
            for (std::uint64_t i = 0; i < b.frames; ++i) {
                const float x = b.in[i * b.channels + c];
                // For a zero input both calls see the same inputs and histories, so z is 0.
                const double yb = shape(bias, ch.b, ch.fb);
                const double yu = shape(static_cast<double>(x * drive) + bias, ch.u, ch.fu);
                double z = yu - yb;
                // A non-finite z skips the filter and leaves its state untouched, passing through
                // as it is.
                if (std::isfinite(z)) {
                    // The zero at DC (z − x1) makes a constant z decay towards 0.
                    const double y = (b0 * z + -b0 * ch.x1) + pole * ch.y1;
                    ch.x1 = z;
                    ch.y1 = y;
                    z = y;
                }
                b.out[i * b.channels + c] = (gain * static_cast<float>(z)) * mix + x * (1.0f - mix);
            }
        }
    }
};

// Bits, rate and mix.
struct PlainBitcrusher final : PlainDevice {
    // Infinite at the start, so the first frame captures, and the isinf branch resets hold to 0
    // since inf − trunc(inf) is not a number.
    double hold = std::numeric_limits<double>::infinity();
    float held[2] = {0, 0};
    void run(const Block& b) override {
        // 8 bits give a step of 2^−7 = 0.0078125.
        const float step = std::exp2(1.0f - b.params[0]);
        // 11,025 / 48,000 ≈ 0.2297 per frame, a capture about every 4.35 frames; a negative rate
        // clamps to 0 and no new captures come.
        const double inc = std::fmax(static_cast<double>(b.params[1]) / static_cast<double>(rate),
                                     0.0);
        const float mix = b.params[2];
        for (std::uint64_t i = 0; i < b.frames; ++i) {
            const double h = hold + inc;
            const bool capture = h >= 1.0;
            // After a capture only the fractional part is kept, so the spacing stays even across
            // blocks.
            hold = capture ? (std::isinf(h) ? 0.0 : h - std::trunc(h)) : h;
            for (int c = 0; c < b.channels; ++c) {
                const float x = b.in[i * b.channels + c];
                if (capture) held[c] = x;
                const float v = held[c];
                // |v| is rounded to the nearest multiple of the step and the sign put back; a
                // non-finite result keeps v.
                const float q = std::rint(std::fabs(v) / step) * step;
                const float crushed = std::isfinite(q) ? std::copysign(q, v) : v;
                b.out[i * b.channels + c] = crushed * mix + x * (1.0f - mix);
            }
        }
    }
};

// Only the filter and the compressor take their parameters when made; the rest read them from the
// Block on each run.
std::unique_ptr<PlainDevice> plain_of(Device device, const std::vector<float>& params) {
    switch (device) {
        case Device::filter: return std::make_unique<PlainFilter>(params);
        case Device::filter_ramp: return std::make_unique<PlainFilterRamp>();
        case Device::compressor: return std::make_unique<PlainCompressor>(params);
        case Device::chorus: return std::make_unique<PlainSweep>(false);
        case Device::flanger: return std::make_unique<PlainSweep>(true);
        case Device::delay: return std::make_unique<PlainDelay>();
        case Device::tremolo: return std::make_unique<PlainTremolo>();
        case Device::distortion: return std::make_unique<PlainDistortion>();
        case Device::bitcrusher: return std::make_unique<PlainBitcrusher>();
    }
    return nullptr;
}

// Compared bit for bit, so 0 against −0 or any rounding difference counts as a mismatch.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
    }
    return true;
}

StreamRef stream_of(std::span<const float> values, std::uint16_t channels, std::uint64_t frames) {
    return StreamRef{ElementSlice::of(values), StreamShape::interleaved(channels, frames)};
}

StreamMut stream_mut_of(std::vector<float>& values, std::uint16_t channels,
                        std::uint64_t frames) {
    return StreamMut{ElementSliceMut::of(std::span<float>(values)),
                     StreamShape::interleaved(channels, frames)};
}

// ---- the devices ------------------------------------------------------------------------------

void BM_Device(benchmark::State& state, Device device) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    // Channels first, then frames, in the order device_shapes gives them.
    const auto frames = static_cast<std::uint64_t>(state.range(1));
    const DeviceSetting setting = setting_of(device);

    const std::vector<float> audio = bench::lcg_signal(frames * channels, 1);
    std::vector<float> cutoffs(frames);
    std::vector<double> positions(frames);
    for (std::uint64_t i = 0; i < frames; ++i) {
        // From 200 Hz to just under 5,000: frame 255 of 256 is 200 + 4,800 × 255 / 256 = 4,981.25.
        cutoffs[i] = 200.0f + 4800.0f * static_cast<float>(i) / static_cast<float>(frames);
        // Positions rise by one per frame from 1,000, the same array every block.
        positions[i] = 1000.0 + static_cast<double>(i);
    }
    // Audio first, then the parameters in order, then the position stream, matching DeviceSetting.
    std::vector<DataRef> inputs{stream_of(audio, channels, frames)};
    for (std::uint64_t k = 0; k < setting.params.size(); ++k) {
        // The cutoff slot gets the ramp; the constant 1,000 stays in params, where neither side
        // reads it.
        if (device == Device::filter_ramp && k == 0) {
            inputs.push_back(stream_of(cutoffs, 1, frames));
        } else {
            inputs.push_back(ElementSlice::of(std::span<const float>(&setting.params[k], 1)));
        }
    }
    if (setting.position) {
        inputs.push_back(StreamRef{ElementSlice::of(std::span<const double>(positions)),
                                   StreamShape::interleaved(1, frames)});
    }
    std::vector<float> out(frames * channels);
    std::vector<float> reduction(frames);
    std::vector<DataMut> outputs{stream_mut_of(out, channels, frames)};
    // The compressor's reduction goes out as a second, one-channel stream.
    if (device == Device::compressor) outputs.push_back(stream_mut_of(reduction, 1, frames));
    const IoView io = new_io_view(inputs, outputs, frames);

    const Processor processor =
        operator_into_processor(setting.make(channels == 2), {frames, rate});
    // One state for the whole run, carried over every block, as the plain device carries its own.
    const std::unique_ptr<OperatorState> device_state = operator_new_state(processor);
    VoiceValues values;
    values.sample_period = 1.0f / rate;
    RunContext context;
    context.sample_rate = rate;
    context.voice_values = &values;

    std::vector<float> plain_out(frames * channels);
    std::vector<float> plain_reduction(frames);
    const std::unique_ptr<PlainDevice> plain = plain_of(device, setting.params);
    // Points at the same audio, parameters, positions and cutoffs the operator reads.
    const Block block{audio.data(),      plain_out.data(), plain_reduction.data(),
                      setting.params.data(), positions.data(), cutoffs.data(),
                      frames,            channels};

    // One block of each first: the plain loop must compute what the operator computes.
    plain->run(block);
    (void)operator_process(processor, io, device_state.get(), context);
    // Each side has run one block here, so timing starts with both states one block in; for the
    // compressor the reduction is compared as well.
    if (!same_bits(out, plain_out) ||
        (device == Device::compressor && !same_bits(reduction, plain_reduction))) {
        state.SkipWithError("the plain loop and the operator differ");
        return;
    }

    const std::uint64_t repeats = frames_per_iteration / frames;
    // The baseline first, the operator second, counted in frames, repeats × frames per iteration.
    bench::time_against_baseline(
        state, double(repeats * frames), "frame",
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                plain->run(block);
                // Keeps the written block alive, so the loop is not dropped as unused.
                benchmark::DoNotOptimize(plain_out.data());
                benchmark::ClobberMemory();
            }
        },
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                const auto result = operator_process(processor, io, device_state.get(), context);
                benchmark::DoNotOptimize(result);
                benchmark::ClobberMemory();
            }
        });
}

void device_shapes(benchmark::internal::Benchmark* b) {
    for (std::int64_t channels : {1, 2}) {
        // Four shapes per device: 1 or 2 channels, 256 or 1,024 frames.
        for (std::int64_t frames : {256, 1024}) b->Args({channels, frames});
    }
    b->ArgNames({"channels", "frames"})->UseManualTime();
}

// ---- the subtractive voice --------------------------------------------------------------------

// Amplitude: attack 5 ms, decay 0.1 s to sustain 1, release 0.2 s; filter: attack 10 s, decay
// 1 s to sustain 0.5, release 1 s; a saw at pitch 48, cutoff 500 Hz, Q 2, amount 48 semitones.
constexpr float synth_lanes[15] = {0.005f, 0.1f,  1.0f,  0.2f, 1.0f, 1.0f,  0.5f, 0.0f,
                                   500.0f, 2.0f, 48.0f, 10.0f, 1.0f, 0.5f, 1.0f};
// The pitch and velocity go both in the strike event's row and in the plain voice.
constexpr float synth_pitch = 48.0f;
constexpr float synth_velocity = 0.8f;

// The three times each followed by 0.001, then the sustain.
dravel::EnvelopeSettings settings_of(float attack, float decay, float sustain, float release) {
    return {attack, 0.001f, decay, 0.001f, release, 0.001f, sustain};
}

// The voice as a plain loop: the oscillator's polynomial step, both envelopes' ticks, the
// cutoff with its envelope, the coefficients whenever the cutoff changes, the filter step.
struct PlainVoice {
    // Only attack and decay move; stage 3 holds the sustain, since no note is released here.
    struct Envelope {
        dravel::AdsrEnvelope coefficients;
        float level = 0;
        int stage = 1;  // 1 attack, 2 decay, 3 sustain
        // Each stage is a recurrence level × coef + base with the envelope's coefficients, until
        // it reaches its limit.
        float tick() {
            const dravel::AdsrEnvelope& e = coefficients;
            if (stage == 1) {
                level = level * e.attack_coef + e.attack_base;
                if (level >= 1.0f) {
                    level = 1.0f;
                    stage = 2;
                }
            } else if (stage == 2) {
                level = level * e.decay_coef + e.decay_base;
                if (level <= e.sustain) {
                    level = e.sustain;
                    stage = 3;
                }
            }
            return level;
        }
    };

    Envelope amplitude{dravel::AdsrEnvelope(rate, settings_of(0.005f, 0.1f, 1.0f, 0.2f))};
    // A 10 s attack is 480,000 frames, more than an iteration's 65,536, so the filter envelope
    // stays in attack and its level rises on every sample.
    Envelope filter{dravel::AdsrEnvelope(rate, settings_of(10.0f, 1.0f, 0.5f, 1.0f))};
    // Pitch 48 is 440 × 2^(−21/12) ≈ 130.81 Hz, an increment of about 0.0027253 cycles per frame.
    float increment = 440.0f * std::exp2((synth_pitch - 69.0f) / 12.0f) / rate;
    // The increment in 32-bit fixed point, about 11.7 million per frame, rounded through int64
    // before narrowing.
    std::uint32_t advance = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(std::rint(increment * 0x1p32f)));
    // The increment's distance from the nearest whole number; here it is the increment itself.
    float dt = std::fabs(increment - std::round(increment));
    std::uint32_t phase = 0;
    PlainSvf svf;
    // The clamped cutoff is positive, so its bits never have the sign bit this value has, and the
    // first frame after a strike always sets the coefficients.
    std::uint32_t cached = 0xffffffffu;

    // Clears the phase, channel 0's filter states, the cache and both envelopes, as the operator
    // starts a struck note.
    void strike() {
        phase = 0;
        svf.ic1[0] = svf.ic2[0] = 0.0f;
        cached = 0xffffffffu;
        amplitude.level = filter.level = 0.0f;
        amplitude.stage = filter.stage = 1;
    }
    // t < dt gives 2u − u² − 1 with u = t/dt; t > 1 − dt gives u² + 2u + 1 with u = (t − 1)/dt;
    // elsewhere 0.
    float blep(float t) const {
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
    void run(float* out, std::uint64_t frames) {
        for (std::uint64_t i = 0; i < frames; ++i) {
            // The top 24 bits of the phase, so p fits a float exactly and lies in [0, 1).
            const float p = static_cast<float>(phase >> 8) * 0x1p-24f;
            // Unsigned overflow wraps the phase once per cycle.
            phase += advance;
            const float x = 2.0f * p - 1.0f - blep(p);
            const float level = filter.tick();
            // 500 × 2^(4·level): level 0 gives 500 Hz, 0.5 gives 2,000, 1 gives 8,000.
            float c = clampf(500.0f, 20.0f, 20000.0f) * std::exp2(48.0f * level / 12.0f);
            c = clampf(std::fmin(clampf(c, 20.0f, 20000.0f), 0.49f * rate) / rate, 0.00001f,
                       0.49f);
            // The coefficients are set only when the cutoff's bits change; with the level moving
            // each sample that is most frames.
            if (std::bit_cast<std::uint32_t>(c) != cached) {
                svf.set(c, 2.0f);
                cached = std::bit_cast<std::uint32_t>(c);
            }
            const float y = svf.step(0, x);
            out[i] = y * amplitude.tick() * synth_velocity * 1.0f;
        }
    }
};

void BM_SubtractiveVoice(benchmark::State& state) {
    const auto frames = static_cast<std::uint64_t>(state.range(0));
    const std::vector<AtomType> fields = kalvo::ops::notes_port().fields();
    testing::StructuredEventBuffer strike(fields, 4);
    const ScalarValue row[] = {ScalarValue::of(std::int32_t{1}), ScalarValue::of(std::int64_t{7}),
                               ScalarValue::of(synth_pitch), ScalarValue::of(synth_velocity)};
    // One row at frame offset 0.
    strike.view().push(0, row);
    const testing::StructuredEventBuffer none(fields, 4);
    // The views borrow their port lists: one list for the block that strikes the note, one for
    // the blocks without events.
    std::vector<DataRef> struck{strike.view().into_ref()};
    // The fifteen lanes follow the event port as one-value inputs, in the order of synth_lanes.
    for (const float& lane : synth_lanes) {
        struck.push_back(ElementSlice::of(std::span<const float>(&lane, 1)));
    }
    // A copy with the event port swapped for the empty buffer, so both lists share the same lane
    // values.
    std::vector<DataRef> held = struck;
    held[0] = none.view().into_ref();
    std::vector<float> out(frames);
    const std::vector<DataMut> outputs{stream_mut_of(out, 1, frames)};
    const IoView first = new_io_view(struck, outputs, frames);
    const IoView rest = new_io_view(held, outputs, frames);

    const Processor processor =
        operator_into_processor(kalvo::ops::subtractive_operator(1), {frames, rate});
    const std::unique_ptr<OperatorState> synth_state = operator_new_state(processor);
    RunContext context;
    context.sample_rate = rate;

    std::vector<float> plain_out(frames);
    PlainVoice plain;
    // The check starts from a struck note, as the operator's first block does.
    plain.strike();
    plain.run(plain_out.data(), frames);
    (void)operator_process(processor, first, synth_state.get(), context);
    if (!same_bits(out, plain_out)) {
        state.SkipWithError("the plain loop and the operator differ");
        return;
    }

    const std::uint64_t repeats = frames_per_iteration / frames;
    bench::time_against_baseline(
        state, double(repeats * frames), "frame",
        [&] {
            // Struck again each iteration, as the operator's first block carries the note.
            plain.strike();
            for (std::uint64_t r = 0; r < repeats; ++r) {
                plain.run(plain_out.data(), frames);
                benchmark::DoNotOptimize(plain_out.data());
                benchmark::ClobberMemory();
            }
        },
        [&] {
            for (std::uint64_t r = 0; r < repeats; ++r) {
                // Only the first block of each iteration gets the note event; the rest get the
                // list without events.
                const auto result =
                    operator_process(processor, r == 0 ? first : rest, synth_state.get(), context);
                benchmark::DoNotOptimize(result);
                benchmark::ClobberMemory();
            }
        });
}

}  // namespace

BENCHMARK_CAPTURE(BM_Device, filter, Device::filter)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, filter_cutoff_ramp, Device::filter_ramp)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, compressor, Device::compressor)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, chorus, Device::chorus)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, flanger, Device::flanger)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, delay, Device::delay)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, tremolo, Device::tremolo)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, distortion, Device::distortion)->Apply(device_shapes);
BENCHMARK_CAPTURE(BM_Device, bitcrusher, Device::bitcrusher)->Apply(device_shapes);
// Mono only, at 64, 256 and 1,024 frames per block.
BENCHMARK(BM_SubtractiveVoice)->Arg(64)->Arg(256)->Arg(1024)->UseManualTime();

BENCHMARK_MAIN();
