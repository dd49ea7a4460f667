/*
 * Tests the lookups against a small fixture document. Table-driven cases compare whole
 * `TargetDecl`, `OutputDecl` and channel-source results, including the missing-reference cases.
 * One test reuses a `ClipLookups` across two clips that share ids, to check that each clip's index
 * keeps to that clip and keeps the first entry of a repeated id. The last tests cover the order of
 * the stored-value walk, how modulations hide values, and the kind-mismatch walk run through
 * `DocumentValueKinds`.
 */
#include "src/document/target_declaration.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/core/core_ids.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {
namespace {

// Each kind of id gets its own first word, so ids of different kinds built from the same n still
// differ.
ClipId clip_id(std::uint64_t n) { return ClipId::from_u64s(0xc1, n); }
InstanceId instance_id(std::uint64_t n) { return InstanceId::from_u64s(0xb1, n); }
ChannelId channel_id(std::uint64_t n) { return ChannelId::from_u64s(0xca, n); }
StepId step_id(std::uint64_t n) { return StepId::from_u64s(0x5e, n); }
ClipInputId input_id(std::uint64_t n) { return ClipInputId::from_u64s(0x1a, n); }
ModulatorId modulator_id(std::uint64_t n) { return ModulatorId::from_u64s(0x0d, n); }
AssetId asset_id(std::uint64_t n) { return AssetId::from_u64s(0xa5, n); }

// Dereferences the parse result, so every text passed here must be a valid output id.
OutputId output_id(std::string_view text) { return *OutputId::from_text(text); }
// Gives the channel's UUID text in the form that `MixerOutputs` then rewrites into other UUID
// notations.
OutputId output_of(ChannelId channel) { return output_id(support::uuid_text(channel.uuid)); }

Step device_step(std::uint64_t n, Device device, bool bypassed = false) {
    return Step{step_id(n), std::nullopt, std::nullopt, bypassed, Step::DeviceStep{device}};
}

// Clip 1 is a notes clip: an on/off input, a decimal input, an LFO and a random modulator, a
// stored tempo, and a mixer of three channels: 1 (notes through a synthesiser, an output,
// unnamed), 2 (mono, named, not an output) and 3 (mono, a filter and a send, an output). Clip 2
// holds instance 1 of clip 1 and instance 2 of a clip the document lacks. Clip 3 plays an
// unregistered asset, clip 4 a registered stereo one.
struct Fixture {
    Document document;

    // Builds the document described above. The tests check the resulting names, ranges and kinds.
    Fixture() {
        Clip& notes = document.clips[clip_id(1)];
        notes.core = AnyClipCore{NotesCore{}};
        // Stored as Decimal, which matches the core's declaration, so it is not a kind mismatch.
        notes.core_input_values[CoreInputId::literal("bpm")] = DocumentValue::decimal(90.0f);
        notes.inputs[input_id(1)] = ClipInput{"Gate", "", ClipInput::Bool{false}};
        // Declares a range of 0 to 2, which the "Level" case expects back.
        notes.inputs[input_id(2)] =
            ClipInput{"Level", "", ClipInput::Decimal{0.0f, 2.0f, 1.0f, false}};
        // Gives frequency 2.5 and bipolar true, as the modulator cases expect.
        notes.modulators[modulator_id(1)] = ClipModulator{"Wobble", ClipModulator::Lfo{2.5f, true}};
        notes.modulators[modulator_id(2)] =
            ClipModulator{std::nullopt, ClipModulator::Random{7, false}};
        FilterDevice notch;
        // The "mode" case expects this choice to read back as the integer 3.
        notch.mode = FilterMode::Notch;
        notch.cutoff = 800.0f;
        insert_channel(
            notes.mixer, channel_id(1),
            MixerChannel{
                std::nullopt, DataType::Notes, {device_step(1, Device{SubtractiveDevice{}})}});
        insert_channel(notes.mixer, channel_id(2), MixerChannel{"Side", DataType::MonoAudio, {}});
        insert_channel(notes.mixer, channel_id(3),
                       MixerChannel{"Main",
                                    DataType::MonoAudio,
                                    {device_step(3, Device{notch}),
                                     Step{step_id(4), std::nullopt, std::nullopt, false,
                                          Step::Send{channel_id(2)}}}});
        // Only channels 1 and 3 are outputs; channel 2 is deliberately not one.
        add_output(notes.mixer, channel_id(1));
        add_output(notes.mixer, channel_id(3));

        Clip& holder = document.clips[clip_id(2)];
        holder.core = AnyClipCore{StackCore{{instance_id(1), instance_id(2)}}};
        Instance played{clip_id(1), {}, {}};
        played.input_values[input_id(1)] = DocumentValue::boolean(true);
        // Stores an Integer for a Decimal input, and it is returned unchanged. This is one of the
        // two kind mismatches.
        played.input_values[input_id(2)] = DocumentValue::integer(1);
        // Also stored as an Integer against the Decimal tempo, which makes it the other mismatch.
        played.context_values[ContextKey::Tempo] = DocumentValue::integer(120);
        holder.instances[instance_id(1)] = played;
        // Clip 99 is never added, so this instance plays a missing clip.
        holder.instances[instance_id(2)] = Instance{clip_id(99), {}, {}};

        // Asset 7 is never registered, which is what makes clip 3 produce UnregisteredAsset.
        document.clips[clip_id(3)].core = AnyClipCore{AudioCore{{}, asset_id(7), {}}};
        document.clips[clip_id(4)].core = AnyClipCore{AudioCore{{}, asset_id(8), {}}};
        AssetEntry stereo;
        std::get<AudioAssetMeta>(stereo.kind).channel_layout = dravel::ChannelCount::Stereo;
        insert_asset(document.assets, asset_id(8), stereo);
    }

    // Uses `at`, which throws for a clip the fixture does not contain.
    const Clip& clip(std::uint64_t n) const { return document.clips.at(clip_id(n)); }
};

InputPath core_input(const char* id) { return {InputPath::CoreInput{*CoreInputId::from_text(id)}}; }
InputPath device_param(std::uint64_t channel, std::uint64_t step, const char* key) {
    return {InputPath::DeviceParam{
        DeviceParamPath{channel_id(channel), step_id(step), *DeviceParamId::from_text(key)}}};
}
InputPath modulator_param(std::uint64_t modulator, const char* key) {
    return {InputPath::ModulatorParam{modulator_id(modulator), *ModulatorParamId::from_text(key)}};
}

TEST(TargetDeclarations, NameRangeStoredValueAndKind) {
    const Fixture f;
    using Range = TargetDecl::Range;
    struct Case {
        const char* what;
        std::uint64_t clip;
        InputPath target;
        std::optional<TargetDecl> declaration;
    };
    // The core's own declaration names the bpm input "BPM", while an instance context is named
    // "Tempo" with the same range. The "step of another channel" case puts step 3 under channel 1
    // and finds nothing.
    const Case cases[] = {
        {"the notes core's tempo", 1, core_input("bpm"),
         TargetDecl{"BPM", Range{20.0f, 999.0f}, DocumentValue::decimal(90.0f),
                    ValueKind::Decimal}},
        {"a core input the core does not declare", 1, core_input("count"), std::nullopt},
        {"an on/off instance input",
         2,
         {InputPath::InstanceInput{instance_id(1), input_id(1)}},
         TargetDecl{"Gate", std::nullopt, DocumentValue::boolean(true), ValueKind::Bool}},
        {"a decimal instance input",
         2,
         {InputPath::InstanceInput{instance_id(1), input_id(2)}},
         TargetDecl{"Level", Range{0.0f, 2.0f}, DocumentValue::integer(1), ValueKind::Decimal}},
        {"an input the played clip lacks",
         2,
         {InputPath::InstanceInput{instance_id(1), input_id(9)}},
         std::nullopt},
        {"an instance of a missing clip",
         2,
         {InputPath::InstanceInput{instance_id(2), input_id(1)}},
         std::nullopt},
        {"an instance the clip lacks",
         2,
         {InputPath::InstanceInput{instance_id(5), input_id(1)}},
         std::nullopt},
        {"an instance's tempo",
         2,
         {InputPath::InstanceContext{instance_id(1)}},
         TargetDecl{"Tempo", Range{20.0f, 999.0f}, DocumentValue::integer(120),
                    ValueKind::Decimal}},
        {"the tempo of an instance that stores none",
         2,
         {InputPath::InstanceContext{instance_id(2)}},
         TargetDecl{"Tempo", Range{20.0f, 999.0f}, std::nullopt, ValueKind::Decimal}},
        {"a choice of four options", 1, device_param(3, 3, "mode"),
         TargetDecl{"Mode", Range{0.0f, 3.0f}, DocumentValue::integer(3), ValueKind::Integer}},
        {"a range", 1, device_param(3, 3, "cutoff"),
         TargetDecl{"Cutoff", Range{20.0f, 20000.0f}, DocumentValue::decimal(800.0f),
                    ValueKind::Decimal}},
        {"a key the device lacks", 1, device_param(3, 3, "mix"), std::nullopt},
        {"a send step", 1, device_param(3, 4, "mode"), std::nullopt},
        {"a step of another channel", 1, device_param(1, 3, "mode"), std::nullopt},
        {"a channel the mixer lacks", 1, device_param(9, 3, "mode"), std::nullopt},
        {"an LFO's bipolar flag", 1, modulator_param(1, "bipolar"),
         TargetDecl{"bipolar", std::nullopt, DocumentValue::boolean(true), ValueKind::Bool}},
        {"an LFO's frequency", 1, modulator_param(1, "frequency"),
         TargetDecl{"frequency", std::nullopt, DocumentValue::decimal(2.5f), ValueKind::Decimal}},
        {"a random modulator's bipolar flag", 1, modulator_param(2, "bipolar"),
         TargetDecl{"bipolar", std::nullopt, DocumentValue::boolean(false), ValueKind::Bool}},
        {"a random modulator has no frequency", 1, modulator_param(2, "frequency"), std::nullopt},
        {"a modulator the clip lacks", 1, modulator_param(3, "bipolar"), std::nullopt},
    };
    // `c.what` labels a failing case in the output.
    for (const Case& c : cases) {
        EXPECT_EQ(input_path_declaration(f.document, f.clip(c.clip), c.target), c.declaration)
            << c.what;
    }
    // The tempo context declares what the notes clip's tempo input declares, without a depth.
    const InputDecl declared_tempo = tempo_declaration();
    const auto& tempo = std::get<DecimalInputDecl>(declared_tempo.value);
    EXPECT_EQ(tempo.label, "Tempo");
    EXPECT_EQ(tempo.min, 20.0f);
    EXPECT_EQ(tempo.max, 999.0f);
    EXPECT_EQ(tempo.default_value, 20.0f);
    // A default `DepthMode` means the tempo has no depth bound.
    EXPECT_EQ(tempo.depth, DepthMode{});
    EXPECT_EQ(
        target_declaration(f.document, f.clip(2), {ValueTarget::InstanceContext{instance_id(1)}}),
        tempo_declaration());
}

TEST(ClipLookups, EachClipsIndexFindsTheFirstEntryOfAnIdInItsOwnLists) {
    // Two clips of the same ids. Clip 1's channel holds step 1 twice, a gain and then a filter,
    // and its stack names layer 1 twice; clip 2's channel, an output, holds step 1 as a filter,
    // and its random choice has three options.
    Document document;
    Clip& first = document.clips[clip_id(1)];
    // Layer 1 appears twice; its "enabled:" input must still resolve to the first place.
    first.core = AnyClipCore{StackCore{{instance_id(1), instance_id(2), instance_id(1)}}};
    // The step id repeats: the gain comes first and wins, so "cutoff" finds nothing on clip 1.
    insert_channel(first.mixer, channel_id(1),
                   MixerChannel{std::nullopt,
                                DataType::MonoAudio,
                                {device_step(1, Device{GainDevice{}}),
                                 device_step(1, Device{FilterDevice{}})}});
    Clip& second = document.clips[clip_id(2)];
    // Clip 2 is a random choice of three options, so it has "weight:" inputs but no "enabled:"
    // ones.
    second.core = AnyClipCore{ChoiceCore{ChoiceMode{ChoiceMode::Random{3}},
                                         {instance_id(1), instance_id(2), instance_id(3)}}};
    insert_channel(
        second.mixer, channel_id(1),
        MixerChannel{"Out", DataType::MonoAudio, {device_step(1, Device{FilterDevice{}})}});
    add_output(second.mixer, channel_id(1));
    const auto core = [](const char* prefix, std::uint64_t instance) {
        return InputPath{InputPath::CoreInput{instance_input_id(prefix, instance_id(instance))}};
    };

    // One `ClipLookups` serves both clips. Because both use the same channel and step ids, a
    // shared index would give the wrong device.
    const ClipLookups lookups(document);
    const auto name = [&](const Clip& clip, const InputPath& target) -> std::string {
        const auto declaration = lookups.input_path_declaration(clip, target);
        return declaration ? declaration->name : "none";
    };
    // The indexes are built by the first round's lookups and answer the second's.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(name(first, device_param(1, 1, "gain")), "Gain");
        EXPECT_EQ(name(first, device_param(1, 1, "cutoff")), "none");
        EXPECT_EQ(name(second, device_param(1, 1, "cutoff")), "Cutoff");
        EXPECT_EQ(name(second, device_param(1, 1, "gain")), "none");
        EXPECT_EQ(name(first, core("enabled:", 1)), "Layer 1 Enabled");
        EXPECT_EQ(name(first, core("enabled:", 2)), "Layer 2 Enabled");
        EXPECT_EQ(name(first, core("weight:", 2)), "none");
        EXPECT_EQ(name(second, core("weight:", 3)), "Option 3 Weight");
        EXPECT_EQ(name(second, core("enabled:", 1)), "none");
        EXPECT_EQ(lookups.mixer_output_declaration(second, output_of(channel_id(1))),
                  (OutputDecl{"Out", DataType::MonoAudio}));
        // Clip 1's channel is not listed as an output, so it gives none even though clip 2's
        // channel with the same id is an output.
        EXPECT_EQ(lookups.mixer_output_declaration(first, output_of(channel_id(1))), std::nullopt);
    }
    // The single lookups find the same.
    EXPECT_EQ(input_path_declaration(document, first, device_param(1, 1, "gain"))->name, "Gain");
    EXPECT_EQ(target_declaration(document, first,
                                 {ValueTarget::Core{instance_input_id("enabled:", instance_id(1))}})
                  ->label(),
              "Layer 1 Enabled");
}

TEST(TargetDeclarations, Sources) {
    const Fixture f;
    const Clip& notes = f.clip(1);
    const SourceRef gate{SourceRef::Input{input_id(1)}};
    const SourceRef absent_input{SourceRef::Input{input_id(9)}};
    const SourceRef lfo{SourceRef::Modulator{modulator_id(1)}};
    const SourceRef absent_modulator{SourceRef::Modulator{modulator_id(9)}};
    const SourceRef tempo{SourceRef::Context{}};
    EXPECT_TRUE(source_resolves(notes, gate));
    EXPECT_FALSE(source_resolves(notes, absent_input));
    EXPECT_TRUE(source_resolves(notes, lfo));
    EXPECT_FALSE(source_resolves(notes, absent_modulator));
    // The tempo resolves even in an empty clip.
    EXPECT_TRUE(source_resolves(Clip{}, tempo));
    EXPECT_EQ(source_value_kind(notes, gate), ValueKind::Bool);
    EXPECT_EQ(source_value_kind(notes, absent_input), std::nullopt);
    EXPECT_EQ(source_value_kind(notes, lfo), ValueKind::Decimal);
    EXPECT_EQ(source_value_kind(notes, absent_modulator), std::nullopt);
    EXPECT_EQ(source_value_kind(Clip{}, tempo), ValueKind::Decimal);
}

TEST(TargetDeclarations, MixerOutputs) {
    const Fixture f;
    const Clip& notes = f.clip(1);
    const std::string hyphenated = support::uuid_text(channel_id(3).uuid);
    // Removing the hyphens gives the 32-digit form without separators.
    std::string simple = hyphenated;
    std::erase(simple, '-');
    struct Case {
        std::string id;
        std::optional<OutputDecl> declaration;
    };
    // Four notations of one UUID all name channel 3. Dropping the first character leaves text that
    // does not parse.
    const Case cases[] = {
        {hyphenated, OutputDecl{"Main", DataType::MonoAudio}},
        {simple, OutputDecl{"Main", DataType::MonoAudio}},
        {"{" + hyphenated + "}", OutputDecl{"Main", DataType::MonoAudio}},
        {"urn:uuid:" + hyphenated, OutputDecl{"Main", DataType::MonoAudio}},
        // Unnamed, and notes turned into mono by the synthesiser.
        {support::uuid_text(channel_id(1).uuid), OutputDecl{"Output", DataType::MonoAudio}},
        {support::uuid_text(channel_id(2).uuid), std::nullopt},  // a channel, not an output
        {"output", std::nullopt},
        {hyphenated.substr(1), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mixer_output_declaration(notes, output_id(c.id)), c.declaration) << c.id;
    }
}

TEST(TargetDeclarations, ChannelSourceTypes) {
    const Fixture f;
    const AssetRegistry& assets = f.document.assets;
    const auto core = [](const char* id) {
        return OutputPath{OutputPath::CoreOutput{output_id(id)}};
    };
    const auto instance = [](std::uint64_t n, OutputId id) {
        return OutputPath{OutputPath::InstanceOutput{instance_id(n), id}};
    };
    using Miss = ChannelSourceMiss;
    struct Case {
        const char* what;
        std::uint64_t clip;
        OutputPath source;
        std::expected<DataType, ChannelSourceMiss> type;
    };
    // The "Output" case shows the core output id is case-sensitive. The "left" case shows the id
    // check comes before the asset check. The last case asks a stack core, which has no output.
    const Case cases[] = {
        {"an instance's output", 2, instance(1, output_of(channel_id(3))), DataType::MonoAudio},
        {"an instance output that is no output", 2, instance(1, output_of(channel_id(2))),
         std::unexpected(Miss::NotFound)},
        {"an instance of a missing clip", 2, instance(2, output_of(channel_id(3))),
         std::unexpected(Miss::MissingClip)},
        {"a missing instance", 2, instance(7, output_of(channel_id(3))),
         std::unexpected(Miss::NotFound)},
        {"the notes core's output", 1, core("output"), DataType::Notes},
        {"another id of the notes core", 1, core("Output"), std::unexpected(Miss::NotFound)},
        {"an audio core without its asset", 3, core("output"),
         std::unexpected(Miss::UnregisteredAsset)},
        {"another id of that audio core", 3, core("left"), std::unexpected(Miss::NotFound)},
        {"an audio core of a stereo asset", 4, core("output"), DataType::StereoAudio},
        {"a core without outputs", 2, core("output"), std::unexpected(Miss::NotFound)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(channel_source_type(f.clip(c.clip), f.document, assets, c.source), c.type)
            << c.what;
    }
}

TEST(StoredValueWalk, WalkInOrderAndPassOverReplacedValues) {
    Fixture f;
    Clip& holder = f.document.clips.at(clip_id(2));
    // A value at a target the clip no longer declares is passed over.
    holder.instances.at(instance_id(2)).input_values[input_id(1)] = DocumentValue::boolean(true);

    std::vector<StoredValueItem> items = walk_stored_values(holder, f.document);
    // Instance 1's two input values plus its tempo make three items.
    ASSERT_EQ(items.size(), 3u);
    // Instance inputs (in map order) before instance tempos.
    EXPECT_EQ(items[2].owner, (ValueTarget{ValueTarget::InstanceContext{instance_id(1)}}));
    EXPECT_EQ(items[2].stored, DocumentValue::integer(120));
    EXPECT_EQ(items[2].declaration, tempo_declaration());

    // The integer tempo and the integer stored for a decimal input are mismatches; the on/off
    // value is not.
    const std::vector<StoredValueItem> mismatches = stored_kind_mismatches(holder, f.document);
    // The Integer stored for "Level" and the Integer tempo are the two mismatches.
    ASSERT_EQ(mismatches.size(), 2u);
    for (const StoredValueItem& item : mismatches)
        EXPECT_EQ(item.stored.kind(), ValueKind::Integer);

    // The core input comes first; a modulation without a base leaves it, one with a base hides it.
    Clip& notes = f.document.clips.at(clip_id(1));
    const InputPath bpm = core_input("bpm");
    // Without a base, the stored bpm is still reported.
    notes.connections.modulations[bpm] =
        Modulation{std::nullopt, {ModulationSource{{SourceRef::Modulator{modulator_id(1)}}, {}}}};
    items = walk_stored_values(notes, f.document);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].owner, (ValueTarget{ValueTarget::Core{CoreInputId::literal("bpm")}}));
    EXPECT_EQ(items[0].declaration, bpm_input_decl());
    // Setting a base hides the stored bpm, which leaves the clip with no items.
    notes.connections.modulations[bpm].base = SourceRef{SourceRef::Context{}};
    EXPECT_TRUE(walk_stored_values(notes, f.document).empty());
}

TEST(StoredValueWalk, TheKindMismatchWalkAsksTheDeclarations) {
    Fixture f;
    Clip& notes = f.document.clips.at(clip_id(1));
    // An on/off base onto the decimal tempo, and a decimal modulator onto an on/off flag.
    notes.connections.modulations[core_input("bpm")] =
        Modulation{SourceRef{SourceRef::Input{input_id(1)}}, {}};
    notes.connections.modulations[modulator_param(2, "bipolar")] =
        Modulation{std::nullopt, {ModulationSource{{SourceRef::Modulator{modulator_id(1)}}, {}}}};
    // Neither a target without a declaration nor a matching pair is one.
    notes.connections.modulations[core_input("count")] =
        Modulation{SourceRef{SourceRef::Input{input_id(1)}}, {}};
    // Input 2 is Decimal and so is the LFO's frequency, so this pair matches.
    notes.connections.modulations[modulator_param(1, "frequency")] =
        Modulation{SourceRef{SourceRef::Input{input_id(2)}}, {}};

    const ClipLookups lookups(f.document);
    const DocumentValueKinds kinds(lookups);
    KindMismatchWalk walk(f.document, notes, kinds);
    std::vector<KindMismatch> found;
    while (auto mismatch = next_kind_mismatch(walk)) found.push_back(*mismatch);
    // The expected mismatches are the Bool base on bpm and the Decimal LFO on the random
    // modulator's on/off flag.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (KindMismatch{SourceRole::Base, SourceRef{SourceRef::Input{input_id(1)}},
                                      ValueKind::Bool, ValueKind::Decimal, core_input("bpm")}));
    EXPECT_EQ(
        found[1],
        (KindMismatch{SourceRole::Modulation, SourceRef{SourceRef::Modulator{modulator_id(1)}},
                      ValueKind::Decimal, ValueKind::Bool, modulator_param(2, "bipolar")}));
}

}  // namespace
}  // namespace kalvo::document
