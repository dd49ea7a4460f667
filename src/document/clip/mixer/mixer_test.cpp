#include "src/document/clip/mixer/mixer.hpp"

#include <gtest/gtest.h>

#include "src/document/asset.hpp"
#include "support/testing/fatal_capture.hpp"

namespace kalvo::document {
namespace {

ChannelId channel(std::uint64_t n) { return ChannelId::from_u64s(0, n); }

TEST(MixerInserts, ARepeatedChannelReplacesTheFirstButKeepsItsPlace) {
    Mixer mixer;
    insert_channel(mixer, channel(2), MixerChannel{"first", DataType::MonoAudio, {}});
    insert_channel(mixer, channel(1), MixerChannel{});
    insert_channel(mixer, channel(2), MixerChannel{"second", DataType::Notes, {}});
    EXPECT_EQ(mixer.channel_order, (std::vector<ChannelId>{channel(2), channel(1)}));
    EXPECT_EQ(mixer.channels.at(channel(2)).name, "second");

    EXPECT_EQ(append_output(mixer, channel(1)), 0u);
    EXPECT_EQ(append_output(mixer, channel(1)), 1u);
    EXPECT_FATAL(append_output(mixer, channel(3)), "a mixer output names a channel of the mixer");
}

TEST(AssetInserts, AnIdGoesInOnce) {
    AssetRegistry registry;
    insert_asset(registry, AssetId::from_u64s(0, 1), AssetEntry{});
    EXPECT_FATAL(insert_asset(registry, AssetId::from_u64s(0, 1), AssetEntry{}),
                 "Duplicate asset ID");
}

}  // namespace
}  // namespace kalvo::document
