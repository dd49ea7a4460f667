// Programs prepared from the demo project, where C cannot look: program ids, the output at
// another engine rate against the resampler run directly, and a playing program's blocks
// without allocations.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "dravel/io/format/reader.hpp"
#include "dravel/io/stream/resample_stream.hpp"
#include "ffi/api.hpp"
#include "ffi/document.hpp"
#include "ffi/processor.hpp"
#include "ffi/testing/demo_clips.hpp"
#include "ffi/testing/rendering.hpp"
#include "src/run/contents.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/allocation_counter.hpp"

namespace {

namespace ffi = kalvo::ffi;

using kalvo::ffi::testing::demo_project;

using kalvo::ffi::testing::demo_clip;
using kalvo::ffi::testing::BoundProcessor;

kalvo_processor_config demo_config(std::uint64_t slots) {
    kalvo_processor_config config{};
    config.size = sizeof config;
    config.voice_slots = slots;
    config.stream_lanes = 2;
    return config;
}

kalvo_document* open_demo(const kalvo_api& api) {
    kalvo_document* document = nullptr;
    EXPECT_EQ(ffi::document_interface.open_document_from_path(&api, demo_project, &document),
              KALVO_OK);
    return document;
}

struct DestroyDocument {
    void operator()(kalvo_document* document) const {
        ffi::document_interface.destroy_document(document);
    }
};

// The demo project, with a program of it bound to a processor of `slots` voice slots.
struct Demo {
    explicit Demo(std::uint32_t rate, std::uint64_t slots = 4)
        : document(open_demo(api)), bound(document.get(), api, rate, 256, demo_config(slots)) {}
    kalvo_trigger* trigger(int clip) {
        kalvo_trigger* made = nullptr;
        EXPECT_EQ(ffi::prepare_trigger(bound.program, demo_clip(clip), 0, nullptr, 0, &made),
                  KALVO_OK);
        return made;
    }

    kalvo_api api;
    std::unique_ptr<kalvo_document, DestroyDocument> document;
    BoundProcessor bound;
};

TEST(PreparedPrograms, TakeConsecutiveIds) {
    kalvo_api api;
    kalvo_document* document = nullptr;
    ASSERT_EQ(ffi::document_interface.open_document_from_path(&api, demo_project, &document),
              KALVO_OK);
    kalvo_program* first = nullptr;
    kalvo_program* second = nullptr;
    ASSERT_EQ(ffi::prepare_program(document, 48000, 64, &first), KALVO_OK);
    ASSERT_EQ(ffi::prepare_program(document, 48000, 64, &second), KALVO_OK);
    EXPECT_EQ(second->prepared->tables->program_id.value,
              first->prepared->tables->program_id.value + 1);
    // The cache kept the contents: the second program plays the very same buffers.
    EXPECT_EQ(first->prepared->tables->streamed_sources, second->prepared->tables->streamed_sources);
    EXPECT_FALSE(first->prepared->tables->streamed_sources.empty());
    ffi::destroy_program(first);
    ffi::destroy_program(second);
    ffi::document_interface.destroy_document(document);
}

TEST(PreparedPrograms, AnotherEngineRatePlaysTheResampledAsset) {
    // The asset through the resampler, directly.
    support::FolderFileSystem files(demo_project);
    auto stream = files.open_file("assets/audio/pluck.wav");
    ASSERT_TRUE(stream);
    auto reader = dravel::open_decoded_source(std::move(*stream), "wav");
    ASSERT_TRUE(reader);
    auto resampler =
        dravel::new_resample_stream(std::move(*reader), kalvo::run::make_asset_conversion(48000, 44100));
    ASSERT_TRUE(resampler);
    dravel::AudioBuffer converted(1, 4096);
    std::uint64_t held = 0;
    while (held + resampler->block() <= converted.frames()) {
        const auto read = dravel::resample_stream_read(*resampler, converted, held, resampler->block());
        ASSERT_TRUE(read);
        if (*read == 0) break;
        held += *read;
    }
    ASSERT_GT(held, 2200u);

    Demo rig(44100);
    ASSERT_EQ(ffi::start_trigger(rig.bound.processor, rig.trigger(1), nullptr), KALVO_OK);
    std::vector<float> out;
    std::vector<float> block(256);
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(ffi::process_block(rig.bound.processor, block.data(), 1, 256), KALVO_OK);
        out.insert(out.end(), block.begin(), block.end());
    }
    // The clip's body is the asset's 2,400 frames at 44.1 kHz: ⌊2400 × 44100 / 48000⌋ = 2205.
    // Held contents are converted in one pass and a stream block by block, so the two sums may
    // round apart in their last bits.
    for (std::uint64_t f = 0; f < 2205; ++f)
        ASSERT_NEAR(out[f], converted.channel(0)[f], 1e-6f) << f;
    for (std::uint64_t f = 2206; f < out.size(); ++f) ASSERT_EQ(out[f], 0.0f) << f;
}

TEST(PreparedPrograms, APlayingProgramRendersWithoutAllocating) {
    Demo rig(48000, 8);
    std::vector<kalvo_trigger*> triggers = {rig.trigger(8), rig.trigger(5), rig.trigger(3)};
    std::vector<float> buffer(2 * 256);
    bool sounding = false;
    {
        const support::testing::AllocationScope scope;
        for (kalvo_trigger* trigger : triggers)
            ASSERT_EQ(ffi::start_trigger(rig.bound.processor, trigger, nullptr), KALVO_OK);
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(ffi::process_block(rig.bound.processor, buffer.data(), 2, 256), KALVO_OK);
            sounding = sounding || buffer[0] != 0.0f;
        }
        ASSERT_EQ(ffi::stop_all_voices(rig.bound.processor), KALVO_OK);
        EXPECT_TRUE(scope.none()) << scope.counts().allocations << " " << scope.counts().frees;
    }
    EXPECT_TRUE(sounding);
}

}  // namespace
