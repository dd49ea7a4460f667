/*
 * Drives ALSA playback for the audio output layer. The host finds PCMs by name, and each device
 * opens its PCM again for every query: to read its float configuration space, or to build a
 * stream. A stream owns its open PCM and one thread that fills and writes one period at a time.
 * Every open goes through open_pcm and is non-blocking, so a busy device fails at once and a full
 * buffer comes back as -EAGAIN, which the writer waits out with snd_pcm_wait. A stream must be
 * built before play() starts its thread; its destructor sets the stop flag, drops the PCM to wake
 * a waiting write, and joins before it releases the callbacks.
 */
#include "audio_loop/backend/alsa/alsa_host.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include <alsa/asoundlib.h>
#include <fmt/format.h>

#include "audio_loop/backend/realtime.hpp"
#include "support/log.hpp"
#include "support/thread.hpp"

namespace kalvo::audio_loop {
namespace {

using run::StreamErrorKind;

// The stack size handed to spawn_named_thread for each stream thread, 256 KiB.
constexpr std::size_t stream_thread_stack = 256 * 1024;
// How long the stream thread waits for room before it looks at its stop request again. The wait
// ends as soon as a period fits, so this bounds only how late a stop is seen on a device that
// takes no audio.
constexpr int write_wait_ms = 50;
// Channel counts listed at most, from the PCM's smallest up.
constexpr unsigned max_listed_channel_counts = 64;
// Periods a second when the host asks for no buffer size: a period of 10 ms, the usual one of
// shared-mode output. Left to itself a PCM may take its largest buffer (the PulseAudio plugin
// takes over ten seconds), and everything played would be heard that late.
constexpr std::uint32_t default_periods_per_second = 100;
// Periods queued ahead of what sounds: room to absorb a late callback without much delay.
constexpr unsigned queued_periods = 4;

// The target of every libasound log event; the tests look for events under exactly this string.
constexpr std::string_view log_target = "kalvo::audio_loop::alsa";

// The text of an ALSA error code without allocating: the C library's description of an errno,
// ALSA's own text for its own codes.
const char* error_description(int code) {
    // ALSA codes are negative, so the sign is dropped for the errno lookup; a code past the errno
    // range gets null here and falls through to snd_strerror.
    if (const char* text = strerrordesc_np(code < 0 ? -code : code)) return text;
    return snd_strerror(code);
}

// "ALSA could not {what} "{pcm}": {reason}", of the kind that `kind` gives.
AudioError alsa_error(StreamErrorKind kind, int code, std::string_view what,
                      std::string_view pcm) {
    // The message is built on the stack in a buffer the size of StreamErrorText, so making an
    // error allocates nothing. format_to_n reports the full length even when it truncates, hence
    // the min below.
    char text[run::StreamErrorText::capacity];
    const auto written = fmt::format_to_n(text, sizeof text, "ALSA could not {} \"{}\": {}", what,
                                          pcm, error_description(code));
    return audio_error(kind, std::string_view(text, std::min(written.size, sizeof text)));
}

// Lets the code choose the kind: -EPIPE from a write, for instance, becomes a buffer xrun.
AudioError alsa_error(int code, std::string_view what, std::string_view pcm) {
    return alsa_error(alsa_error_kind(code), code, what, pcm);
}

// ALSA gives frame counts as unsigned long. A value past 32 bits, such as 2^32 + 5, clamps to
// 4294967295 rather than wrapping to 5.
std::uint32_t saturate_u32(snd_pcm_uframes_t frames) {
    return frames > std::numeric_limits<std::uint32_t>::max()
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(frames);
}

// An open PCM, closed with its owner.
class Pcm {
public:
    Pcm() = default;
    explicit Pcm(snd_pcm_t* pcm) : pcm_(pcm) {}
    // Moving leaves the source null, so only one owner closes the handle; the user-declared move
    // makes the class move-only.
    Pcm(Pcm&& other) noexcept : pcm_(std::exchange(other.pcm_, nullptr)) {}
    Pcm& operator=(Pcm&& other) noexcept {
        // Swapping hands the previous handle to `other`, which closes it when it is destroyed.
        std::swap(pcm_, other.pcm_);
        return *this;
    }
    ~Pcm() {
        if (pcm_ != nullptr) snd_pcm_close(pcm_);
    }
    snd_pcm_t* get() const { return pcm_; }

private:
    snd_pcm_t* pcm_ = nullptr;
};

// Opens `name` for playback without blocking; the error is ALSA's code.
std::expected<Pcm, int> open_pcm(const std::string& name) {
    snd_pcm_t* pcm = nullptr;
    // SND_PCM_NONBLOCK makes a busy device fail at once instead of waiting. It also leaves the PCM
    // non-blocking for writes, which is why the writer handles -EAGAIN.
    if (const int result = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK,
                                        SND_PCM_NONBLOCK);
        result < 0)
        return std::unexpected(result);
    return Pcm(pcm);
}

// Hardware parameters, freed with their owner.
class HwParams {
public:
    HwParams() {
        // An allocation failure leaves params_ null; every caller checks valid() and reports a
        // resource limit.
        if (snd_pcm_hw_params_malloc(&params_) < 0) params_ = nullptr;
    }
    ~HwParams() {
        if (params_ != nullptr) snd_pcm_hw_params_free(params_);
    }
    HwParams(const HwParams&) = delete;
    HwParams& operator=(const HwParams&) = delete;
    snd_pcm_hw_params_t* get() const { return params_; }
    bool valid() const { return params_ != nullptr; }

private:
    snd_pcm_hw_params_t* params_ = nullptr;
};

// The PCM's whole configuration space narrowed to interleaved FLOAT_LE.
std::expected<void, AudioError> float_space(snd_pcm_t* pcm, snd_pcm_hw_params_t* params,
                                            const std::string& name) {
    // Starts from everything the PCM allows; access and format are then fixed, and callers narrow
    // channels and rate on the same object.
    if (const int result = snd_pcm_hw_params_any(pcm, params); result < 0)
        return std::unexpected(alsa_error(result, "read the hardware parameters of", name));
    if (const int result =
            snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
        result < 0)
        return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                          "write interleaved samples to", name));
    if (const int result = snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_FLOAT_LE);
        result < 0)
        return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                          "write 32-bit float samples to", name));
    return {};
}

// The range of period sizes the parameters allow; none when ALSA does not say.
std::optional<BufferSizeRange> period_range(const snd_pcm_hw_params_t* params) {
    snd_pcm_uframes_t low = 0;
    snd_pcm_uframes_t high = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_period_size_min(params, &low, &dir) < 0) return std::nullopt;
    // The getters may write a direction into dir, so it is cleared before each call.
    dir = 0;
    if (snd_pcm_hw_params_get_period_size_max(params, &high, &dir) < 0) return std::nullopt;
    // Inverted bounds are treated as unknown rather than reported as a range.
    if (low > high) return std::nullopt;
    return BufferSizeRange{saturate_u32(low), saturate_u32(high)};
}

// libasound's error output: every line becomes a debug event of the logging facade (with the
// source line and function that reported it), never a line on standard error. It may run on the
// stream thread: nothing is formatted unless a sink wants the event.
void alsa_error_line(const char* file, int line, const char* function, int code,
                     const char* format, ...) {
    // Checked first, so a disabled debug level costs only this call, even on the stream thread.
    if (!support::log_enabled(support::LogLevel::Debug, log_target)) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    // Expands libasound's printf-style format and argument list into text; length is the size of
    // what it returns.
    std::size_t length = support::format_c_log_line(text, format, args).size();
    va_end(args);
    // The error code's text follows, as libasound's own output gives it.
    if (code != 0) {
        // The suffix goes into whatever room is left. format_to_n truncates and reports the
        // untruncated size, so the min keeps length inside the buffer.
        const std::size_t room = sizeof text - length;
        const auto tail = fmt::format_to_n(text + length, room, ": {}", error_description(code));
        length += std::min(tail.size, room);
    }
    char source[256];
    // A null file still yields ":line".
    const auto placed = fmt::format_to_n(source, sizeof source, "{}:{}",
                                         file != nullptr ? file : "", line);
    support::log_event(
        support::LogLevel::Debug, log_target,
        {{"message", std::string_view(text, length)},
         {"source", std::string_view(source, std::min(placed.size, sizeof source))},
         {"function", function != nullptr ? function : ""}});
}

// Installs `alsa_error_line` as libasound's error handler, once for the process.
void install_error_handler() {
    static std::once_flag once;
    // call_once sets the process-wide handler once, however many hosts are built and from
    // whichever threads.
    std::call_once(once, [] { snd_lib_error_set_handler(&alsa_error_line); });
}

// One playback stream. The PCM and its buffer shape are fixed at construction, and one
// period-sized sample buffer is reused for every callback. The owner tells the stream thread to
// end only through stop_.
class AlsaOutputStream final : public OutputStream {
public:
    AlsaOutputStream(Pcm pcm, std::string name, StreamConfig config, AlsaBufferShape shape,
                     DataCallback data, ErrorCallback error)
        : pcm_(std::move(pcm)),
          name_(std::move(name)),
          config_(config),
          period_(shape.period_frames),
          buffer_frames_(shape.buffer_frames),
          buffer_(std::size_t{shape.period_frames} * config.channels),
          data_(std::move(data)),
          error_(std::move(error)) {}

    ~AlsaOutputStream() override {
        // The release pairs with the acquire in stopping(), so the thread sees the request on its
        // next check.
        stop_.store(true, std::memory_order_release);
        // Wakes a write that waits for room; the thread sees the stop request right after.
        if (thread_.joinable()) {
            (void)snd_pcm_drop(pcm_.get());
            thread_.join();
        }
        // Runs only after the join, so no callback is executing when the callbacks and what they
        // captured are released.
        data_ = nullptr;
        error_ = nullptr;
    }

    std::expected<void, AudioError> play() override {
        // A second play() succeeds without starting another thread.
        if (thread_.joinable()) return {};
        // The thread captures this; the destructor's join keeps the object alive until run()
        // returns.
        auto thread = support::spawn_named_thread("kalvo-audio", stream_thread_stack,
                                                  [this] { run(); });
        if (!thread)
            return std::unexpected(audio_error(
                StreamErrorKind::ResourceLimit,
                fmt::format("The audio stream thread could not start: {}", thread.error())));
        thread_ = std::move(*thread);
        return {};
    }

    std::expected<std::optional<std::uint32_t>, AudioError> frames_per_callback() const override {
        // build_output_stream refuses a period of 0, so a built stream reports its period here.
        if (period_ == 0) return std::optional<std::uint32_t>();
        return std::optional<std::uint32_t>(period_);
    }

    AlsaBufferShape shape() const { return {period_, buffer_frames_}; }

private:
    bool stopping() const { return stop_.load(std::memory_order_acquire); }

    // The stream thread: one data callback and one write per period until stopped or the device
    // fails.
    void run() {
        auto promotion = promote_current_thread();
        // A refused promotion is reported once through the error callback, and the loop runs
        // anyway.
        if (!promotion) error_(promotion.error());
        snd_pcm_t* pcm = pcm_.get();
        const OutputBuffer buffer = OutputBuffer::of(buffer_);
        while (!stopping()) {
            CallbackInstants instants;
            instants.callback = monotonic_now();
            snd_pcm_sframes_t queued = 0;
            // A failed or negative delay counts as nothing queued, and the playback instant then
            // equals the callback instant.
            if (snd_pcm_delay(pcm, &queued) < 0 || queued < 0) queued = 0;
            // Converts queued frames to nanoseconds at the stream's rate: 960 frames at 48000 Hz
            // add 20,000,000 ns, which is 20 ms.
            instants.playback = instant_after(
                instants.callback,
                static_cast<std::uint64_t>(queued) * 1000000000u / config_.sample_rate);
            // The callback fills buffer_ through the view made above, and write_period then sends
            // all of it.
            data_(buffer, instants);
            if (!write_period(pcm)) return;
        }
    }

    // Writes the buffer; false when the stream cannot go on.
    bool write_period(snd_pcm_t* pcm) {
        snd_pcm_uframes_t done = 0;
        // snd_pcm_writei may take fewer frames than asked, so the loop continues where it stopped.
        // After 200 of 480 stereo frames, it writes from sample 400 and asks for 280 more.
        while (done < period_) {
            if (stopping()) return false;
            const snd_pcm_sframes_t written = snd_pcm_writei(
                pcm, buffer_.data() + done * config_.channels, period_ - done);
            if (written >= 0) {
                done += static_cast<snd_pcm_uframes_t>(written);
                continue;
            }
            const int code = static_cast<int>(written);
            // The PCM is non-blocking, so a full buffer gives -EAGAIN. The wait returns once a
            // period fits (avail_min) or after 50 ms, and the next pass checks the stop flag
            // again.
            if (code == -EAGAIN) {
                (void)snd_pcm_wait(pcm, write_wait_ms);
                continue;
            }
            // A write that fails after the destructor dropped the PCM is the stop, not a device
            // fault, so it ends the loop without calling the error callback.
            if (stopping()) return false;
            // An underrun is reported, the PCM is prepared again, and the rest of the same period
            // is written, so the stream goes on.
            if (code == -EPIPE) {
                error_(alsa_error(code, "keep up with", name_));
                if (const int result = snd_pcm_prepare(pcm); result < 0) {
                    error_(alsa_error(result, "recover from an underrun of", name_));
                    return false;
                }
                continue;
            }
            // A suspended PCM that resumes or can be prepared again continues. Any other failure
            // is reported with its kind, and the thread ends.
            if (code == -ESTRPIPE && resume(pcm)) continue;
            error_(alsa_error(code, "write to", name_));
            return false;
        }
        return true;
    }

    // Resumes a suspended PCM, or prepares it again where it cannot resume.
    bool resume(snd_pcm_t* pcm) {
        int result = 0;
        // snd_pcm_resume returns -EAGAIN while the device is still resuming. The loop waits in 50
        // ms steps and stops waiting on a stop request.
        while ((result = snd_pcm_resume(pcm)) == -EAGAIN && !stopping())
            (void)snd_pcm_wait(pcm, write_wait_ms);
        // When resume fails, including after a stop cuts the wait short, the PCM is prepared again
        // instead.
        if (result < 0) result = snd_pcm_prepare(pcm);
        return result >= 0;
    }

    Pcm pcm_;
    std::string name_;
    StreamConfig config_;
    // Frames per period as ALSA granted them; the stream makes one callback and one write of this
    // size per loop.
    std::uint32_t period_;
    std::uint32_t buffer_frames_;  // the PCM's whole buffer
    std::vector<float> buffer_;
    DataCallback data_;
    ErrorCallback error_;
    // Set only by the destructor; read by the stream thread before each period and each write
    // attempt.
    std::atomic<bool> stop_{false};
    support::NamedThread thread_;
};

// A device is only a PCM name. Each query opens the PCM and closes it on return, except when
// build_output_stream moves the open PCM into a stream.
class AlsaAudioDevice final : public AudioDevice {
public:
    explicit AlsaAudioDevice(std::string name) : name_(std::move(name)) {}

    std::string id() const override { return name_; }
    bool is_output_endpoint() const override { return true; }

    std::expected<DefaultOutputConfig, AudioError> default_output_config() const override {
        auto pcm = open_pcm(name_);
        if (!pcm) return std::unexpected(alsa_error(pcm.error(), "open", name_));
        HwParams params;
        if (!params.valid())
            return std::unexpected(
                audio_error(StreamErrorKind::ResourceLimit, "ALSA parameters could not be made"));
        if (auto space = float_space(pcm->get(), params.get(), name_); !space)
            return std::unexpected(space.error());
        // Starts from 2 channels; set_channels_near moves the count to the nearest one the PCM
        // accepts.
        unsigned channels = 2;
        if (const int result = snd_pcm_hw_params_set_channels_near(pcm->get(), params.get(),
                                                                   &channels);
            result < 0)
            return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                              "choose a channel count for", name_));
        // Starts from 48000, moved to the nearest rate the PCM accepts; a PCM that takes only
        // 44100 returns 44100 here.
        unsigned rate = 48000;
        int dir = 0;
        if (const int result =
                snd_pcm_hw_params_set_rate_near(pcm->get(), params.get(), &rate, &dir);
            result < 0)
            return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                              "choose a sample rate for", name_));
        DefaultOutputConfig config;
        // Counts above 65535 clamp to fit the 16-bit field.
        config.channels = static_cast<std::uint16_t>(
            std::min<unsigned>(channels, std::numeric_limits<std::uint16_t>::max()));
        config.sample_rate = rate;
        // The period-size range left after channels and rate are chosen; none when ALSA cannot
        // give it.
        config.buffer_size = period_range(params.get());
        return config;
    }

    std::expected<std::vector<SupportedOutputRange>, AudioError> supported_output_ranges()
        const override {
        auto pcm = open_pcm(name_);
        if (!pcm) return std::unexpected(alsa_error(pcm.error(), "open", name_));
        HwParams space;
        HwParams narrowed;
        if (!space.valid() || !narrowed.valid())
            return std::unexpected(
                audio_error(StreamErrorKind::ResourceLimit, "ALSA parameters could not be made"));
        if (auto result = float_space(pcm->get(), space.get(), name_); !result)
            return std::unexpected(result.error());
        unsigned low = 0;
        unsigned high = 0;
        // A PCM that will not report its channel bounds is listed with no ranges, not as an error.
        if (snd_pcm_hw_params_get_channels_min(space.get(), &low) < 0 ||
            snd_pcm_hw_params_get_channels_max(space.get(), &high) < 0)
            return std::vector<SupportedOutputRange>();
        // Lists at most 64 counts from the smallest, and none above 65535: bounds of 1 and 10000
        // become 1 to 64.
        high = std::min({high, low + (max_listed_channel_counts - 1),
                         unsigned{std::numeric_limits<std::uint16_t>::max()}});
        std::vector<SupportedOutputRange> ranges;
        // Starting at 1 skips a count of 0.
        for (unsigned channels = std::max(low, 1u); channels <= high; ++channels) {
            // Each count narrows a fresh copy of the float space, so one count's limits do not
            // carry into the next.
            snd_pcm_hw_params_copy(narrowed.get(), space.get());
            // Counts within the bounds that the PCM refuses are skipped, so the list can have
            // gaps.
            if (snd_pcm_hw_params_set_channels(pcm->get(), narrowed.get(), channels) < 0)
                continue;
            unsigned min_rate = 0;
            unsigned max_rate = 0;
            int dir = 0;
            if (snd_pcm_hw_params_get_rate_min(narrowed.get(), &min_rate, &dir) < 0) continue;
            dir = 0;
            if (snd_pcm_hw_params_get_rate_max(narrowed.get(), &max_rate, &dir) < 0) continue;
            // The loop adds counts in rising order, so repeated calls give the same list.
            ranges.push_back({static_cast<std::uint16_t>(channels), min_rate, max_rate,
                              period_range(narrowed.get())});
        }
        return ranges;
    }

    std::expected<std::unique_ptr<OutputStream>, AudioError> build_output_stream(
        const StreamConfig& config, DataCallback data, ErrorCallback error) override {
        auto pcm = open_pcm(name_);
        if (!pcm) return std::unexpected(alsa_error(pcm.error(), "open", name_));
        snd_pcm_t* handle = pcm->get();
        HwParams params;
        if (!params.valid())
            return std::unexpected(
                audio_error(StreamErrorKind::ResourceLimit, "ALSA parameters could not be made"));
        if (auto space = float_space(handle, params.get(), name_); !space)
            return std::unexpected(space.error());
        // The channel count and rate are set exactly, so a request the PCM refuses fails here as
        // unsupported instead of being moved to a neighbour.
        if (const int result = snd_pcm_hw_params_set_channels(handle, params.get(), config.channels);
            result < 0)
            return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                              "use the channel count for", name_));
        if (const int result = snd_pcm_hw_params_set_rate(handle, params.get(), config.sample_rate, 0);
            result < 0)
            return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                              "use the sample rate for", name_));
        // The requested period, or 10 ms at the stream's rate; a few of them queued, so that
        // what is played is heard within a few periods.
        snd_pcm_uframes_t period = config.buffer_frames.value_or(
            std::max<std::uint32_t>(1, config.sample_rate / default_periods_per_second));
        int dir = 0;
        // period goes in as the request and comes back as the nearest size the PCM accepts. With
        // no buffer size at 44100 Hz the request is 441 frames, and a rate under 100 still asks
        // for 1 frame.
        if (const int result =
                snd_pcm_hw_params_set_period_size_near(handle, params.get(), &period, &dir);
            result < 0)
            return std::unexpected(alsa_error(StreamErrorKind::ConfigurationUnsupported, result,
                                              "use the buffer size for", name_));
        // The period count is only a request: its result is ignored, and the buffer actually
        // granted is read back after snd_pcm_hw_params.
        unsigned periods = queued_periods;
        dir = 0;
        (void)snd_pcm_hw_params_set_periods_near(handle, params.get(), &periods, &dir);
        // The PCM checks the whole set only when the parameters are installed. -EINVAL means the
        // combination is refused, so it is reported as unsupported rather than through
        // alsa_error_kind.
        if (const int result = snd_pcm_hw_params(handle, params.get()); result < 0)
            return std::unexpected(
                result == -EINVAL
                    ? alsa_error(StreamErrorKind::ConfigurationUnsupported, result, "configure",
                                 name_)
                    : alsa_error(result, "configure", name_));
        dir = 0;
        snd_pcm_uframes_t buffer = 0;
        // Period and buffer are read from the installed parameters, because the near setters may
        // have moved them; a period of 0 is refused as -EINVAL.
        int result = snd_pcm_hw_params_get_period_size(params.get(), &period, &dir);
        if (result >= 0) result = snd_pcm_hw_params_get_buffer_size(params.get(), &buffer);
        if (result < 0 || period == 0)
            return std::unexpected(alsa_error(result < 0 ? result : -EINVAL,
                                              "read the period size of", name_));
        // The software parameters need the granted period, so they come after the hardware ones.
        if (auto sw = software_parameters(handle, period); !sw) return std::unexpected(sw.error());
        // The open PCM moves into the stream, which closes it from then on.
        return std::make_unique<AlsaOutputStream>(
            std::move(*pcm), name_, config,
            AlsaBufferShape{saturate_u32(period), saturate_u32(buffer)}, std::move(data),
            std::move(error));
    }

private:
    // Wakes the writer once a period fits, starts playback once one is queued.
    std::expected<void, AudioError> software_parameters(snd_pcm_t* pcm,
                                                        snd_pcm_uframes_t period) const {
        snd_pcm_sw_params_t* params = nullptr;
        // These parameters are freed by hand, unlike HwParams; the free below runs on every path
        // after the allocation.
        if (snd_pcm_sw_params_malloc(&params) < 0)
            return std::unexpected(
                audio_error(StreamErrorKind::ResourceLimit, "ALSA parameters could not be made"));
        // Each step runs only if the one before succeeded, so the first failing code is the one
        // reported.
        int result = snd_pcm_sw_params_current(pcm, params);
        // With avail_min set to one period, the writer's snd_pcm_wait returns only when a whole
        // period fits. The start threshold of one period starts playback with the first period
        // written.
        if (result >= 0) result = snd_pcm_sw_params_set_avail_min(pcm, params, period);
        if (result >= 0) result = snd_pcm_sw_params_set_start_threshold(pcm, params, period);
        if (result >= 0) result = snd_pcm_sw_params(pcm, params);
        snd_pcm_sw_params_free(params);
        if (result < 0)
            return std::unexpected(alsa_error(result, "set the software parameters of", name_));
        return {};
    }

    std::string name_;
};

}  // namespace

// Any code not listed, including 0 and positive values, is Backend.
run::StreamErrorKind alsa_error_kind(int code) {
    switch (code) {
        case -EPIPE: return StreamErrorKind::BufferXrun;
        case -ESTRPIPE:
        case -ENODEV:
        case -EBADFD:
        case -EIO: return StreamErrorKind::DeviceNotAvailable;
        case -EBUSY: return StreamErrorKind::DeviceBusy;
        case -EACCES:
        case -EPERM: return StreamErrorKind::PermissionDenied;
        default: return StreamErrorKind::Backend;
    }
}

// The test environment calls this at teardown.
void free_alsa_configuration_cache() { snd_config_update_free_global(); }

std::optional<AlsaBufferShape> alsa_buffer_shape(const OutputStream& stream) {
    // dynamic_cast tells this backend's streams from others; any other OutputStream gives none.
    const auto* alsa = dynamic_cast<const AlsaOutputStream*>(&stream);
    if (alsa == nullptr) return std::nullopt;
    return alsa->shape();
}

AlsaAudioHost::AlsaAudioHost(std::string default_pcm) : default_pcm_(std::move(default_pcm)) {
    // Every host makes this call, but call_once lets only the first take effect.
    install_error_handler();
}

std::unique_ptr<AudioDevice> AlsaAudioHost::default_output_device() {
    auto pcm = open_pcm(default_pcm_);
    // The probe PCM closes when pcm leaves scope, and only a missing PCM means no device. A name
    // ALSA does not know, such as the tests' kalvo_no_such_pcm, ends here and leaves a libasound
    // log line.
    if (!pcm && (pcm.error() == -ENOENT || pcm.error() == -ENODEV)) return nullptr;
    // Another failure (busy, refused) shows when the device is asked for its configuration.
    return std::make_unique<AlsaAudioDevice>(default_pcm_);
}

std::expected<std::vector<std::unique_ptr<AudioDevice>>, AudioError>
AlsaAudioHost::output_devices() {
    void** hints = nullptr;
    // A card of -1 asks for hints from every card for the "pcm" interface; the array is freed
    // once, after the loop.
    if (const int result = snd_device_name_hint(-1, "pcm", &hints); result < 0)
        return std::unexpected(alsa_error(result, "list the devices of", "pcm"));
    std::vector<std::unique_ptr<AudioDevice>> devices;
    // The hint array ends with a null entry.
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        char* direction = snd_device_name_get_hint(*hint, "IOID");
        // No direction means both.
        if (name != nullptr && (direction == nullptr || std::strcmp(direction, "Output") == 0))
            devices.push_back(std::make_unique<AlsaAudioDevice>(name));
        // The hint strings are the caller's to free, and free(nullptr) does nothing, so both are
        // freed on every pass.
        std::free(name);
        std::free(direction);
    }
    snd_device_name_free_hint(hints);
    return devices;
}

}  // namespace kalvo::audio_loop
