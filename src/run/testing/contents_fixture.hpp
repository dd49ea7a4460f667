// Fixtures for the tests of asset loading: a registry and a test file system filled together
// from WAV files made at test time, the requests of its assets, modules whose functions request
// contents, and the worker run over a list of requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dravel/io/format/testing/audio_files.hpp"
#include "src/document/asset.hpp"
#include "src/run/contents.hpp"
#include "support/testing/test_file_system.hpp"
#include "tindra/mir/function.hpp"
#include "tindra/std/contents_request.hpp"

namespace kalvo::run::testing {

// One asset: the planes and rate of its WAV file (32-bit float, so every sample survives), and
// what the registry declares when it differs from the file.
struct AssetSpec {
    std::string path = "a.wav";
    dravel::testing::Planes planes = {};
    std::uint32_t rate = 48000;
    std::optional<std::uint32_t> declared_rate = std::nullopt;
    std::optional<dravel::ChannelCount> declared_layout = std::nullopt;
    std::optional<std::uint64_t> declared_frames = std::nullopt;
};

// `frames` frames of a ramp different in each channel.
dravel::testing::Planes ramp(std::uint64_t channels, std::uint64_t frames);

class ContentsFixture {
public:
    ContentsFixture();

    // Writes "assets/<path>" and registers it under asset `number` with the file's SHA-256.
    document::AssetId add(std::uint64_t number, const AssetSpec& spec);
    // Registers asset `number` at `path` without writing a file.
    document::AssetId register_only(std::uint64_t number, std::string path, std::uint32_t rate,
                                    std::uint64_t frames);

    document::AssetEntry& entry(document::AssetId asset);

    // The worker over `requests` at `engine_rate`, with conversions of every registered rate.
    std::vector<LoadOutcome> run(const std::vector<tindra::ContentsRequest>& requests,
                                 std::uint32_t engine_rate = 48000,
                                 std::uint64_t max_held_bytes = default_max_held_bytes,
                                 const dravel::MediaLayer* media = nullptr);
    // The one outcome of `request`.
    LoadOutcome run_one(const tindra::ContentsRequest& request, std::uint32_t engine_rate = 48000,
                        std::uint64_t max_held_bytes = default_max_held_bytes,
                        const dravel::MediaLayer* media = nullptr);

    document::AssetRegistry registry;
    std::shared_ptr<support::testing::TestFileSystem> files;
};

document::AssetId asset_id(std::uint64_t number);
tindra::ContentsRequest whole(document::AssetId asset);
tindra::ContentsRequest prime(document::AssetId asset, std::uint64_t start, std::uint64_t body,
                              std::uint32_t prefetch_ms);

// A module of one function per request, each applying an audio clip operator of it.
tindra::MirModule requesting_module(const std::vector<tindra::ContentsRequest>& requests);

// The channels of a buffer as planes.
dravel::testing::Planes planes_of(const dravel::AudioBuffer& buffer);

}  // namespace kalvo::run::testing
