// Writes the decoder target's seeds into the folder given: a small file of each container that
// the hint byte names, behind the byte that names it, made by our WAV writer and, from one of its
// files, by the ffmpeg and sox programs; and a WAV behind the byte of no hint.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "dravel/io/format/testing/audio_files.hpp"

namespace {

using dravel::testing::WavEncoding;

// The hint bytes of the decoder entry.
enum Hint : std::uint8_t { Wav, Aiff, Flac, Ogg, Webm, Mkv, None };

void write_seed(const std::filesystem::path& path, Hint hint,
                const std::vector<std::uint8_t>& file) {
    std::vector<std::uint8_t> seed{hint};
    seed.insert(seed.end(), file.begin(), file.end());
    dravel::testing::write_file(path, seed);
}

struct Converted {
    const char* name;
    Hint hint;
    const char* program;
    std::vector<std::string> options;  // between the input and the output
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_decoder_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    const auto mono = dravel::testing::pcm_exact_signal(1, 256, 440.0, 44100);
    const auto stereo = dravel::testing::pcm_exact_signal(2, 256, 440.0, 48000);

    using dravel::testing::wav_file;
    write_seed(folder / "stereo_pcm16.wav", Wav, wav_file(stereo, 48000, WavEncoding::Pcm16));
    write_seed(folder / "mono_pcm24.wav", Wav, wav_file(mono, 44100, WavEncoding::Pcm24));
    write_seed(folder / "mono_float.wav", Wav, wav_file(mono, 44100, WavEncoding::Float32));
    write_seed(folder / "unknown_tag.wav", Wav, wav_file(mono, 44100, WavEncoding::UnknownTag));
    write_seed(folder / "no_hint.wav", None, wav_file(mono, 22050, WavEncoding::Pcm16));

    // The programs name their output's container by its extension: a scratch folder of its own.
    const std::filesystem::path scratch = folder / "scratch";
    std::filesystem::create_directories(scratch);
    const std::filesystem::path source = scratch / "source.wav";
    dravel::testing::write_file(source, wav_file(stereo, 48000, WavEncoding::Pcm16));
    const Converted converted[] = {
        {"a.aiff", Aiff, "sox", {}},
        {"a.flac", Flac, "sox", {}},
        {"a.ogg", Ogg, "ffmpeg", {"-c:a", "libvorbis"}},
        {"a.webm", Webm, "ffmpeg", {"-c:a", "libopus"}},
        {"a.mkv", Mkv, "ffmpeg", {"-c:a", "flac"}},
    };
    int status = 0;
    for (const Converted& c : converted) {
        const std::filesystem::path out = scratch / c.name;
        std::vector<std::string> arguments;
        if (std::string(c.program) == "sox") {
            arguments = {source.string()};
        } else {
            arguments = {"-nostdin", "-loglevel", "error", "-y", "-i", source.string()};
        }
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(out.string());
        if (auto made = dravel::testing::run_program(c.program, arguments); !made) {
            std::fprintf(stderr, "make_decoder_seeds: %s\n", made.error().c_str());
            status = 1;
            continue;
        }
        write_seed(folder / c.name, c.hint, dravel::testing::read_file(out));
    }
    std::filesystem::remove_all(scratch);
    return status;
}
