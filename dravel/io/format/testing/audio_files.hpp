// Audio files for tests: our own small WAV writer, and files of other formats made at test time
// by the ffmpeg and sox programs (which scripts/setup installs) in a temporary folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/testing/temp_folder.hpp"

namespace dravel::testing {

using Planes = std::vector<std::vector<float>>;

enum class WavEncoding : std::uint8_t {
    Pcm16,       // format tag 1, 16 bits
    Pcm24,       // format tag 1, 24 bits
    Float32,     // format tag 3
    UnknownTag,  // 16-bit data under format tag 0x1234, which no decoder knows
};

// A RIFF WAVE file of `planes` (one per channel) at `rate`. Integer encodings store
// round(x × 2^(bits − 1)), saturated.
std::vector<std::uint8_t> wav_file(const Planes& planes, std::uint32_t rate, WavEncoding encoding);

// `frames` frames of a signal that 16-bit PCM holds exactly: a sine of `hertz` at `rate` in the
// first channel, quantised to 1/32768, and its negation in the second.
Planes pcm_exact_signal(std::uint64_t channels, std::uint64_t frames, double hertz,
                        std::uint32_t rate);

// `frames` frames of a ramp that 16-bit PCM holds exactly, different in each channel.
Planes pcm_exact_ramp(std::uint64_t channels, std::uint64_t frames);

// A temporary folder, removed with everything in it when the value goes.
using TempFolder = support::testing::TempFolder;

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> read_file(const std::filesystem::path& path);

// What the ffmpeg program decodes from `path` (its first audio stream, with `channels`
// channels), converted to f32 and split into planes; `scratch` is a file it may write.
std::expected<Planes, std::string> ffmpeg_decode(const std::filesystem::path& path,
                                                 std::uint64_t channels,
                                                 const std::filesystem::path& scratch);

// The same by the sox program, whose Ogg Vorbis decode is libvorbisfile's (in 16-bit samples).
std::expected<Planes, std::string> sox_decode(const std::filesystem::path& path,
                                              std::uint64_t channels,
                                              const std::filesystem::path& scratch);

// Runs `program` (looked up on PATH) with `arguments`, its output discarded. The error says
// what went wrong: a missing program names the package script that installs it.
std::expected<void, std::string> run_program(std::string_view program,
                                             const std::vector<std::string>& arguments);

}  // namespace dravel::testing
