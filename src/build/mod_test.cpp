/*
 * Tests the exclusion analysis, the pre-compile checks, the order of binding faults and the live
 * parameter registry, mostly on documents built from lists of clip holdings. Table tests render
 * the exclusions and the compile order as short text and compare it with the expected strings. The
 * chain and voice tests run the analysis at its depth and state-count bounds. The last test runs
 * the analysis and a binding-fault walk in two child processes, each with its own hash key, and
 * expects text equal to this process's, so no result depends on hash map iteration order.
 */
#include "src/build/mod.hpp"

#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/build/testing/build_fixture.hpp"
#include "src/document/clip/core/build_records.hpp"
#include "support/testing/child_process.hpp"

namespace kalvo::build {
namespace {

using document::ClipInput;
using document::InputPath;
using document::ModulationMapping;
using document::ModulationSource;
using document::SourceRef;
using testing::add_input;
using testing::clip_id;
using testing::DocumentBuilder;
using testing::input_id;
using testing::instance_id;
using testing::modulator_id;

// Clip numbers with the numbers of the clips their instances play; a played number that no
// holding names is a clip missing from the document.
struct Holding {
    // The clip's number; `clip_id` of it is the clip's id, and the expected texts print that id's
    // low half.
    std::uint64_t holder;
    // In order, the clips its instances play. The tests read entry k as the instance with high
    // half `holder` and low half k: `Dangling(1.1)` below is the instance playing 99.
    std::vector<std::uint64_t> played;
};

// Adds one clip per holding, in list order, and nothing for played numbers that no holding names,
// so those instances dangle.
Document document_of(const std::vector<Holding>& holdings) {
    DocumentBuilder d;
    for (const Holding& holding : holdings) d.add_clip(holding.holder, holding.played);
    return d.document;
}

// "3 BlockedBy[2]; 1 DependencyCycle; …" in clip order, clips and instances by their low half.
std::string exclusions_text(const Exclusions& exclusions) {
    // Walks the std::map, so clips come in ascending id and the text never depends on hash order.
    std::string out;
    for (const auto& [clip, exclusion] : exclusions) {
        if (!out.empty()) out += "; ";
        out += fmt::format("{} ", clip.uuid.low_u64());
        if (const auto* blocked = std::get_if<ClipExclusion::BlockedBy>(&exclusion.value)) {
            std::string list;
            for (const ClipId root : blocked->clips)
                list += fmt::format("{}{}", list.empty() ? "" : ",", root.uuid.low_u64());
            out += "BlockedBy[" + list + "]";
            // Skips the fault branch; the variant has only these two alternatives.
            continue;
        }
        // Must be `Faulted` here, since `BlockedBy` was handled above.
        const ClipFault& fault = std::get<ClipExclusion::Faulted>(exclusion.value).fault;
        if (const auto* dangling = std::get_if<ClipFault::DanglingInstanceRef>(&fault.value)) {
            // A dangling fault prints its instance as high.low, so the row names which instance
            // was chosen, not which clip it plays.
            out += fmt::format("Dangling({}.{})", dangling->instance.uuid.high_u64(),
                               dangling->instance.uuid.low_u64());
        } else {
            // Every other fault prints its debug text, for example DependencyCycle.
            out += support::debug_text(fault);
        }
    }
    return out;
}

// The compile order as space-separated low halves, kept in the analysis's own order.
std::string order_text(const std::vector<ClipId>& order) {
    std::string out;
    for (const ClipId clip : order) out += fmt::format("{}{}", out.empty() ? "" : " ", clip.uuid.low_u64());
    return out;
}

// A chain of `length` clips: clip k plays clip k + 1, the last plays nothing.
std::vector<Holding> chain(std::uint64_t length) {
    // For length 3 this gives {1,{2}}, {2,{3}}, {3,{}}; for length 1 only {1,{}}.
    std::vector<Holding> holdings;
    for (std::uint64_t k = 1; k < length; ++k) holdings.push_back({k, {k + 1}});
    holdings.push_back({length, {}});
    return holdings;
}

// Each row is a document, its expected exclusions and its expected compile order.
TEST(Exclusions, EachLeftOutClipHasOneReasonAndTheRestAnOrder) {
    struct Row {
        const char* what;
        std::vector<Holding> holdings;
        const char* exclusions;
        const char* order;
    };
    // In the cycle row, clip 3 also reaches clip 1 through 2, yet only 2 is listed. In the last
    // row, clip 4 reaches 1 twice directly and 1 and 2 through 3, and each is still listed once.
    const Row rows[] = {
        {"nothing left out", {{1, {2}}, {2, {}}, {3, {}}}, "", "3 2 1"},
        {"a cycle, a clip above it and one above that, blocked by the root only",
         {{1, {2}}, {2, {1}}, {3, {2}}, {4, {3}}, {5, {}}},
         "1 DependencyCycle; 2 DependencyCycle; 3 BlockedBy[2]; 4 BlockedBy[2]", "5"},
        {"a clip that plays itself", {{1, {1}}, {2, {}}}, "1 DependencyCycle", "2"},
        {"the smallest instance of a missing clip is named, not the smallest missing clip",
         {{1, {99, 98}}}, "1 Dangling(1.1)", ""},
        {"on a cycle and dangling too: the cycle", {{1, {2, 99}}, {2, {1}}},
         "1 DependencyCycle; 2 DependencyCycle", ""},
        {"two faulted children listed once each, ascending; a child reached twice once",
         {{1, {99}}, {2, {98}}, {3, {2, 1}}, {4, {1, 1, 3}}, {5, {}}},
         "1 Dangling(1.1); 2 Dangling(2.1); 3 BlockedBy[1,2]; 4 BlockedBy[1,2]", "5"},
    };
    // The graph is built from the same document before each analysis, and failures are labelled
    // with the row's text.
    for (const Row& row : rows) {
        const Document document = document_of(row.holdings);
        const ExclusionAnalysis analysis =
            analyse_exclusions(document, document::build_dependency_graph(document));
        EXPECT_EQ(exclusions_text(analysis.exclusions), row.exclusions) << row.what;
        EXPECT_EQ(order_text(analysis.order), row.order) << row.what;
    }
}

// The rows fix the bound. A chain of 256 clips builds whole, and each clip added on top faults one
// more clip at the top.
TEST(Exclusions, ChainsDeeperThanTheBoundFaultEveryClipAboveIt) {
    struct Row {
        std::uint64_t length;
        std::uint64_t faulted;  // the clips 1 to `faulted` are too deep
    };
    // 100,000 clips deep, so that no step of the analysis recurses along the chain.
    for (const Row row : {Row{256, 0}, Row{257, 1}, Row{258, 2}, Row{100'000, 100'000 - 256}}) {
        const Document document = document_of(chain(row.length));
        const ExclusionAnalysis analysis =
            analyse_exclusions(document, document::build_dependency_graph(document));
        // ASSERT rather than EXPECT, so the loop over tens of thousands of entries stops at the
        // first failure.
        ASSERT_EQ(analysis.exclusions.size(), row.faulted) << row.length;
        for (const auto& [clip, exclusion] : analysis.exclusions) {
            // Only the top clips are excluded, and each gets its own InstanceChainTooDeep, not
            // BlockedBy, though it holds the faulted clip below it.
            ASSERT_LE(clip.uuid.low_u64(), row.faulted);
            ASSERT_EQ(exclusion, (ClipExclusion{ClipExclusion::Faulted{
                                     ClipFault{ClipFault::InstanceChainTooDeep{}}}}));
        }
        ASSERT_EQ(analysis.order.size(), row.length - row.faulted);
        // The compile order puts the chain's last clip first and the highest clip still built
        // last.
        EXPECT_EQ(analysis.order.front(), clip_id(row.length));
        EXPECT_EQ(analysis.order.back(), clip_id(row.faulted + 1));
    }
}

// Layers 1 to 20 of two clips (2l − 1 and 2l) each holding both clips of the layer below, so
// that clip 2l − 1 holds 2^l − 1 states; clips 41 to 277 stand on top, each holding the one
// before, so that clip 277 also heads a chain of 257.
TEST(Exclusions, VoicesOfTooManyStatesFaultEveryClipHoldingThem) {
    // Layer 1 is clips 1 and 2, which hold nothing.
    std::vector<Holding> holdings{{1, {}}, {2, {}}};
    for (std::uint64_t l = 2; l <= 20; ++l) {
        // Both clips of layer l hold both clips of layer l − 1.
        holdings.push_back({2 * l - 1, {2 * l - 3, 2 * l - 2}});
        holdings.push_back({2 * l, {2 * l - 3, 2 * l - 2}});
    }
    // Each clip from 41 on holds only the one before, and the expected counts show each adds one
    // state. Clip 276 is 236 steps above clip 40, giving 1,048,575 + 236.
    for (std::uint64_t n = 41; n <= 277; ++n) holdings.push_back({n, {n - 1}});
    const Document document = document_of(holdings);
    const ExclusionAnalysis analysis =
        analyse_exclusions(document, document::build_dependency_graph(document));
    // `at` throws if the clip was not excluded, and `std::get` throws if it was only BlockedBy.
    const auto fault_of = [&](std::uint64_t n) {
        return std::get<ClipExclusion::Faulted>(analysis.exclusions.at(clip_id(n)).value).fault;
    };
    // 241 exclusions: every clip from 37 to 277.
    ASSERT_EQ(analysis.exclusions.size(), 277u - 36);
    // Layer 19 (clip 37) at 2^19 − 1 = 524,287 is over the bound, so `max_voice_states` lies below
    // it and at or above 2^18 − 1.
    EXPECT_EQ(fault_of(37), (ClipFault{ClipFault::VoiceStateTooLarge{524'287}}));
    EXPECT_EQ(fault_of(40), (ClipFault{ClipFault::VoiceStateTooLarge{1'048'575}}));
    EXPECT_EQ(fault_of(276), (ClipFault{ClipFault::VoiceStateTooLarge{1'048'575 + 236}}));
    // Clip 277 is over both bounds, and the depth fault is reported, matching the order the header
    // gives.
    EXPECT_EQ(fault_of(277), (ClipFault{ClipFault::InstanceChainTooDeep{}}));
    // Layers 1 to 18 are built: layer 18 holds 2^18 − 1 states.
    EXPECT_EQ(analysis.order.size(), 36u);
}

// Pins the variant index of each of the three fault kinds; moving one in `ClipFault`'s variant
// fails here.
TEST(Exclusions, TheNewFaultsStandAtTheirTags) {
    EXPECT_EQ(ClipFault{ClipFault::InstanceChainTooDeep{}}.value.index(), 12u);
    EXPECT_EQ(ClipFault{ClipFault::TooManyChoiceOptions{}}.value.index(), 13u);
    EXPECT_EQ(ClipFault{ClipFault::VoiceStateTooLarge{}}.value.index(), 14u);
}

// A clip playing the audio clips 2 to 5 (over an asset of 100 frames at 48 kHz, its rate-0
// twin, and one unregistered) and the faulted clip 9.
TEST(Exclusions, PreCompileChecksRunBlockedThenKindThenBindings) {
    DocumentBuilder d;
    // Asset 1 at 48 kHz and asset 2 at rate 0, each with 100 frames; asset 3 is never registered.
    d.add_asset(1, 48000, 100);
    d.add_asset(2, 0, 100);
    d.add_audio_clip(2, 1, {0, 10, 90, 100});
    // Clips 2 and 3 differ only in the range's last value, 100 against 101, which is the boundary
    // between fitting the asset and passing its end.
    d.add_audio_clip(3, 1, {0, 10, 90, 101});
    d.add_audio_clip(4, 2, {0, 10, 90, 100});
    d.add_audio_clip(5, 3, {0, 10, 90, 100});
    // Clip 9 is never added. Only the exclusions map names it, and that map is what the BlockedBy
    // check reads.
    d.add_clip(6, {9});
    d.add_clip(7, {});
    // Clip 7 has a binding but no fault, so it passes every check.
    add_input(d.clip(7), 1, ClipInput{"on", "", ClipInput::Bool{true}});
    // Faulted clip 9 and a binding fault: the block comes first.
    add_input(d.clip(6), 1, ClipInput{"on", "", ClipInput::Bool{true}});
    const Exclusions exclusions{
        {clip_id(9), ClipExclusion{ClipExclusion::Faulted{ClipFault{ClipFault::DependencyCycle{}}}}}};
    // The tempo of clip 6's instance, a decimal, follows an on/off input.
    d.clip(6).connections.modulations[InputPath{InputPath::InstanceContext{instance_id(6, 1)}}] =
        document::Modulation{SourceRef{SourceRef::Input{input_id(1)}}, {}};
    // Clip 8 plays clip 7 with a source type mismatch and a stored value of the wrong kind on
    // one input: the type mismatch comes first.
    d.add_clip(8, {7});
    // A decimal stored for clip 7's on/off input 1 gives a StoredValueKindMismatch.
    d.clip(8).instances.at(instance_id(8, 1)).input_values[input_id(1)] =
        document::DocumentValue::decimal(0.5f);
    add_input(d.clip(8), 2, ClipInput{"level", "", ClipInput::Decimal{0.0f, 1.0f, 0.5f, false}});
    // Decimal input 2 drives that on/off input, a SourceTypeMismatch that is listed before the
    // stored value.
    d.clip(8).connections.modulations[InputPath{InputPath::InstanceInput{instance_id(8, 1), input_id(1)}}] =
        document::Modulation{std::nullopt,
                             {ModulationSource{SourceRef{SourceRef::Input{input_id(2)}},
                                               ModulationMapping{ModulationMapping::Bool{}}}}};
    const Document& document = d.document;

    // Every check uses the same hand-made exclusions.
    const auto check = [&](std::uint64_t clip) {
        return pre_compile_check(document.clips.at(clip_id(clip)), document, exclusions);
    };
    using F = ClipFault;
    EXPECT_EQ(check(2), std::nullopt) << "the range ends on the asset's last frame";
    EXPECT_EQ(check(3), (ClipExclusion{ClipExclusion::Faulted{F{F::ClipRangePastAssetEnd{testing::asset_id(1)}}}}));
    EXPECT_EQ(check(4), (ClipExclusion{ClipExclusion::Faulted{F{F::MissingAsset{testing::asset_id(2)}}}}))
        << "a rate of 0";
    EXPECT_EQ(check(5), (ClipExclusion{ClipExclusion::Faulted{F{F::MissingAsset{testing::asset_id(3)}}}}));
    // Only the block is reported, though clip 6 also has a binding fault.
    EXPECT_EQ(check(6), (ClipExclusion{ClipExclusion::BlockedBy{{clip_id(9)}}}));
    EXPECT_EQ(check(7), std::nullopt);
    const InputPath target{InputPath::InstanceInput{instance_id(8, 1), input_id(1)}};
    EXPECT_EQ(check(8), (ClipExclusion{ClipExclusion::Faulted{F{F::SourceTypeMismatch{
                            target, SourceRef{SourceRef::Input{input_id(2)}},
                            document::SourceRole::Modulation}}}}));
    // The check reported only the first of the clip's two binding faults.
    EXPECT_EQ(clip_binding_faults(document.clips.at(clip_id(8)), document).size(), 2u)
        << "the stored decimal of an on/off input follows the mismatch";
}

// A source with a number mapping, of depth 1 unless given.
ModulationSource number(SourceRef source, float depth = 1.0f) {
    return {source, ModulationMapping{ModulationMapping::Number{depth}}};
}
// A source with an on/off mapping.
ModulationSource on_off(SourceRef source) {
    return {source, ModulationMapping{ModulationMapping::Bool{}}};
}

// Clip 1 plays clip 2 twice; clip 2 declares an on/off input 1 and a decimal input 2; clip 1 an
// on/off input 5, a decimal input 6 and the LFOs 3 and 4.
TEST(Exclusions, BindingFaultsAreSortedByTargetSourceAndRoleListByList) {
    DocumentBuilder d;
    d.add_clip(2);
    add_input(d.clip(2), 1, ClipInput{"on", "", ClipInput::Bool{false}});
    add_input(d.clip(2), 2, ClipInput{"level", "", ClipInput::Decimal{0.0f, 1.0f, 0.0f, false}});
    document::Clip& clip = d.add_clip(1, {2, 2});
    add_input(clip, 5, ClipInput{"gate", "", ClipInput::Bool{false}});
    add_input(clip, 6, ClipInput{"amount", "", ClipInput::Decimal{0.0f, 1.0f, 0.0f, false}});
    for (const std::uint64_t n : {3, 4}) {
        clip.modulators[modulator_id(n)] = document::ClipModulator{std::nullopt, document::ClipModulator::Lfo{1.0f, false}};
        clip.modulator_order.push_back(modulator_id(n));
    }
    const SourceRef gate{SourceRef::Input{input_id(5)}};
    const SourceRef amount{SourceRef::Input{input_id(6)}};
    const SourceRef lfo3{SourceRef::Modulator{modulator_id(3)}};
    const SourceRef lfo4{SourceRef::Modulator{modulator_id(4)}};
    const SourceRef tempo{SourceRef::Context{}};
    const InputPath level2{InputPath::InstanceInput{instance_id(1, 2), input_id(2)}};
    const InputPath on1{InputPath::InstanceInput{instance_id(1, 1), input_id(1)}};
    const InputPath tempo1{InputPath::InstanceContext{instance_id(1, 1)}};
    const InputPath tempo2{InputPath::InstanceContext{instance_id(1, 2)}};
    const InputPath frequency{InputPath::ModulatorParam{modulator_id(3), document::ModulatorParamId::literal("frequency")}};
    auto& modulations = clip.connections.modulations;
    // Level is a decimal. The on/off gate fails it both as base and as a number source, while LFO
    // 3 under an on/off mapping is a mapping shape fault.
    modulations[level2] = {gate, {number(gate), on_off(lfo3)}};
    // Walked as lfo4, amount, tempo but expected as amount, lfo4, tempo: sources sort input, then
    // modulator, then context.
    modulations[on1] = {std::nullopt, {on_off(lfo4), on_off(amount), on_off(tempo)}};
    modulations[tempo1] = {gate, {number(gate)}};
    // The number mapping of tempo onto the LFO frequency gives no fault; only the on/off mapping
    // does.
    modulations[frequency] = {std::nullopt, {on_off(tempo), number(tempo, 0.5f)}};
    // A target that does not resolve gives nothing.
    modulations[InputPath{InputPath::InstanceInput{instance_id(1, 9), input_id(1)}}] = {gate, {on_off(tempo)}};
    // A decimal stored for an on/off input, and below a boolean stored for an instance's tempo:
    // the two stored-value faults.
    clip.instances.at(instance_id(1, 1)).input_values[input_id(1)] = document::DocumentValue::decimal(0.5f);
    clip.instances.at(instance_id(1, 2)).context_values[document::ContextKey::Tempo] =
        document::DocumentValue::boolean(true);

    using F = ClipFault;
    using document::SourceRole;
    const auto stored = [](const InputPath& target, document::ValueTarget place) {
        return BindingFault{target, F{F::StoredValueKindMismatch{place}}};
    };
    // Type mismatches come first, then mapping shapes, then stored values, each list sorted by
    // target, source and role, with Base before Modulation.
    const std::vector<BindingFault> expected{
        {on1, F{F::SourceTypeMismatch{on1, amount, SourceRole::Modulation}}},
        {on1, F{F::SourceTypeMismatch{on1, lfo4, SourceRole::Modulation}}},
        {on1, F{F::SourceTypeMismatch{on1, tempo, SourceRole::Modulation}}},
        {level2, F{F::SourceTypeMismatch{level2, gate, SourceRole::Base}}},
        {level2, F{F::SourceTypeMismatch{level2, gate, SourceRole::Modulation}}},
        {tempo1, F{F::SourceTypeMismatch{tempo1, gate, SourceRole::Base}}},
        {tempo1, F{F::SourceTypeMismatch{tempo1, gate, SourceRole::Modulation}}},
        {level2, F{F::MappingShapeMismatch{level2, lfo3}}},
        {frequency, F{F::MappingShapeMismatch{frequency, tempo}}},
        stored(on1, document::ValueTarget{document::ValueTarget::Instance{instance_id(1, 1), input_id(1)}}),
        stored(tempo2, document::ValueTarget{document::ValueTarget::InstanceContext{instance_id(1, 2)}}),
    };
    EXPECT_EQ(clip_binding_faults(clip, d.document), expected);
}

TEST(LiveParamRegistry, OneCounterNumbersTheKeysOfAllThreeMaps) {
    LiveParamRegistry registry;
    const document::DeviceParamPath gain{document::ChannelId::from_u64s(0, 1),
                                         document::StepId::from_u64s(0, 2),
                                         document::DeviceParamId::literal("gain")};
    const auto frequency = document::ModulatorParamId::literal("frequency");
    const InputPath target{InputPath::CoreInput{document::CoreInputId::literal("bpm")}};
    const SourceRef tempo{SourceRef::Context{}};
    // Slots 0, 1 and 2 come from one counter across the three maps.
    EXPECT_EQ(registry.device_param_slot(clip_id(1), gain), 0u);
    EXPECT_EQ(registry.modulator_param_slot(clip_id(1), modulator_id(1), frequency), 1u);
    EXPECT_EQ(registry.depth_slot(clip_id(1), target, tempo), 2u);
    // Repeated keys get their old slot and do not advance the counter.
    EXPECT_EQ(registry.device_param_slot(clip_id(1), gain), 0u) << "a key keeps its slot";
    EXPECT_EQ(registry.depth_slot(clip_id(1), target, tempo), 2u);
    // A new clip, modulator or source makes a new key and takes slots 3, 4 and 5, so the next slot
    // is 6.
    EXPECT_EQ(registry.device_param_slot(clip_id(2), gain), 3u) << "the clip is part of the key";
    EXPECT_EQ(registry.modulator_param_slot(clip_id(1), modulator_id(2), frequency), 4u);
    EXPECT_EQ(registry.depth_slot(clip_id(1), target, SourceRef{SourceRef::Input{input_id(1)}}), 5u);
    EXPECT_EQ(registry.modulator_param_slot(clip_id(1), modulator_id(1), frequency), 1u);
    EXPECT_EQ(registry.next_slot(), 6u);
}

TEST(ProbeIds, TheFirstDescriptorOfAnEmptyListGetsTheFirstIdOfItsRange) {
    // Each kind's first id is the one listed, and the second descriptor gets the next id.
    for (const auto& [kind, id] : {std::pair{std::uint8_t{15}, 1024}, std::pair{std::uint8_t{16}, 16'777'216}}) {
        document::ProbeList probes;
        EXPECT_EQ(document::append_probe(probes, document::ProbeDescriptor{.kind = kind}), id);
        EXPECT_EQ(document::append_probe(probes, document::ProbeDescriptor{.kind = kind}), id + 1);
    }
}

}  // namespace
}  // namespace kalvo::build

namespace kalvo::build {
namespace {

using InputKind = decltype(ClipInput::kind);

// What the analysis and the binding faults give for a document of cycles, dangling instances,
// blocked clips and many modulations, after the process's hash key.
std::string analysis_dump() {
    // The first line holds this process's hash key. The comparison test uses it to see that
    // processes drew different keys, then drops it.
    const support::SipKey& key = support::process_sip_key();
    std::string text = fmt::format("key {:016x}{:016x}\n", key.k0, key.k1);
    std::vector<Holding> holdings;
    // Clip 35, for example, plays 36 (which plays 35 back, a cycle), the missing 1035, clip 6 and
    // clip 25.
    for (std::uint64_t n = 1; n <= 60; ++n) {
        std::vector<std::uint64_t> played;
        if (n % 7 == 0) played.push_back(n + 1);  // a cycle with the next clip
        if (n % 7 == 1 && n > 1) played.push_back(n - 1);
        if (n % 5 == 0) played.push_back(1000 + n);  // a missing clip
        if (n > 10) played.push_back(n % 10 + 1);
        if (n > 20) played.push_back(n - 10);
        holdings.push_back({n, played});
    }
    Document document = document_of(holdings);
    const ExclusionAnalysis analysis =
        analyse_exclusions(document, document::build_dependency_graph(document));
    text += exclusions_text(analysis.exclusions) + "\n" + order_text(analysis.order) + "\n";

    // Clip 3 gets an extra instance 3.9 of clip 2, and clip 2 an on/off input 1 for it to target.
    document::Clip& clip = document.clips.at(clip_id(3));
    clip.instances[instance_id(3, 9)] = document::Instance{clip_id(2), {}, {}};
    add_input(document.clips.at(clip_id(2)), 1, ClipInput{"on", "", ClipInput::Bool{false}});
    for (std::uint64_t n = 1; n <= 12; ++n) {
        // Odd inputs are on/off and even ones decimal, so the number mappings onto the on/off
        // input 1 fault only for the on/off sources.
        add_input(clip, n, ClipInput{"x", "", n % 2 ? InputKind{ClipInput::Bool{false}}
                                                    : InputKind{ClipInput::Decimal{0, 1, 0, false}}});
        const InputPath target{InputPath::InstanceInput{instance_id(3, 9), input_id(1)}};
        clip.connections.modulations[target].sources.push_back(
            {SourceRef{SourceRef::Input{input_id(n)}}, ModulationMapping{ModulationMapping::Number{1}}});
        // The same inputs also go, under on/off mappings, to instance contexts chosen by n % 3.
        clip.connections.modulations[InputPath{InputPath::InstanceContext{instance_id(3, n % 3 + 1)}}]
            .sources.push_back({SourceRef{SourceRef::Input{input_id(n)}},
                                ModulationMapping{ModulationMapping::Bool{}}});
    }
    // One fault per line, so the text records the faults' order as well as their content.
    for (const BindingFault& fault : clip_binding_faults(clip, document))
        text += support::debug_text(fault.fault) + "\n";
    return text;
}

// Run only by the test below, in a process of its own.
TEST(Exclusions, DISABLED_PrintAnalysisDump) { std::cout << "<<<" << analysis_dump() << ">>>"; }

// Two more processes, each with its own hash key, give the same analysis as this one.
TEST(Exclusions, ProcessesWithTheirOwnHashKeysGiveEqualResults) {
    const std::string mine = analysis_dump();
    for (int run = 0; run < 2; ++run) {
        // Each rerun is a new process, so it draws its own hash key.
        const std::optional<std::string> theirs = support::testing::rerun_printing_test("Exclusions.DISABLED_PrintAnalysisDump");
        ASSERT_TRUE(theirs.has_value());
        // If a child drew this process's key, the comparison below would show nothing, so an equal
        // key fails the test.
        EXPECT_NE(theirs->substr(0, theirs->find('\n')), mine.substr(0, mine.find('\n')))
            << "the other process drew the same hash key";
        // Everything after the key line must match exactly.
        EXPECT_EQ(theirs->substr(theirs->find('\n') + 1), mine.substr(mine.find('\n') + 1));
    }
}

}  // namespace
}  // namespace kalvo::build
