// The states a voice of each clip holds, as the document gives them: shared clips multiplying,
// loops' three slots, clips that count for nothing, the head functions of heads worked out while
// playing, saturation, and a lattice too wide for any walk per path.
#include "src/document/voice_state.hpp"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/testing/test_values.hpp"

namespace kalvo::document {
namespace {

using testing::clip;

// Clip `holder` gets one more instance of each clip of `played`.
void holds(Document& document, std::uint64_t holder, const std::vector<std::uint64_t>& played) {
    Clip& clip_of_holder = document.clips[clip(holder)];
    for (const std::uint64_t n : played) {
        const InstanceId instance = InstanceId::from_u64s(holder, clip_of_holder.instances.size());
        clip_of_holder.instances[instance] = Instance{clip(n), {}, {}};
    }
}

support::HashMap<ClipId, std::uint64_t> counts_of(const Document& document) {
    return voice_state_counts(document, build_dependency_graph(document));
}

// Layers 1 to `layers` of two clips (2l − 1 and 2l), each holding both clips of the layer below.
Document lattice(std::uint64_t layers) {
    Document document;
    holds(document, 1, {});
    holds(document, 2, {});
    for (std::uint64_t l = 2; l <= layers; ++l) {
        holds(document, 2 * l - 1, {2 * l - 3, 2 * l - 2});
        holds(document, 2 * l, {2 * l - 3, 2 * l - 2});
    }
    return document;
}

TEST(VoiceStates, SharedClipsMultiply) {
    const auto counts = counts_of(lattice(19));
    EXPECT_EQ(counts.at(clip(1)), 1u);
    EXPECT_EQ(counts.at(clip(35)), 262'143u);  // layer 18: the last within the bound
    EXPECT_LE(counts.at(clip(35)), max_voice_states);
    EXPECT_EQ(counts.at(clip(37)), 524'287u);

    // Seventy layers pass the largest u64, and the walk counts each clip once.
    const auto wide = counts_of(lattice(70));
    EXPECT_EQ(wide.at(clip(125)), (std::uint64_t{1} << 63) - 1);
    EXPECT_EQ(wide.at(clip(139)), std::numeric_limits<std::uint64_t>::max());
}

TEST(VoiceStates, EachKindCallsItsInstancesOnceButALoopThrice) {
    Document document;
    holds(document, 1, {});
    holds(document, 2, {1, 1});
    document.clips[clip(3)].core.value.emplace<LoopCore>();
    holds(document, 3, {2});
    document.clips[clip(4)].core.value.emplace<ChoiceCore>();
    holds(document, 4, std::vector<std::uint64_t>(500, 3));
    const auto counts = counts_of(document);
    EXPECT_EQ(counts.at(clip(2)), 3u);
    EXPECT_EQ(counts.at(clip(3)), 1u + 3 * 3);
    EXPECT_EQ(counts.at(clip(4)), 1u + 500 * 10);
}

TEST(VoiceStates, CyclesAndMissingClipsCountForNothing) {
    Document document;
    holds(document, 1, {2});
    holds(document, 2, {1});
    holds(document, 3, {1, 9});  // 9: no such clip
    holds(document, 4, {3, 3});
    const auto counts = counts_of(document);
    EXPECT_FALSE(counts.contains(clip(1)));
    EXPECT_FALSE(counts.contains(clip(2)));
    EXPECT_EQ(counts.at(clip(3)), 1u);
    EXPECT_EQ(counts.at(clip(4)), 3u);
}

// Notes beginning before their body at a modulated tempo have a head function, and so has every
// clip holding them: the clip function calls its own head and each held instance's, and each
// head function calls those of the instances it holds.
TEST(VoiceStates, HeadsWorkedOutWhilePlayingAddTheirFunctions) {
    const InputPath tempo{InputPath::CoreInput{CoreInputId::literal("bpm")}};
    const auto notes = [&](Document& document, std::uint64_t n, std::int64_t start,
                           bool modulated) {
        Clip& leaf = document.clips[clip(n)];
        NotesCore core;
        core.notes[support::Uuid::from_u64s(n, 1)] = Note{Beats{start}, Beats{1}, 60.0f, 1.0f};
        leaf.core.value = core;
        if (modulated)
            leaf.connections.modulations[tempo] = Modulation{SourceRef{SourceRef::Context{}}, {}};
    };
    Document document;
    notes(document, 1, -1, true);   // varies
    notes(document, 2, -1, false);  // a fixed tempo
    notes(document, 3, 0, true);    // no head
    holds(document, 4, {1, 1});
    holds(document, 5, {2, 3});
    holds(document, 6, {4, 5});
    Clip& timeline = document.clips[clip(7)];
    TimelineCore placed;
    placed.placements.insert({Beats{-1}, InstanceId::from_u64s(7, 0)});
    timeline.core.value = placed;
    timeline.instances[InstanceId::from_u64s(7, 0)] = Instance{clip(3), {}, {}};
    timeline.connections.modulations[tempo] = Modulation{SourceRef{SourceRef::Context{}}, {}};

    const auto counts = counts_of(document);
    EXPECT_EQ(counts.at(clip(1)), 1u + 1);  // its own head function
    EXPECT_EQ(counts.at(clip(2)), 1u);
    EXPECT_EQ(counts.at(clip(3)), 1u);
    EXPECT_EQ(counts.at(clip(4)), 1u + 3 + 2 * (2 + 1));  // head function of 1 + 2 × 1
    EXPECT_EQ(counts.at(clip(5)), 3u);
    EXPECT_EQ(counts.at(clip(6)), 1u + 4 + (10 + 3) + 3);
    EXPECT_EQ(counts.at(clip(7)), 1u + 2 * 1 + 1);  // a timeline reads its own head twice
}

}  // namespace
}  // namespace kalvo::document
