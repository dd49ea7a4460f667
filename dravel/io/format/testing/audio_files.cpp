/*
 * Builds audio for tests: it writes little-endian RIFF WAVE files from float planes, makes signals
 * that 16-bit PCM holds exactly, and decodes files by spawning ffmpeg or sox. A decode has the
 * program write raw interleaved f32 to a scratch file, which read_decoded reads back and splits
 * into one plane per channel. Failures to write or read a file end the test through
 * support::fatal, while a failing program comes back as an error string.
 */
#include "dravel/io/format/testing/audio_files.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "support/fatal.hpp"

extern char** environ;

namespace dravel::testing {
namespace {

// Appends the low 16 bits of v, least significant byte first, as RIFF stores integers.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Scales by 2^(bits − 1), rounds in the current rounding mode and saturates to the signed range.
// For 16 bits, 1.0 gives 32768 and is clamped to 32767, while -1.0 gives -32768 exactly.
std::int32_t quantise(float x, int bits) {
    const double scale = std::ldexp(1.0, bits - 1);
    const double q = std::nearbyint(static_cast<double>(x) * scale);
    return static_cast<std::int32_t>(std::clamp(q, -scale, scale - 1.0));
}

// The interleaved f32 frames of `channels` channels that `program` wrote to `scratch`, as planes.
std::expected<Planes, std::string> read_decoded(std::string_view program, std::uint64_t channels,
                                                const std::filesystem::path& scratch) {
    const std::vector<std::uint8_t> bytes = read_file(scratch);
    // A frame is `channels` f32 values of 4 bytes each. Testing channels == 0 first keeps the
    // modulo from dividing by zero.
    const std::size_t frame_bytes = 4 * channels;
    if (channels == 0 || bytes.size() % frame_bytes != 0)
        return std::unexpected(fmt::format("{} wrote {} bytes, not whole frames of {} channels",
                                           program, bytes.size(), channels));
    Planes planes(channels, std::vector<float>(bytes.size() / frame_bytes));
    // Sample i of the interleaved stream belongs to channel i % channels of frame i / channels,
    // copied in host byte order.
    for (std::size_t i = 0; i < bytes.size() / 4; ++i)
        std::memcpy(&planes[i % channels][i / channels], bytes.data() + 4 * i, 4);
    return planes;
}

}  // namespace

std::vector<std::uint8_t> wav_file(const Planes& planes, std::uint32_t rate, WavEncoding encoding) {
    const std::uint32_t channels = static_cast<std::uint32_t>(planes.size());
    // The frame count comes from the first plane, and every plane is indexed up to it.
    const std::uint32_t frames = planes.empty() ? 0 : static_cast<std::uint32_t>(planes[0].size());
    // Bytes per sample are 3 for Pcm24, 4 for Float32, and 2 for Pcm16 and UnknownTag alike.
    const std::uint32_t bytes = encoding == WavEncoding::Pcm24     ? 3
                                : encoding == WavEncoding::Float32 ? 4
                                                                   : 2;
    const std::uint32_t tag = encoding == WavEncoding::Float32      ? 3
                              : encoding == WavEncoding::UnknownTag ? 0x1234
                                                                    : 1;
    const std::uint32_t data_bytes = frames * channels * bytes;
    std::vector<std::uint8_t> out;
    const auto text = [&](const char* four) { out.insert(out.end(), four, four + 4); };
    text("RIFF");
    // The RIFF size counts what follows this field: "WAVE" (4), the fmt chunk header and body (8 +
    // 16) and the data chunk header (8) make 36, plus the samples.
    put32(out, 36 + data_bytes);
    text("WAVE");
    text("fmt ");
    put32(out, 16);
    put16(out, tag);
    put16(out, channels);
    put32(out, rate);
    // Byte rate and block align follow from the rate, channel count and sample size. For example,
    // 44,100 Hz stereo 16-bit gives 176,400 bytes per second and 4 bytes per frame.
    put32(out, rate * channels * bytes);
    put16(out, channels * bytes);
    put16(out, bytes * 8);
    text("data");
    put32(out, data_bytes);
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < channels; ++c) {
            const float x = planes[c][f];
            // The f32 bit pattern is stored as is, so NaN or out-of-range values reach the file
            // unchanged.
            if (encoding == WavEncoding::Float32) {
                std::uint32_t bits = 0;
                std::memcpy(&bits, &x, 4);
                put32(out, bits);
            } else if (encoding == WavEncoding::Pcm24) {
                // Writes the low three bytes of the two's-complement pattern, so -1 becomes FF FF
                // FF.
                const auto v = static_cast<std::uint32_t>(quantise(x, 24));
                out.push_back(static_cast<std::uint8_t>(v));
                out.push_back(static_cast<std::uint8_t>(v >> 8));
                out.push_back(static_cast<std::uint8_t>(v >> 16));
            } else {
                put16(out, static_cast<std::uint32_t>(quantise(x, 16)) & 0xFFFF);
            }
        }
    }
    return out;
}

Planes pcm_exact_signal(std::uint64_t channels, std::uint64_t frames, double hertz,
                        std::uint32_t rate) {
    Planes planes(channels, std::vector<float>(frames));
    const double pi = std::acos(-1.0);
    for (std::uint64_t f = 0; f < frames; ++f) {
        const double x = 0.5 * std::sin(2.0 * pi * hertz * static_cast<double>(f) / rate);
        // Rounds 0.5 × sin to a multiple of 1/32768. An amplitude of 0.5 keeps every value inside
        // the 16-bit range, so Pcm16 stores it without loss.
        const float q = static_cast<float>(std::nearbyint(x * 32768.0) / 32768.0);
        for (std::uint64_t c = 0; c < channels; ++c) planes[c][f] = c % 2 == 0 ? q : -q;
    }
    return planes;
}

Planes pcm_exact_ramp(std::uint64_t channels, std::uint64_t frames) {
    Planes planes(channels, std::vector<float>(frames));
    for (std::uint64_t c = 0; c < channels; ++c)
        for (std::uint64_t f = 0; f < frames; ++f)
            planes[c][f] = float(std::int64_t((f * 3 + c * 1000) % 20000) - 10000) / 32768.0f;
    return planes;
}

void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) support::fatal("could not write {}", path.string());
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop continues until every byte is written.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) support::fatal("could not write {}", path.string());
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) support::fatal("could not read {}", path.string());
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        // Reads 64 KiB at a time until read returns 0 at end of file.
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) support::fatal("could not read {}", path.string());
        if (n == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return bytes;
}

std::expected<Planes, std::string> ffmpeg_decode(const std::filesystem::path& path,
                                                 std::uint64_t channels,
                                                 const std::filesystem::path& scratch) {
    auto decoded =
        run_program("ffmpeg", {"-nostdin", "-loglevel", "quiet", "-y", "-i", path.string(), "-map",
                               "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le", scratch.string()});
    if (!decoded) return std::unexpected(decoded.error());
    return read_decoded("ffmpeg", channels, scratch);
}

std::expected<Planes, std::string> sox_decode(const std::filesystem::path& path,
                                              std::uint64_t channels,
                                              const std::filesystem::path& scratch) {
    auto decoded = run_program("sox", {path.string(), "-t", "f32", scratch.string()});
    if (!decoded) return std::unexpected(decoded.error());
    return read_decoded("sox", channels, scratch);
}

std::expected<void, std::string> run_program(std::string_view program,
                                             const std::vector<std::string>& arguments) {
    // argv holds pointers into the strings of argv_text plus a terminating null, so argv_text must
    // outlive the spawn.
    std::vector<std::string> argv_text{std::string(program)};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // All three standard streams of the child go to /dev/null, so it cannot wait on input or print
    // into the test output.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp searches PATH and reports failure by returning an error number.
    const int spawned =
        posix_spawnp(&pid, argv_text[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return std::unexpected(fmt::format(
            "the {} program is missing or cannot start; scripts/setup installs it", program));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0)
        return std::unexpected(fmt::format("waiting for {} failed", program));
    // A death by signal counts as failure as well as a non-zero exit. The message gives the raw
    // wait status, not the exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(
            fmt::format("{} {} failed with status {}", program, fmt::join(arguments, " "), status));
    }
    return {};
}

}  // namespace dravel::testing
