/*
 * Turns error kinds into text, builds errors through run::new_loop_stream_error, reads
 * CLOCK_MONOTONIC into an AudioInstant and adds nanoseconds to an instant, carrying into seconds.
 */
#include "audio_loop/backend/audio_host.hpp"

#include <ctime>

namespace kalvo::audio_loop {

AudioError audio_error(run::StreamErrorKind kind, std::string_view message) {
    return run::new_loop_stream_error(kind, message);
}

std::string_view stream_error_kind_text(run::StreamErrorKind kind) {
    using K = run::StreamErrorKind;
    switch (kind) {
        case K::DeviceBusy: return "the audio device is busy";
        case K::RouteChanged: return "the audio route changed";
        case K::DeviceNotAvailable: return "the audio device is no longer available";
        case K::HostUnavailable: return "the audio host is not available";
        case K::InvalidArgument: return "invalid argument";
        case K::PermissionDenied: return "permission denied";
        case K::RealTimeRefused: return "real-time scheduling was refused for the audio thread";
        case K::ResourceLimit: return "an operating-system resource limit was reached";
        case K::ConfigurationInvalid: return "the stream's configuration is no longer valid";
        case K::ConfigurationUnsupported: return "the requested configuration is not supported";
        case K::OperationUnsupported: return "the operation is not supported";
        case K::BufferXrun: return "buffer underrun or overrun";
        case K::Backend: return "unclassified backend error";
        case K::Other: return "other error";
    }
    // Reached only for a value outside the named kinds, such as one cast from an unknown integer.
    return "other error";
}

std::string_view audio_error_text(const AudioError& error) {
    if (error.message) return error.message->view();
    return stream_error_kind_text(error.kind);
}

AudioInstant monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return {static_cast<std::int64_t>(now.tv_sec), static_cast<std::uint32_t>(now.tv_nsec)};
}

AudioInstant instant_after(AudioInstant instant, std::uint64_t nanoseconds) {
    // The added nanoseconds split into whole seconds and a remainder below 10^9, so total stays
    // below 2·10^9 and carries at most one second. For example, {10, 999999000} plus 1000000 gives
    // total 1000999000, hence {11, 999000}.
    const std::uint64_t total = std::uint64_t{instant.nanoseconds} + nanoseconds % 1000000000u;
    AudioInstant result;
    // Summing in unsigned 64-bit wraps modulo 2^64 and the cast back undoes it, so {-1, 0} plus
    // 2500000000 gives 1 second.
    result.seconds = static_cast<std::int64_t>(
        static_cast<std::uint64_t>(instant.seconds) + nanoseconds / 1000000000u +
        total / 1000000000u);
    result.nanoseconds = static_cast<std::uint32_t>(total % 1000000000u);
    return result;
}

}  // namespace kalvo::audio_loop
