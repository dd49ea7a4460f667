/*
 * Renders channel layouts and asset format mismatches as text in two forms. The debug form is a
 * record named after the mismatch's variant alternative, with its declared and found fields. The
 * display form is a sentence that gives what the file holds first and what was declared second. A
 * found channel count is shown as a word for one or two channels and as a number otherwise.
 */
#include "dravel/io/format/asset_format.hpp"

#include <fmt/format.h>

namespace dravel {
namespace {

std::string_view channel_count_word(ChannelCount count) {
    // Any value other than Mono reads as stereo.
    return count == ChannelCount::Mono ? "mono" : "stereo";
}

std::string found_channels_text(std::uint64_t found) {
    if (found == 1) return "mono";
    if (found == 2) return "stereo";
    // Counts other than 1 and 2, including 0, are spelled out as a number, for example "0
    // channels" or "6 channels".
    return fmt::format("{} channels", found);
}

}  // namespace

void debug_fmt(support::DebugFormatter& f, ChannelCount count) {
    f.write(count == ChannelCount::Mono ? "Mono" : "Stereo");
}

void debug_fmt(support::DebugFormatter& f, const AssetFormatMismatch& mismatch) {
    using M = AssetFormatMismatch;
    if (const auto* rate = std::get_if<M::SampleRate>(&mismatch.value)) {
        f.record("SampleRate")
            .field("declared", rate->declared)
            .field("found", rate->found)
            .finish();
    } else if (const auto* channels = std::get_if<M::Channels>(&mismatch.value)) {
        f.record("Channels")
            .field("declared", channels->declared)
            .field("found", channels->found)
            .finish();
    } else {
        // Length is the only alternative left once the other two have failed to match, so
        // `std::get` here cannot miss.
        const auto& length = std::get<M::Length>(mismatch.value);
        f.record("Length").field("declared", length.declared).field("found", length.found).finish();
    }
}

std::string display_text(const AssetFormatMismatch& mismatch) {
    using M = AssetFormatMismatch;
    if (const auto* rate = std::get_if<M::SampleRate>(&mismatch.value)) {
        // With no rate found there is nothing to compare against, so the sentence is rephrased
        // rather than printing an empty value.
        if (!rate->found)
            return fmt::format("it has no sample rate, but {} Hz was declared", rate->declared);
        return fmt::format("it is {} Hz, not {} Hz", *rate->found, rate->declared);
    }
    if (const auto* channels = std::get_if<M::Channels>(&mismatch.value)) {
        // The found count is a raw number while the declared one is a layout, so each goes through
        // its own wording.
        return fmt::format("it is {}, not {}", found_channels_text(channels->found),
                           channel_count_word(channels->declared));
    }
    const auto& length = std::get<M::Length>(mismatch.value);
    return fmt::format("it is {} frames long, not {}", length.found, length.declared);
}

}  // namespace dravel
