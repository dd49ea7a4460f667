// Collecting document issues: one small document per check, each with its expected (kind,
// subject) list in order, and one document of them all whose order two other processes (each
// with its own hash key) must reproduce.
#include "src/document/issues/collect.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/clip/core/core_ids.hpp"
#include "src/document/clip/mixer/device/device_params.hpp"
#include "src/document/clip/mixer/mixer.hpp"
#include "src/document/storage/testing/fixtures.hpp"
#include "support/debug.hpp"
#include "support/io/folder_file_system.hpp"
#include "support/testing/fatal_capture.hpp"
#include "support/testing/child_process.hpp"

namespace kalvo::document {
namespace {

using I = DocumentIssue;
using S = IssueSubject;

// Ids numbered from 1 within a block of `base`, so that several documents can be merged into
// one; the short id of clip n of block 0 is c10000nn.
struct Ids {
    std::uint32_t base = 0;
    template <typename Id>
    Id make(std::uint32_t prefix, std::uint32_t n) const {
        return Id::from_u64s(std::uint64_t{prefix + base + n} << 32, 1);
    }
    ClipId clip(std::uint32_t n) const { return make<ClipId>(0xc1000000, n); }
    InstanceId instance(std::uint32_t n) const { return make<InstanceId>(0xb1000000, n); }
    ChannelId channel(std::uint32_t n) const { return make<ChannelId>(0xca000000, n); }
    StepId step(std::uint32_t n) const { return make<StepId>(0x5e000000, n); }
    ClipInputId input(std::uint32_t n) const { return make<ClipInputId>(0x1a000000, n); }
    ModulatorId modulator(std::uint32_t n) const { return make<ModulatorId>(0x0d000000, n); }
    AssetId asset(std::uint32_t n) const { return make<AssetId>(0xa1000000, n); }
};

// A clip that raises nothing by itself: a sequence without stages.
Clip& plain(Document& d, ClipId id) {
    Clip& clip = d.clips[id];
    clip.core = AnyClipCore{SequenceCore{}};
    return clip;
}

// `holder` plays `played` through instance `instance`.
void plays(Document& d, const Ids& ids, std::uint32_t holder, std::uint32_t instance,
           ClipId played) {
    Clip& clip = d.clips.contains(ids.clip(holder)) ? d.clips[ids.clip(holder)]
                                                    : plain(d, ids.clip(holder));
    clip.instances[ids.instance(instance)] = Instance{played, {}, {}};
}

Step device(StepId id, Device device, bool bypassed = false) {
    return Step{id, std::nullopt, std::nullopt, bypassed, Step::DeviceStep{std::move(device)}};
}

// The device with every parameter at its declared default.
Device at_defaults(DeviceKind kind) {
    Device device;
    switch (kind) {
        case DeviceKind::Filter: {
            FilterDevice filter;
            filter.cutoff = 1000.0f;
            filter.resonance = 1.0f;
            device.settings = filter;
            break;
        }
        case DeviceKind::Subtractive: {
            SubtractiveDevice synth;
            for (const DeviceParamId& key : device_param_ids(DeviceKind::Subtractive)) {
                const auto spec = device_param_spec(Device{synth}, key);
                set_subtractive_param(synth, key, spec->default_value);
            }
            device.settings = synth;
            break;
        }
        case DeviceKind::Pan: device.settings = PanDevice{}; break;
        default: device.settings = GainDevice{}; break;
    }
    return device;
}

ClipInput decimal_input(float min, float max) {
    return ClipInput{"In", "", ClipInput::Decimal{min, max, min, false}};
}
ClipInput integer_input(std::int32_t min, std::int32_t max) {
    return ClipInput{"In", "", ClipInput::Integer{min, max, min}};
}

// An expected issue: its kind and subject, the subject's ids as numbers of `Ids` (clip,
// then instance, channel or step; a `Clips` subject lists up to three clips, 0 ending the list).
struct Expect {
    std::size_t kind;
    std::size_t subject;  // the `IssueSubject` alternative
    std::uint32_t a = 0, b = 0, c = 0;
};
enum : std::size_t { ClipS, ClipsS, InstanceS, ChannelS, StepS };

IssueSubject subject_of(const Expect& e, const Ids& ids) {
    switch (e.subject) {
        case ClipS: return {S::Clip{ids.clip(e.a)}};
        case ClipsS: {
            S::Clips clips;
            for (const std::uint32_t n : {e.a, e.b, e.c})
                if (n != 0) clips.clips.push_back(ids.clip(n));
            return {clips};
        }
        case InstanceS: return {S::Instance{ids.clip(e.a), ids.instance(e.b)}};
        case ChannelS: return {S::Channel{ids.clip(e.a), ids.channel(e.b)}};
        default: return {S::Step{ids.clip(e.a), ids.channel(e.b), ids.step(e.c)}};
    }
}

// --- One document per check ---

// No clips; the tree places clip 1 twice and clip 2 inside a folder, and names a folder it lacks.
void tree_without_clips(Document& d, const Ids& ids) {
    const FolderId folder = ids.make<FolderId>(0xf0000000, 1);
    d.clip_tree.root.push_back(TreeEntry::clip(ids.clip(1)));
    d.clip_tree.root.push_back(TreeEntry::folder(folder));
    d.clip_tree.root.push_back(TreeEntry::folder(ids.make<FolderId>(0xf0000000, 2)));
    d.clip_tree.root.push_back(TreeEntry::clip(ids.clip(1)));
    d.clip_tree.folders[folder].entries.push_back(TreeEntry::clip(ids.clip(2)));
}

// Clips 1 and 2 play each other; clip 3 plays clip 1.
void cycle_with_dependant(Document& d, const Ids& ids) {
    plays(d, ids, 1, 1, ids.clip(2));
    plays(d, ids, 2, 2, ids.clip(1));
    plays(d, ids, 3, 3, ids.clip(1));
}

// Clip 1 plays a missing clip, clip 2 plays clip 1 and a missing clip, clip 3 plays clip 2.
void two_broken_through_one_chain(Document& d, const Ids& ids) {
    plays(d, ids, 1, 1, ids.clip(99));
    plays(d, ids, 2, 2, ids.clip(1));
    plays(d, ids, 2, 3, ids.clip(98));
    plays(d, ids, 3, 4, ids.clip(2));
}

// Mono channels: 1 through a bypassed Pan (which would give stereo), 2 through a bypassed Gain;
// a notes channel 3 through a send (to a channel the mixer lacks), a synthesiser and a Pan; a mono channel 4 that rejects a
// synthesiser, and then a Pan it never reaches.
void channel_steps(Document& d, const Ids& ids) {
    Clip& clip = plain(d, ids.clip(1));
    insert_channel(clip.mixer, ids.channel(1),
                   {std::nullopt, DataType::MonoAudio,
                    {device(ids.step(1), at_defaults(DeviceKind::Pan), true)}});
    insert_channel(clip.mixer, ids.channel(2),
                   {std::nullopt, DataType::MonoAudio,
                    {device(ids.step(2), at_defaults(DeviceKind::Gain), true)}});
    insert_channel(clip.mixer, ids.channel(3),
                   {std::nullopt,
                    DataType::Notes,
                    {Step{ids.step(3), {}, {}, false, Step::Send{ids.channel(9)}},
                     device(ids.step(4), at_defaults(DeviceKind::Subtractive)),
                     device(ids.step(5), at_defaults(DeviceKind::Pan))}});
    insert_channel(clip.mixer, ids.channel(4),
                   {std::nullopt,
                    DataType::MonoAudio,
                    {device(ids.step(6), at_defaults(DeviceKind::Subtractive)),
                     device(ids.step(7), at_defaults(DeviceKind::Pan))}});
}

// Two modulations of clip 1 name the same missing modulator, one of them with a missing base
// input too; clip 2 names the same missing modulator.
void dangling_sources(Document& d, const Ids& ids) {
    const ModulationSource missing{{SourceRef::Modulator{ids.modulator(9)}},
                                   {ModulationMapping::Number{1.0f}}};
    Clip& one = plain(d, ids.clip(1));
    one.connections.modulations[{InputPath::CoreInput{CoreInputId::literal("a")}}] =
        Modulation{SourceRef{SourceRef::Input{ids.input(9)}}, {missing}};
    one.connections.modulations[{InputPath::CoreInput{CoreInputId::literal("b")}}] =
        Modulation{std::nullopt, {missing}};
    plain(d, ids.clip(2)).connections.modulations[{InputPath::CoreInput{
        CoreInputId::literal("a")}}] = Modulation{std::nullopt, {missing}};
}

// Clip 1 plays clip 2 (inputs: on/off 1, decimal 2) through instance 1, and drives them with
// a modulator with a depth on the on/off input (source type and mapping shape), an on/off input
// as the decimal input's base (source type, role Base), and a whole-number input modulating
// the decimal input with a depth (fine).
void source_kinds(Document& d, const Ids& ids) {
    Clip& played = plain(d, ids.clip(2));
    played.inputs[ids.input(1)] = ClipInput{"Gate", "", ClipInput::Bool{false}};
    played.inputs[ids.input(2)] = decimal_input(0.0f, 1.0f);
    plays(d, ids, 1, 1, ids.clip(2));
    Clip& clip = d.clips[ids.clip(1)];
    clip.inputs[ids.input(3)] = ClipInput{"On", "", ClipInput::Bool{false}};
    clip.inputs[ids.input(4)] = integer_input(0, 1);
    clip.modulators[ids.modulator(1)] = ClipModulator{"M", ClipModulator::Lfo{1.0f, false}};
    clip.connections.modulations[{InputPath::InstanceInput{ids.instance(1), ids.input(1)}}] =
        Modulation{std::nullopt,
                   {{{SourceRef::Modulator{ids.modulator(1)}}, {ModulationMapping::Number{1.0f}}}}};
    clip.connections.modulations[{InputPath::InstanceInput{ids.instance(1), ids.input(2)}}] =
        Modulation{SourceRef{SourceRef::Input{ids.input(3)}},
                   {{{SourceRef::Input{ids.input(4)}}, {ModulationMapping::Number{0.5f}}}}};
}

// Clip 1 plays clip 2 (a whole-number input 0 to 1, a decimal input 0 to 1) through instances
// 1 to 3: 1 stores the decimal 1.5 for the whole-number input, 2 the whole number 5, 3 a NaN for
// the decimal input.
void stored_values(Document& d, const Ids& ids) {
    Clip& played = plain(d, ids.clip(2));
    played.inputs[ids.input(1)] = integer_input(0, 1);
    played.inputs[ids.input(2)] = decimal_input(0.0f, 1.0f);
    for (std::uint32_t n = 1; n <= 3; ++n) plays(d, ids, 1, n, ids.clip(2));
    Clip& clip = d.clips[ids.clip(1)];
    clip.instances[ids.instance(1)].input_values[ids.input(1)] = DocumentValue::decimal(1.5f);
    clip.instances[ids.instance(2)].input_values[ids.input(1)] = DocumentValue::integer(5);
    clip.instances[ids.instance(3)].input_values[ids.input(2)] =
        DocumentValue::decimal(std::numeric_limits<float>::quiet_NaN());
}

// Channel connections of clip 1 (an audio clip of an unregistered asset, with a modulation
// whose base names a missing input): one from an instance it lacks into channel 1; one from
// the instance of a missing clip into channel 2, which step 2 reports instead.
void connections_and_assets(Document& d, const Ids& ids) {
    Clip& clip = d.clips[ids.clip(1)];
    clip.core = AnyClipCore{AudioCore{{}, ids.asset(1), {}}};
    insert_channel(clip.mixer, ids.channel(1), {});
    insert_channel(clip.mixer, ids.channel(2), {});
    clip.instances[ids.instance(2)] = Instance{ids.clip(99), {}, {}};
    const OutputId output = OutputId::literal("output");
    clip.connections.outputs[{OutputPath::InstanceOutput{ids.instance(1), output}}] =
        ids.channel(1);
    clip.connections.outputs[{OutputPath::InstanceOutput{ids.instance(2), output}}] =
        ids.channel(2);
    clip.connections.modulations[{InputPath::CoreInput{CoreInputId::literal("x")}}] =
        Modulation{SourceRef{SourceRef::Input{ids.input(1)}}, {}};
}

// Clip 1's channel 1 sends into itself; clip 2 feeds its notes into a mono channel.
void sends_and_feeds(Document& d, const Ids& ids) {
    Clip& one = plain(d, ids.clip(1));
    insert_channel(one.mixer, ids.channel(1),
                   {std::nullopt, DataType::MonoAudio,
                    {Step{ids.step(1), {}, {}, false, Step::Send{ids.channel(1)}}}});
    Clip& two = d.clips[ids.clip(2)];
    two.core = AnyClipCore{NotesCore{}};
    two.core_input_values[CoreInputId::literal("bpm")] = DocumentValue::decimal(120.0f);
    insert_channel(two.mixer, ids.channel(2), {std::nullopt, DataType::MonoAudio, {}});
    two.connections.outputs[{OutputPath::CoreOutput{OutputId::literal("output")}}] = ids.channel(2);
}

// Audio clips of a registered asset of 100 frames: clip 1 ends at 100, clip 2 at 101.
void asset_lengths(Document& d, const Ids& ids) {
    AssetEntry entry;
    entry.path = {"a.wav"};
    std::get<AudioAssetMeta>(entry.kind).duration_frames = 100;
    insert_asset(d.assets, ids.asset(1), entry);
    d.clips[ids.clip(1)].core = AnyClipCore{AudioCore{{}, ids.asset(1), {0, 0, 50, 100}}};
    d.clips[ids.clip(2)].core = AnyClipCore{AudioCore{{}, ids.asset(1), {0, 0, 50, 101}}};
}

// Public clips: 1 unnamed, 2 named "" ; 3 with a notes output through a bypassed synthesiser
// (listed after an output the channel table lacks; the bypassed step is a channel-type issue
// too); 4 with a notes channel that is no output.
void public_clips(Document& d, const Ids& ids) {
    plain(d, ids.clip(1)).is_public = true;
    Clip& blank = plain(d, ids.clip(2));
    blank.is_public = true;
    blank.name = "";
    Clip& notes = plain(d, ids.clip(3));
    notes.is_public = true;
    notes.name = "Notes";
    insert_channel(notes.mixer, ids.channel(1),
                   {std::nullopt, DataType::Notes,
                    {device(ids.step(1), at_defaults(DeviceKind::Subtractive), true)}});
    notes.mixer.outputs = {ids.channel(9), ids.channel(1)};
    Clip& quiet = plain(d, ids.clip(4));
    quiet.is_public = true;
    quiet.name = "Quiet";
    insert_channel(quiet.mixer, ids.channel(2), {std::nullopt, DataType::Notes, {}});
}

// Bases on clip 2's whole-number input (0 to 1) through instances 1 to 3 of clip 1: a decimal
// input spanning 0 to 1.4 (rounds into range), one spanning 0 to 1.5 (rounds to 2), and one
// stored from 1.5 down to 0 (put in order first).
void base_ranges(Document& d, const Ids& ids) {
    Clip& played = plain(d, ids.clip(2));
    played.inputs[ids.input(1)] = integer_input(0, 1);
    const float highs[] = {1.4f, 1.5f};
    for (std::uint32_t n = 1; n <= 3; ++n) plays(d, ids, 1, n, ids.clip(2));
    Clip& clip = d.clips[ids.clip(1)];
    clip.inputs[ids.input(11)] = decimal_input(0.0f, highs[0]);
    clip.inputs[ids.input(12)] = decimal_input(0.0f, highs[1]);
    clip.inputs[ids.input(13)] = decimal_input(1.5f, 0.0f);
    for (std::uint32_t n = 1; n <= 3; ++n)
        clip.connections.modulations[{InputPath::InstanceInput{ids.instance(n), ids.input(1)}}] =
            Modulation{SourceRef{SourceRef::Input{ids.input(10 + n)}}, {}};
}

// A filter of four modes storing mode 4 (out of range) on channel 1 and mode 3 on channel 2.
void choice_params(Document& d, const Ids& ids) {
    Clip& clip = plain(d, ids.clip(1));
    for (std::uint32_t n = 1; n <= 2; ++n) {
        Device filter = at_defaults(DeviceKind::Filter);
        std::get<FilterDevice>(filter.settings).mode = static_cast<FilterMode>(5 - n);
        insert_channel(clip.mixer, ids.channel(n),
                       {std::nullopt, DataType::MonoAudio, {device(ids.step(n), filter)}});
    }
}

// Notes clips without a stored "bpm": clip 1's is the target of a modulation with a base, clip
// 2's of one without.
void missing_values(Document& d, const Ids& ids) {
    const InputPath bpm{InputPath::CoreInput{CoreInputId::literal("bpm")}};
    Clip& based = d.clips[ids.clip(1)];
    based.core = AnyClipCore{NotesCore{}};
    based.inputs[ids.input(1)] = decimal_input(20.0f, 999.0f);
    based.connections.modulations[bpm] = Modulation{SourceRef{SourceRef::Input{ids.input(1)}}, {}};
    Clip& unbased = d.clips[ids.clip(2)];
    unbased.core = AnyClipCore{NotesCore{}};
    unbased.modulators[ids.modulator(1)] = ClipModulator{"M", ClipModulator::Lfo{1.0f, false}};
    unbased.connections.modulations[bpm] =
        Modulation{std::nullopt,
                   {{{SourceRef::Modulator{ids.modulator(1)}}, {ModulationMapping::Number{1.0f}}}}};
}

// Clip 1 declares decimal inputs from −∞, to NaN, and spanning more than a float holds; clip 2
// plays it (and is not broken by it).
void unbounded_inputs(Document& d, const Ids& ids) {
    Clip& clip = plain(d, ids.clip(1));
    const float inf = std::numeric_limits<float>::infinity();
    const ClipInput inputs[] = {decimal_input(-inf, 1.0f),
                                decimal_input(0.0f, std::numeric_limits<float>::quiet_NaN()),
                                decimal_input(-3e38f, 3e38f), decimal_input(0.0f, 1.0f)};
    for (std::uint32_t n = 1; n <= 4; ++n) {
        clip.inputs[ids.input(n)] = inputs[n - 1];
        clip.input_order.push_back(ids.input(n));
    }
    plays(d, ids, 2, 1, ids.clip(1));
}

// Clip n + 1 plays clip n, for clips 1 to `length`.
void chain(Document& d, const Ids& ids, std::uint32_t length) {
    plain(d, ids.clip(1));
    for (std::uint32_t n = 2; n <= length; ++n) plays(d, ids, n, n, ids.clip(n - 1));
}
void chain_256(Document& d, const Ids& ids) { chain(d, ids, 256); }
void chain_257(Document& d, const Ids& ids) { chain(d, ids, 257); }
void chain_300(Document& d, const Ids& ids) { chain(d, ids, 300); }
// Clips 300 and 301 both play the top of a chain of 256.
void two_heads(Document& d, const Ids& ids) {
    chain(d, ids, 256);
    plays(d, ids, 300, 300, ids.clip(256));
    plays(d, ids, 301, 301, ids.clip(256));
}
// Layers 1 to `layers` of two clips each (2l − 1 and 2l), each clip holding both clips of the
// layer below: clip 2l − 1 has 2^l − 1 states, so layer 18 is the last to fit.
void lattice(Document& d, const Ids& ids, std::uint32_t layers) {
    plain(d, ids.clip(1));
    plain(d, ids.clip(2));
    for (std::uint32_t l = 2; l <= layers; ++l) {
        for (std::uint32_t k = 0; k < 2; ++k) {
            const std::uint32_t holder = 2 * l - 1 + k;
            plays(d, ids, holder, 2 * holder - 1, ids.clip(2 * l - 3));
            plays(d, ids, holder, 2 * holder, ids.clip(2 * l - 2));
        }
    }
}
void lattice_19(Document& d, const Ids& ids) { lattice(d, ids, 19); }
// Clips 39 to 276 stand on top of the 19 layers, each playing the one before: clip 276 heads a
// chain of 257 and keeps that issue.
void chain_on_lattice(Document& d, const Ids& ids) {
    lattice(d, ids, 19);
    for (std::uint32_t n = 39; n <= 276; ++n) plays(d, ids, n, 100 + n, ids.clip(n - 1));
}

// Issues of `kind` about clips `first` to `last`, in order.
std::vector<Expect> clip_issues(std::size_t kind, std::uint32_t first, std::uint32_t last) {
    std::vector<Expect> expected;
    for (std::uint32_t n = first; n <= last; ++n) expected.push_back({kind, ClipS, n});
    return expected;
}
std::vector<Expect> joined(std::vector<Expect> a, const std::vector<Expect>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Clip 300 plays the head of a chain of 257 and a missing clip.
void head_under_dangling(Document& d, const Ids& ids) {
    chain(d, ids, 257);
    plays(d, ids, 300, 300, ids.clip(257));
    plays(d, ids, 300, 301, ids.clip(999));
}

// Clip 1 chooses by selection among three options of clip 2, which the test's limit of two
// refuses; clip 3 plays clip 1; clip 4 chooses randomly among three.
void choice_over_limit(Document& d, const Ids& ids) {
    plain(d, ids.clip(2));
    Clip& choice = d.clips[ids.clip(1)];
    ChoiceCore core;
    for (std::uint32_t n = 1; n <= 3; ++n) {
        choice.instances[ids.instance(n)] = Instance{ids.clip(2), {}, {}};
        core.options.push_back(ids.instance(n));
    }
    choice.core = AnyClipCore{core};
    choice.core_input_values[CoreInputId::literal("selection")] = DocumentValue::integer(0);
    plays(d, ids, 3, 4, ids.clip(1));
    Clip& random = d.clips[ids.clip(4)];
    core.mode = ChoiceMode{ChoiceMode::Random{1}};
    random.instances = choice.instances;
    random.core = AnyClipCore{core};
    for (const CoreInputId& id : core_input_ids(random.core))
        random.core_input_values[id] = DocumentValue::decimal(1.0f);
}

// The limit of two options in selection mode.
bool at_most_two(const ChoiceMode& mode, std::uint64_t options) {
    return std::holds_alternative<ChoiceMode::Random>(mode.value) || options <= 2;
}

struct Row {
    const char* name;
    void (*build)(Document&, const Ids&);
    std::vector<Expect> expected;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"tree_without_clips", tree_without_clips, {{1, ClipS, 1}, {1, ClipS, 1}, {1, ClipS, 2}}},
        {"cycle_with_dependant", cycle_with_dependant, {{15, ClipS, 3}, {14, ClipsS, 1, 2}}},
        {"two_broken_through_one_chain",
         two_broken_through_one_chain,
         {{15, ClipS, 3}, {0, InstanceS, 1, 1}, {0, InstanceS, 2, 3}}},
        {"channel_steps", channel_steps, {{2, StepS, 1, 1, 1}, {2, StepS, 1, 4, 6}}},
        {"dangling_sources", dangling_sources, {{3, ClipS, 1}, {3, ClipS, 1}, {3, ClipS, 2}}},
        {"source_kinds",
         source_kinds,
         {{20, InstanceS, 1, 1}, {20, InstanceS, 1, 1}, {21, InstanceS, 1, 1}}},
        {"stored_values", stored_values, {{22, InstanceS, 1, 1}, {19, InstanceS, 1, 2}}},
        {"connections_and_assets",
         connections_and_assets,
         {{3, ClipS, 1}, {7, ClipS, 1}, {0, InstanceS, 1, 2}, {4, ChannelS, 1, 1}}},
        {"sends_and_feeds", sends_and_feeds, {{5, ChannelS, 1, 1}, {6, ChannelS, 2, 2}}},
        {"asset_lengths", asset_lengths, {{8, ClipS, 2}}},
        {"public_clips", public_clips, {{16, ClipS, 1}, {17, ClipS, 3}, {2, StepS, 3, 1, 1}}},
        {"base_ranges", base_ranges, {{18, InstanceS, 1, 2}, {18, InstanceS, 1, 3}}},
        {"choice_params", choice_params, {{19, StepS, 1, 1, 1}}},
        {"missing_values", missing_values, {{23, ClipS, 2}}},
        {"unbounded_inputs", unbounded_inputs, {{24, ClipS, 1}, {24, ClipS, 1}, {24, ClipS, 1}}},
        {"chain_256", chain_256, {}},
        {"chain_257", chain_257, {{25, ClipS, 257}}},
        {"chain_300", chain_300, clip_issues(25, 257, 300)},
        {"two_heads", two_heads, {{25, ClipS, 300}, {25, ClipS, 301}}},
        {"head_under_dangling", head_under_dangling, {{25, ClipS, 257}, {0, InstanceS, 300, 301}}},
        {"choice_over_limit", choice_over_limit, {{26, ClipS, 1}, {15, ClipS, 3}}},
        {"lattice_19", lattice_19, clip_issues(27, 37, 38)},
        {"chain_on_lattice", chain_on_lattice,
         joined(clip_issues(27, 37, 275), clip_issues(25, 276, 276))},
    };
    return table;
}

// Each issue as its kind and its subject's alternative and ids.
std::string describe(const std::vector<DocumentIssue>& issues) {
    std::string text;
    for (const DocumentIssue& issue : issues) {
        const IssueSubject subject = document_issue_subject(issue);
        text += fmt::format("{} {}", issue.kind(), subject.value.index());
        std::visit(
            [&](const auto& s) {
                using T = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<T, S::Clips>) {
                    for (const ClipId clip : s.clips) text += " " + short_id(clip.uuid);
                } else {
                    text += " " + short_id(s.clip.uuid);
                    if constexpr (std::is_same_v<T, S::Instance>) text += " " + short_id(s.instance.uuid);
                    if constexpr (std::is_same_v<T, S::Channel> || std::is_same_v<T, S::Step>)
                        text += " " + short_id(s.channel.uuid);
                    if constexpr (std::is_same_v<T, S::Step>) text += " " + short_id(s.step.uuid);
                }
            },
            subject.value);
        text += "\n";
    }
    return text;
}

TEST(CollectDocumentIssues, EachCheckOnItsOwnDocument) {
    const Ids ids;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Document document;
        row.build(document, ids);
        const std::vector<DocumentIssue> issues =
            collect_document_issues(document, nullptr, at_most_two);
        ASSERT_EQ(issues.size(), row.expected.size()) << describe(issues);
        for (std::size_t i = 0; i < issues.size(); ++i) {
            EXPECT_EQ(issues[i].kind(), row.expected[i].kind) << i << "\n" << describe(issues);
            EXPECT_EQ(document_issue_subject(issues[i]), subject_of(row.expected[i], ids))
                << i << "\n" << describe(issues);
        }
    }
}

TEST(CollectDocumentIssues, WhatTheIssuesCarry) {
    const Ids ids;
    Document cycle;
    cycle_with_dependant(cycle, ids);
    auto issues = collect_document_issues(cycle, nullptr);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], (I{I::DependsOnBrokenClips{ids.clip(3), {ids.clip(1), ids.clip(2)}}}));
    EXPECT_EQ(issues[1], (I{I::DependencyCycle{{ids.clip(1), ids.clip(2)}}}));

    Document chained;
    two_broken_through_one_chain(chained, ids);
    issues = collect_document_issues(chained, nullptr);
    EXPECT_EQ(issues[0], (I{I::DependsOnBrokenClips{ids.clip(3), {ids.clip(1), ids.clip(2)}}}));

    Document steps;
    channel_steps(steps, ids);
    issues = collect_document_issues(steps, nullptr);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], (I{I::ChannelType{ids.clip(1), ids.channel(1), ids.step(1),
                                           DeviceKind::Pan, DataType::MonoAudio, true}}));
    EXPECT_EQ(issues[1], (I{I::ChannelType{ids.clip(1), ids.channel(4), ids.step(6),
                                           DeviceKind::Subtractive, DataType::MonoAudio, false}}));

    Document dangling;
    dangling_sources(dangling, ids);
    issues = collect_document_issues(dangling, nullptr);
    ASSERT_EQ(issues.size(), 3u);
    const DocumentIssue missing_input{I::DanglingSource{ids.clip(1), {SourceRef::Input{ids.input(9)}}}};
    const DocumentIssue missing_modulator{
        I::DanglingSource{ids.clip(1), {SourceRef::Modulator{ids.modulator(9)}}}};
    // Which modulation comes first is the map's business; within one, the base comes first.
    EXPECT_TRUE((issues[0] == missing_input && issues[1] == missing_modulator) ||
                (issues[0] == missing_modulator && issues[1] == missing_input));

    Document kinds;
    source_kinds(kinds, ids);
    issues = collect_document_issues(kinds, nullptr);
    ASSERT_EQ(issues.size(), 3u);
    const InputPath gate{InputPath::InstanceInput{ids.instance(1), ids.input(1)}};
    const InputPath level{InputPath::InstanceInput{ids.instance(1), ids.input(2)}};
    EXPECT_EQ(issues[0], (I{I::SourceTypeMismatch{ids.clip(1), gate,
                                                  {SourceRef::Modulator{ids.modulator(1)}},
                                                  ValueKind::Decimal, ValueKind::Bool,
                                                  SourceRole::Modulation}}));
    EXPECT_EQ(issues[1], (I{I::SourceTypeMismatch{ids.clip(1), level, {SourceRef::Input{ids.input(3)}},
                                                  ValueKind::Bool, ValueKind::Decimal,
                                                  SourceRole::Base}}));
    EXPECT_EQ(issues[2], (I{I::MappingShapeMismatch{ids.clip(1), gate,
                                                    {SourceRef::Modulator{ids.modulator(1)}},
                                                    ValueKind::Bool}}));

    Document stored;
    stored_values(stored, ids);
    issues = collect_document_issues(stored, nullptr);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], (I{I::StoredValueKindMismatch{
                             ids.clip(1), {ValueTarget::Instance{ids.instance(1), ids.input(1)}},
                             ValueKind::Decimal, ValueKind::Integer}}));

    Document lengths;
    asset_lengths(lengths, ids);
    issues = collect_document_issues(lengths, nullptr);
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0], (I{I::ClipRangePastAssetEnd{ids.clip(2), ids.asset(1), 101, 100}}));

    Document choice;
    choice_over_limit(choice, ids);
    issues = collect_document_issues(choice, nullptr, at_most_two);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], (I{I::TooManyChoiceOptions{ids.clip(1), 3}}));
    // At the real limit three options are fine.
    EXPECT_TRUE(collect_document_issues(choice, nullptr).empty());

    Document layers;
    lattice_19(layers, ids);
    issues = collect_document_issues(layers, nullptr);
    ASSERT_EQ(issues.size(), 2u);
    EXPECT_EQ(issues[0], (I{I::VoiceStateTooLarge{ids.clip(37), 524'287}}));
}

TEST(CollectDocumentIssues, AssetFilesOnlyWithScans) {
    const Ids ids;
    Document document;
    AssetEntry entry;
    entry.path = {"a.wav"};
    entry.kind = AudioAssetMeta{};
    std::get<AudioAssetMeta>(entry.kind).duration_frames = 100;
    using M = dravel::AssetFormatMismatch;
    const AssetScan outcomes[] = {
        {AssetScan::Missing{}},
        {AssetScan::Unopenable{{support::IoErrorKind::InvalidInput, "path escapes root: x"}}},
        {AssetScan::Unreadable{dravel::MediaError::decode("bad")}},
        {AssetScan::ImportMismatch{M{M::Length{100, 99}}}},
        {AssetScan::Changed{}},
        {AssetScan::Sound{}},
    };
    AssetScans scans;
    for (std::uint32_t n = 1; n <= 6; ++n) {
        insert_asset(document.assets, ids.asset(n), entry);
        document.clips[ids.clip(n)].core = AnyClipCore{AudioCore{{}, ids.asset(n), {0, 0, 0, 100}}};
        scans.scans[ids.asset(n)] = outcomes[n - 1];
    }
    EXPECT_TRUE(collect_document_issues(document, nullptr).empty());

    const auto issues = collect_document_issues(document, &scans);
    ASSERT_EQ(issues.size(), 5u) << describe(issues);
    const std::string path = "a.wav";
    EXPECT_EQ(issues[0], (I{I::AssetFileMissing{ids.clip(1), ids.asset(1), path}}));
    EXPECT_EQ(issues[1], (I{I::AssetFileUnopenable{ids.clip(2), ids.asset(2), path,
                                                   "path escapes root: x"}}));
    EXPECT_EQ(issues[2], (I{I::AssetFileUnreadable{ids.clip(3), ids.asset(3), path,
                                                   "malformed data: bad"}}));
    EXPECT_EQ(issues[3], (I{I::AssetImportMismatch{ids.clip(4), ids.asset(4), path,
                                                   M{M::Length{100, 99}}}}));
    EXPECT_EQ(issues[4], (I{I::AssetFileChanged{ids.clip(5), ids.asset(5), path}}));

    // A registry entry without a scan is a defect of the caller.
    scans.scans.erase(ids.asset(6));
    EXPECT_FATAL(collect_document_issues(document, &scans),
                 "asset scans hold a scan of every registry entry");
}

// --- One document of every row, in any process ---

// Every row's document in a block of ids of its own.
Document combined_document() {
    Document document;
    for (std::size_t i = 0; i < rows().size(); ++i)
        rows()[i].build(document, Ids{static_cast<std::uint32_t>((i + 1) << 16)});
    return document;
}

// The issues as lines, the lines of each run of equal subjects sorted (their order is the hash
// maps' business).
std::string canonical_lines(const std::vector<DocumentIssue>& issues, const Document& document) {
    std::string text;
    std::size_t begin = 0;
    while (begin < issues.size()) {
        std::size_t end = begin + 1;
        const IssueSubject subject = document_issue_subject(issues[begin]);
        while (end < issues.size() && document_issue_subject(issues[end]) == subject) ++end;
        std::vector<std::string> lines;
        for (std::size_t i = begin; i < end; ++i)
            lines.push_back(fmt::format("{} {}", issues[i].kind(),
                                        document_issue_text(issues[i], document)));
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) text += line + "\n";
        begin = end;
    }
    return text;
}

std::string combined_issue_lines() {
    const Document document = combined_document();
    return canonical_lines(collect_document_issues(document, nullptr, at_most_two), document);
}

TEST(CollectDocumentIssues, OneDocumentOfEveryCheck) {
    const Document document = combined_document();
    const auto issues = collect_document_issues(document, nullptr, at_most_two);
    // Everything each row finds on its own, in subject order.
    std::size_t expected_count = 0;
    for (const Row& row : rows()) expected_count += row.expected.size();
    ASSERT_EQ(issues.size(), expected_count);
    EXPECT_TRUE(std::is_sorted(issues.begin(), issues.end(), issue_subject_less));
    std::vector<DocumentIssue> each;
    for (std::size_t i = 0; i < rows().size(); ++i) {
        Document alone;
        rows()[i].build(alone, Ids{static_cast<std::uint32_t>((i + 1) << 16)});
        for (DocumentIssue& issue : collect_document_issues(alone, nullptr, at_most_two))
            each.push_back(std::move(issue));
    }
    std::stable_sort(each.begin(), each.end(), issue_subject_less);
    EXPECT_EQ(canonical_lines(issues, document), canonical_lines(each, document));
}

// Run only by the test below, in a process of its own.
TEST(CollectDocumentIssues, DISABLED_PrintCombinedIssues) {
    std::cout << "<<<" << combined_issue_lines() << ">>>";
}

TEST(CollectDocumentIssues, ProcessesWithTheirOwnHashKeysGiveTheSameList) {
    const std::string mine = combined_issue_lines();
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(support::testing::rerun_printing_test(
                      "CollectDocumentIssues.DISABLED_PrintCombinedIssues"),
                  mine);
}

}  // namespace
}  // namespace kalvo::document

namespace kalvo::document {
namespace {

// A stored project, opened as the document open does, scanned and checked: an asset file that
// is missing, an unregistered asset, an instance of a missing clip, an unnamed public clip, the
// clips that play the broken ones and a missing clip in the tree.
TEST(CollectDocumentIssues, AStoredProjectEndToEnd) {
    const std::vector<std::string> expected = {
        "9 clip 'Kick' (c1000000) plays asset file 'audio/kick.wav', which is missing",
        "7 clip 'Snare' (c2000000) references an asset that is not in the document",
        "15 clip 'Intro' (c3000000) can't run: it depends on broken clips 'Snare' (c2000000)",
        "16 public clip c4000000 has no name",
        "15 clip 'Outro' (c5000000) can't run: it depends on broken clips c4000000",
        "1 the clip tree places missing clip c9000000",
        "0 clip c4000000 has an instance referencing missing clip c9000000",
    };
    const auto folder = testing::fixture_folder("document_issues");
    support::FolderFileSystem on_disk(folder.string());
    support::MemoryFileSystem in_memory = testing::memory_copy_of(folder);
    support::DocumentFileSystem* const systems[] = {&on_disk, &in_memory};
    for (support::DocumentFileSystem* files : systems) {
        auto document = testing::open_document(*files);
        ASSERT_TRUE(document.has_value());
        AssetScans scans;
        scan_assets(scans, document->assets, *files);
        std::vector<std::string> lines;
        for (const DocumentIssue& issue : collect_document_issues(*document, &scans))
            lines.push_back(fmt::format("{} {}", issue.kind(), document_issue_text(issue, *document)));
        EXPECT_EQ(lines, expected);
    }
}

}  // namespace
}  // namespace kalvo::document
