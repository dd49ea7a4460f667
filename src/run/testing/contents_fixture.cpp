/*
 * Builds audio assets for contents-loading tests and runs the conversion worker on them. add
 * writes a float WAV into an in-memory file system and registers metadata, which defaults to the
 * real file's shape unless a spec overrides it; register_only registers an entry with no file. run
 * builds one rate conversion per registered sample rate and hands the requests, file system and
 * registry to convert_assets_worker. Helper functions build requests, MIR modules that issue those
 * requests, and plane copies of buffers for comparison.
 */
#include "src/run/testing/contents_fixture.hpp"

#include <gtest/gtest.h>

#include "src/run/contents_worker.hpp"
#include "support/sha256.hpp"
#include "tindra/mir/testing/mir_fixture.hpp"
#include "tindra/std/testing/engine_double.hpp"

namespace kalvo::run::testing {

// Sample i of channel c is ((i % 97) + 1) / 128, negated on odd channels. For example, frame 0 is
// 1/128 on channel 0 and -1/128 on channel 1, and frame 97 starts the cycle again. Magnitudes
// never exceed 97/128.
dravel::testing::Planes ramp(std::uint64_t channels, std::uint64_t frames) {
    dravel::testing::Planes planes(channels, std::vector<float>(frames));
    for (std::uint64_t c = 0; c < channels; ++c) {
        for (std::uint64_t i = 0; i < frames; ++i)
            planes[c][i] = static_cast<float>((i % 97) + 1) / 128.0f * (c % 2 == 0 ? 1.0f : -1.0f);
    }
    return planes;
}

ContentsFixture::ContentsFixture() : files(std::make_shared<support::testing::TestFileSystem>()) {}

// The upper word is always 0, so a test's number alone decides the id.
document::AssetId asset_id(std::uint64_t number) { return document::AssetId::from_u64s(0, number); }

document::AssetId ContentsFixture::add(std::uint64_t number, const AssetSpec& spec) {
    const std::vector<std::uint8_t> bytes =
        dravel::testing::wav_file(spec.planes, spec.rate, dravel::testing::WavEncoding::Float32);
    files->add_file("assets/" + spec.path, bytes);
    const document::AssetId id = asset_id(number);
    document::AudioAssetMeta meta;
    // Each declared_* field lets a test register metadata that disagrees with the file actually
    // written; without it, the metadata matches the file.
    meta.sample_rate = spec.declared_rate.value_or(spec.rate);
    // Exactly two planes count as stereo. Any other number, including none, is registered as mono.
    meta.channel_layout = spec.declared_layout.value_or(
        spec.planes.size() == 2 ? dravel::ChannelCount::Stereo : dravel::ChannelCount::Mono);
    meta.duration_frames =
        spec.declared_frames.value_or(spec.planes.empty() ? 0 : spec.planes[0].size());
    document::AssetEntry entry;
    entry.path.text = spec.path;
    // The hash and size are taken from the bytes written, so they match the file even when the
    // declared metadata does not.
    entry.content_hash = support::sha256(bytes);
    entry.file_size_bytes = bytes.size();
    entry.kind = meta;
    // Adding the same number again replaces the earlier entry, although the earlier file stays in
    // the file system.
    registry.entries.insert_or_assign(id, std::move(entry));
    return id;
}

// Writes no file and leaves the hash, size and channel layout unset, so only the rate and frame
// count describe the asset.
document::AssetId ContentsFixture::register_only(std::uint64_t number, std::string path,
                                                 std::uint32_t rate, std::uint64_t frames) {
    const document::AssetId id = asset_id(number);
    document::AudioAssetMeta meta;
    meta.sample_rate = rate;
    meta.duration_frames = frames;
    document::AssetEntry entry;
    entry.path.text = std::move(path);
    entry.kind = meta;
    registry.entries.insert_or_assign(id, std::move(entry));
    return id;
}

document::AssetEntry& ContentsFixture::entry(document::AssetId asset) {
    return registry.entries.at(asset);
}

std::vector<LoadOutcome> ContentsFixture::run(const std::vector<tindra::ContentsRequest>& requests,
                                              std::uint32_t engine_rate,
                                              std::uint64_t max_held_bytes,
                                              const dravel::MediaLayer* media) {
    // One conversion per distinct source rate, keyed by that rate; assets that share a rate share
    // an entry. No entry is added when make_asset_conversion returns nothing.
    auto conversions = std::make_shared<ConversionTable>();
    for (const auto& [id, entry] : registry.entries) {
        // std::get throws if a registered entry does not hold AudioAssetMeta, so every entry in
        // this registry must be audio.
        const std::uint32_t rate = std::get<document::AudioAssetMeta>(entry.kind).sample_rate;
        if (auto conversion = make_asset_conversion(rate, engine_rate))
            conversions->insert_or_assign(rate, std::move(conversion));
    }
    LoadJobs jobs;
    jobs.jobs = requests;
    jobs.file_system = files;
    jobs.registry = &registry;
    jobs.conversions = conversions;
    jobs.engine_rate = engine_rate;
    jobs.max_held_bytes = max_held_bytes;
    jobs.media = media;
    return convert_assets_worker(jobs);
}

LoadOutcome ContentsFixture::run_one(const tindra::ContentsRequest& request,
                                     std::uint32_t engine_rate, std::uint64_t max_held_bytes,
                                     const dravel::MediaLayer* media) {
    std::vector<LoadOutcome> outcomes = run({request}, engine_rate, max_held_bytes, media);
    // When the worker returns anything but one outcome, a test failure is recorded and a
    // NoFileSystem failure is returned for the request, so the caller still receives a value.
    if (outcomes.size() != 1) {
        ADD_FAILURE() << "expected one outcome, got " << outcomes.size();
        return {request, std::unexpected(ContentsFailure{ContentsFailure::NoFileSystem{}})};
    }
    return std::move(outcomes[0]);
}

tindra::ContentsRequest whole(document::AssetId asset) {
    return {asset.uuid, tindra::contents_part::Whole{}};
}

tindra::ContentsRequest prime(document::AssetId asset, std::uint64_t start, std::uint64_t body,
                              std::uint32_t prefetch_ms) {
    return {asset.uuid, tindra::contents_part::Prime{start, body, prefetch_ms}};
}

// Creates one function per request, with ids counting from 1 in request order. Each function
// applies the request's audio double to a stream literal 0.0, binds the four results and returns
// the third.
tindra::MirModule requesting_module(const std::vector<tindra::ContentsRequest>& requests) {
    using namespace tindra::testing;
    tindra::MirModule module;
    std::uint64_t id = 1;
    for (const tindra::ContentsRequest& request : requests) {
        MirFixture m;
        m.results({sf32()});
        const tindra::ValueId tail = m.value(sf32());
        const tindra::ValueId active = m.value(ubool());
        const tindra::ValueId out = m.value(sf32());
        const tindra::ValueId position =
            m.value(wire(tindra::AtomType::vector(tindra::PrimitiveType::F32, 2), tindra::Timing::Uniform));
        const tindra::BlockId entry = m.block();
        m.define(entry, {},
                 insts(apply(audio_double(request), tindra::testing::ops(lit_f32(0.0f, tindra::Timing::Stream)),
                             {tail, active, out, position})),
                 ret_of(val(out)));
        module.functions.emplace(tindra::FunctionId{id++}, std::move(m.function));
    }
    return module;
}

// Copies each channel of the buffer into its own plane, giving the same layout that ramp and add
// take.
dravel::testing::Planes planes_of(const dravel::AudioBuffer& buffer) {
    dravel::testing::Planes planes;
    for (std::uint64_t c = 0; c < buffer.channels(); ++c) {
        const std::span<const float> channel = buffer.channel(c);
        planes.emplace_back(channel.begin(), channel.end());
    }
    return planes;
}

}  // namespace kalvo::run::testing
