// Document issues: kinds and classes, subjects and their order, and every message.
#include "src/document/issues/issue.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/clip/mixer/mixer.hpp"

namespace kalvo::document {
namespace {

using I = DocumentIssue;
using M = dravel::AssetFormatMismatch;

// An id whose short id is `prefix` in hex ("c1000001").
template <typename Id>
Id prefixed_id(std::uint32_t prefix) {
    // The prefix fills the top 32 bits of the first half and the second half is 1, so mix prints
    // in full as '1a000005-0000-0000-0000-000000000001' and as 1a000005 in short.
    return Id::from_u64s(std::uint64_t{prefix} << 32, 1);
}
const ClipId lead = prefixed_id<ClipId>(0xc1000001);
const ClipId unnamed = prefixed_id<ClipId>(0xc1000002);
const ClipId blank = prefixed_id<ClipId>(0xc1000003);
// Never inserted into document.clips, so every message that names it shows only the bare short id,
// with no quoted name.
const ClipId gone = prefixed_id<ClipId>(0xc9999999);
// Each of_X instance references clip X; of_lead references its own clip, which makes it print as
// 'Lead' (b1000004).
const InstanceId of_unnamed = prefixed_id<InstanceId>(0xb1000001);
const InstanceId of_gone = prefixed_id<InstanceId>(0xb1000002);
const InstanceId of_blank = prefixed_id<InstanceId>(0xb1000003);
const InstanceId of_lead = prefixed_id<InstanceId>(0xb1000004);
// gate and nameless_input are declared on lead, but mix is declared only on the unnamed clip, so
// an instance of any other clip has no declaration to name mix by.
const ClipInputId gate = prefixed_id<ClipInputId>(0x1a000001);
const ClipInputId nameless_input = prefixed_id<ClipInputId>(0x1a000002);
const ClipInputId mix = prefixed_id<ClipInputId>(0x1a000005);
const ModulatorId wobble = prefixed_id<ModulatorId>(0x0d000001);
const ModulatorId nameless_modulator = prefixed_id<ModulatorId>(0x0d000002);
const ChannelId main_channel = prefixed_id<ChannelId>(0xca000001);
const ChannelId nameless_channel = prefixed_id<ChannelId>(0xca000002);
const StepId pan_step = prefixed_id<StepId>(0x5e000001);
const AssetId asset = prefixed_id<AssetId>(0xa1000001);
// Three bytes fits the 47-byte capacity of CoreInputId, which the literal template checks when it
// compiles.
const CoreInputId bpm = CoreInputId::literal("bpm");

// Clip 'Lead' is a notes clip with inputs 'Gate' (on/off) and an unnamed decimal, modulators
// 'Wobble' and an unnamed one, channels 'Main' and an unnamed one, and instances of the unnamed
// clip, of a missing clip, of the clip named "" and of itself. The unnamed clip declares 'Mix'
// (decimal 0 to 1).
Document message_document() {
    // The numbered lines below build each entity that the expected texts rely on for a name, a
    // missing name, a range or a stored value.
    Document document;
    // operator[] creates the entry, so lead exists in the document before its fields are set.
    Clip& clip = document.clips[lead];
    clip.name = "Lead";
    clip.core = AnyClipCore{NotesCore{}};
    // A Bool input, so messages about gate say it takes or outputs on/off values.
    clip.inputs[gate] = ClipInput{"Gate", "", ClipInput::Bool{false}};
    // No name: messages print this input as the bare 1a000002, while 'Gate' (1a000001) gets both.
    clip.inputs[nameless_input] =
        ClipInput{std::nullopt, "", ClipInput::Decimal{0.0f, 1.0f, 0.0f, false}};
    clip.modulators[wobble] = ClipModulator{"Wobble", ClipModulator::Lfo{1.0f, false}};
    clip.modulators[nameless_modulator] =
        ClipModulator{std::nullopt, ClipModulator::Random{1, false}};
    // 'Main' carries mono audio through one Pan step with id pan_step, which ChannelType and the
    // device-param path name.
    insert_channel(clip.mixer, main_channel,
                   MixerChannel{"Main",
                                DataType::MonoAudio,
                                {Step{pan_step, std::nullopt, std::nullopt, false,
                                      Step::DeviceStep{Device{PanDevice{}}}}}});
    // A default channel has no name, so it prints as the bare ca000002.
    insert_channel(clip.mixer, nameless_channel, MixerChannel{});
    clip.instances[of_unnamed] = Instance{unnamed, {}, {}};
    clip.instances[of_unnamed].input_values[mix] = DocumentValue::decimal(1.5f);
    clip.instances[of_gone] = Instance{gone, {}, {}};
    clip.instances[of_blank] = Instance{blank, {}, {}};
    // An instance of lead itself, used for the InstanceContext and self-instance message rows.
    clip.instances[of_lead] = Instance{lead, {}, {}};
    // 2^24 + 1 has no exact float, so the range check sees 16777216 and clamps it to 999; the kind
    // 22 row still prints the stored integer 16777217.
    clip.core_input_values[bpm] = DocumentValue::integer(16'777'217);

    // The unnamed clip gets no name, so it prints as c1000002, unlike blank, whose name is set.
    Clip& other = document.clips[unnamed];
    other.inputs[mix] = ClipInput{"Mix", "", ClipInput::Decimal{0.0f, 1.0f, 0.0f, false}};
    // A name that is set but empty still prints quoted as '' (c1000003), not dropped as for a clip
    // with no name.
    document.clips[blank].name = "";
    return document;
}

// The key must fit CoreInputId's 47 bytes; a longer one leaves from_text without a value to
// dereference.
InputPath core_path(std::string_view key) { return {InputPath::CoreInput{*CoreInputId::from_text(key)}}; }

// One issue and the exact text that document_issue_text must give for it against message_document.
struct MessageRow {
    DocumentIssue issue;
    const char* text;
};

// Besides checking each text, the test records every kind it saw, so adding a kind without a row
// here makes it fail.
TEST(DocumentIssueText, EveryKindNamesItsEntities) {
    const Document document = message_document();
    const std::string file = "audio/kick.wav";
    // Several kinds have more than one row, one for each branch of their message: named and
    // unnamed entities, declared and missing ranges, and both source roles.
    const MessageRow rows[] = {
        {{I::DanglingInstanceRef{lead, of_gone, gone}},
         "clip 'Lead' (c1000001) has an instance referencing missing clip c9999999"},
        {{I::TreePlacesMissingClip{gone}}, "the clip tree places missing clip c9999999"},
        {{I::ChannelType{lead, main_channel, pan_step, DeviceKind::Pan, DataType::Notes, false}},
         "clip 'Lead' (c1000001) has mixer channel 'Main' (ca000001): Pan (step 5e000001) does "
         "not accept notes"},
        {{I::ChannelType{lead, nameless_channel, prefixed_id<StepId>(0x5e000002),
                         DeviceKind::ToStereo, DataType::StereoAudio, true}},
         "clip 'Lead' (c1000001) has mixer channel ca000002: bypassed ToStereo (step 5e000002) "
         "does not pass stereo audio through unchanged"},
        {{I::DanglingSource{unnamed, {SourceRef::Input{gate}}}},
         "clip c1000002 has a modulation source or input base whose input no longer exists"},
        {{I::DanglingSource{unnamed, {SourceRef::Modulator{wobble}}}},
         "clip c1000002 has a modulation source or input base whose modulator no longer exists"},
        {{I::DanglingSource{unnamed, {SourceRef::Context{}}}},
         "clip c1000002 has a modulation source or input base whose context no longer exists"},
        {{I::DanglingChannelSource{blank, main_channel}},
         "clip '' (c1000003) has a channel connection whose source no longer exists"},
        {{I::MixerSendCycle{lead, main_channel}},
         "clip 'Lead' (c1000001) has mixer channels that send into each other in a cycle"},
        {{I::ChannelInputTypeMismatch{lead, main_channel, DataType::Notes, DataType::MonoAudio}},
         "clip 'Lead' (c1000001) has a channel fed a type it can't accept"},
        {{I::MissingAsset{unnamed, asset}},
         "clip c1000002 references an asset that is not in the document"},
        {{I::ClipRangePastAssetEnd{unnamed, asset, 48001, 48000}},
         "clip c1000002 ends at frame 48001, past the end of its asset (48000 frames)"},
        {{I::AssetFileMissing{unnamed, asset, file}},
         "clip c1000002 plays asset file 'audio/kick.wav', which is missing"},
        {{I::AssetFileUnopenable{unnamed, asset, "../x.wav", "path escapes root: assets/../x.wav"}},
         "clip c1000002 plays asset file '../x.wav', which can't be opened: path escapes root: "
         "assets/../x.wav"},
        {{I::AssetFileUnreadable{unnamed, asset, file, "malformed data: no header"}},
         "clip c1000002 plays asset file 'audio/kick.wav', which can't be read as audio: "
         "malformed data: no header"},
        {{I::AssetImportMismatch{unnamed, asset, file, M{M::SampleRate{44100, 48000}}}},
         "clip c1000002 plays asset file 'audio/kick.wav', which no longer matches its import: it "
         "is 48000 Hz, not 44100 Hz"},
        {{I::AssetImportMismatch{unnamed, asset, file, M{M::SampleRate{44100, std::nullopt}}}},
         "clip c1000002 plays asset file 'audio/kick.wav', which no longer matches its import: it "
         "has no sample rate, but 44100 Hz was declared"},
        {{I::AssetImportMismatch{unnamed, asset, file, M{M::Channels{dravel::ChannelCount::Mono, 2}}}},
         "clip c1000002 plays asset file 'audio/kick.wav', which no longer matches its import: it "
         "is stereo, not mono"},
        {{I::AssetImportMismatch{unnamed, asset, file,
                                 M{M::Channels{dravel::ChannelCount::Stereo, 6}}}},
         "clip c1000002 plays asset file 'audio/kick.wav', which no longer matches its import: it "
         "is 6 channels, not stereo"},
        {{I::AssetImportMismatch{unnamed, asset, file, M{M::Length{1000, 990}}}},
         "clip c1000002 plays asset file 'audio/kick.wav', which no longer matches its import: it "
         "is 990 frames long, not 1000"},
        {{I::AssetFileChanged{unnamed, asset, file}},
         "clip c1000002 plays asset file 'audio/kick.wav', which changed since it was imported or "
         "last reloaded"},
        {{I::DependencyCycle{{lead, unnamed, gone}}},
         "clips 'Lead' (c1000001), c1000002, c9999999 reference each other in a cycle"},
        {{I::DependsOnBrokenClips{blank, {lead}}},
         "clip '' (c1000003) can't run: it depends on broken clips 'Lead' (c1000001)"},
        {{I::PublicClipUnnamed{unnamed}}, "public clip c1000002 has no name"},
        {{I::PublicClipOutputsNotes{lead}},
         "public clip 'Lead' (c1000001) outputs notes, which the SDK/FFI can't play \u2014 add an "
         "instrument to produce audio"},
        // Kind 18: a declared range; the three names without a declaration.
        {{I::BaseOutsideInputRange{lead, gate, {ValueTarget::Core{bpm}}}},
         "clip 'Lead' (c1000001): the base on input 'BPM' reaches past what the input accepts "
         "(20..=999); values outside are clamped"},
        {{I::BaseOutsideInputRange{lead, gate, {ValueTarget::Core{CoreInputId::literal("nope")}}}},
         "clip 'Lead' (c1000001): the base on input 'nope' reaches past what the input accepts; "
         "values outside are clamped"},
        {{I::BaseOutsideInputRange{lead, gate, {ValueTarget::Instance{of_gone, mix}}}},
         "clip 'Lead' (c1000001): the base on input '1a000005-0000-0000-0000-000000000001' of "
         "instance b1000002 reaches past what the input accepts; values outside are clamped"},
        {{I::BaseOutsideInputRange{
             lead, gate, {ValueTarget::InstanceContext{prefixed_id<InstanceId>(0xb1000009)}}}},
         "clip 'Lead' (c1000001): the base on input 'Tempo' of instance b1000009 reaches past "
         "what the input accepts; values outside are clamped"},
        {{I::BaseOutsideInputRange{lead, gate, {ValueTarget::InstanceContext{of_lead}}}},
         "clip 'Lead' (c1000001): the base on input 'Tempo' of instance 'Lead' (b1000004) reaches "
         "past what the input accepts (20..=999); values outside are clamped"},
        // Kind 19: 1.5 stored, 0..=1 accepted, 1 played; an integer of 2^24 + 1 is a float first.
        {{I::StoredValueOutOfRange{lead, {InputPath::InstanceInput{of_unnamed, mix}}}},
         "clip 'Lead' (c1000001): 'Mix' of instance b1000001 stores 1.5, outside what it accepts "
         "(0..=1); the engine plays 1"},
        {{I::StoredValueOutOfRange{lead, core_path("bpm")}},
         "clip 'Lead' (c1000001): 'BPM' stores 16777216, outside what it accepts (20..=999); the "
         "engine plays 999"},
        {{I::StoredValueOutOfRange{
             lead, {InputPath::DeviceParam{{main_channel, pan_step, DeviceParamId::literal("x")}}}}},
         "clip 'Lead' (c1000001): a stored value on channel 'Main' (ca000001) lies outside what "
         "its declaration accepts"},
        {{I::StoredValueOutOfRange{gone, {InputPath::InstanceContext{of_lead}}}},
         "clip c9999999: a stored value of instance b1000004 lies outside what its declaration "
         "accepts"},
        // Kind 20, both roles.
        {{I::SourceTypeMismatch{lead, core_path("bpm"), {SourceRef::Input{gate}}, ValueKind::Bool,
                                ValueKind::Decimal, SourceRole::Base}},
         "clip 'Lead' (c1000001): 'BPM' takes decimal values, so input 'Gate' (1a000001), which "
         "outputs on/off values, can't be its base"},
        {{I::SourceTypeMismatch{lead, {InputPath::InstanceInput{of_lead, gate}},
                                {SourceRef::Modulator{nameless_modulator}}, ValueKind::Decimal,
                                ValueKind::Bool, SourceRole::Modulation}},
         "clip 'Lead' (c1000001): 'Gate' of instance 'Lead' (b1000004) takes on/off values, so "
         "modulator 0d000002, which outputs decimal values, can't modulate it"},
        {{I::SourceTypeMismatch{lead, core_path("bpm"), {SourceRef::Input{nameless_input}},
                                ValueKind::Bool, ValueKind::Decimal, SourceRole::Base}},
         "clip 'Lead' (c1000001): 'BPM' takes decimal values, so input 1a000002, which outputs "
         "on/off values, can't be its base"},
        // Kind 21 both ways, and a target without a declaration.
        {{I::MappingShapeMismatch{lead, {InputPath::InstanceInput{of_lead, gate}},
                                  {SourceRef::Modulator{wobble}}, ValueKind::Bool}},
         "clip 'Lead' (c1000001): 'Gate' of instance 'Lead' (b1000004) takes on/off values, so "
         "its connection from modulator 'Wobble' (0d000001) needs an on/off mapping, not a depth"},
        {{I::MappingShapeMismatch{lead, core_path("bpm"), {SourceRef::Context{}},
                                  ValueKind::Decimal}},
         "clip 'Lead' (c1000001): 'BPM' takes decimal values, so its connection from context "
         "Tempo needs a depth, not an on/off mapping"},
        {{I::MappingShapeMismatch{lead,
                                  {InputPath::ModulatorParam{prefixed_id<ModulatorId>(0x0d000009),
                                                             ModulatorParamId::literal("bipolar")}},
                                  {SourceRef::Input{gate}}, ValueKind::Integer}},
         "clip 'Lead' (c1000001): an input of modulator 0d000009 takes whole-number values, so "
         "its connection from input 'Gate' (1a000001) needs a depth, not an on/off mapping"},
        // Kind 22: the declared kind first, then the stored one and its value.
        {{I::StoredValueKindMismatch{lead, {ValueTarget::Core{bpm}}, ValueKind::Integer,
                                     ValueKind::Decimal}},
         "clip 'Lead' (c1000001): input 'BPM' takes decimal values but stores whole-number "
         "values (16777217)"},
        {{I::StoredValueKindMismatch{lead, {ValueTarget::Instance{of_gone, gate}}, ValueKind::Bool,
                                     ValueKind::Decimal}},
         "clip 'Lead' (c1000001): an input of instance b1000002 takes decimal values but stores "
         "on/off values"},
        // Kind 23: the decimal default in the diagnostic layout.
        {{I::InputValueMissing{lead, bpm}},
         "clip 'Lead' (c1000001): input 'BPM' stores no value; the engine plays its default "
         "(120.0)"},
        {{I::InputValueMissing{blank, bpm}}, "clip '' (c1000003): an input stores no value"},
        {{I::InputRangeNotFinite{lead, nameless_input}},
         "clip 'Lead' (c1000001): input 1a000002 declares a range that isn't finite, so its "
         "modulation has no bound"},
        {{I::InputRangeNotFinite{lead, gate}},
         "clip 'Lead' (c1000001): input 'Gate' (1a000001) declares a range that isn't finite, so "
         "its modulation has no bound"},
        {{I::InstanceChainTooDeep{lead}},
         "clip 'Lead' (c1000001) nests instances more than 256 levels deep, so it can't be built"},
        {{I::TooManyChoiceOptions{lead, 16'777'218}},
         "clip 'Lead' (c1000001) chooses among 16777218 options, more than the 16777217 a choice "
         "can hold"},
        {{I::VoiceStateTooLarge{lead, 524'287}},
         "clip 'Lead' (c1000001) needs 524287 states of voice state, more than the 262144 a voice "
         "can hold"},
        // A saturated count: the voice needs that many or more.
        {{I::VoiceStateTooLarge{blank, std::numeric_limits<std::uint64_t>::max()}},
         "clip '' (c1000003) needs at least 18446744073709551615 states of voice state, more than "
         "the 262144 a voice can hold"},
    };
    std::vector<bool> seen(document_issue_kind_count, false);
    for (const MessageRow& row : rows) {
        // The kind index is streamed into the failure message to show which row failed, since rows
        // share no other label.
        EXPECT_EQ(document_issue_text(row.issue, document), row.text) << "kind " << row.issue.kind();
        seen[row.issue.kind()] = true;
    }
    // Zero unset flags means every kind from 0 to the count minus one has at least one row above.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0);
}

// Checks the bytes of the dash apart from the full message, since a plain hyphen would look the
// same in the row text above.
TEST(DocumentIssueText, TheDashOfKind17IsAnEmDash) {
    // An empty document is enough because only the dash is checked; lead has no name to find here.
    const std::string text = document_issue_text({I::PublicClipOutputsNotes{lead}}, Document{});
    // E2 80 94 is the UTF-8 encoding of U+2014, the em dash.
    EXPECT_NE(text.find("play \xE2\x80\x94 add"), std::string::npos) << text;
}

// The describe_* helpers give the entity texts that the issue messages are built from: a quoted
// name and a short id when a name is found, otherwise the bare id.
TEST(DocumentIssueText, EntityAndValueTexts) {
    const Document document = message_document();
    const Clip& clip = document.clips.at(lead);
    // gone has no entry in document.clips, so there is no name to quote.
    EXPECT_EQ(describe_entity(document, gone), "c9999999");
    EXPECT_EQ(describe_entity(document, blank), "'' (c1000003)");
    // An instance is described by its referenced clip's name, found through the given clip's
    // instances; of_gone's clip is missing, so the id stands alone.
    EXPECT_EQ(describe_instance(document, &clip, of_gone), "b1000002");
    // blank's empty name still counts as a name, so the instance text is quoted.
    EXPECT_EQ(describe_instance(document, &clip, of_blank), "'' (b1000003)");
    // With no clip given, the instance can't be looked up, so even of_lead prints bare, unlike
    // 'Lead' (b1000004) in the messages.
    EXPECT_EQ(describe_instance(document, nullptr, of_lead), "b1000004");
    EXPECT_EQ(describe_channel(nullptr, main_channel), "ca000001");
    EXPECT_EQ(describe_modulator(&clip, wobble), "'Wobble' (0d000001)");
    // One entry gives no separator; the DependencyCycle row shows several joined with ", ".
    const ClipId one[] = {lead};
    EXPECT_EQ(join_descriptions(document, one), "'Lead' (c1000001)");
    // An empty list joins to an empty string.
    EXPECT_EQ(join_descriptions(document, {}), "");

    struct ValueRow {
        DocumentValue value;
        const char* text;
    };
    // Decimals always show a fraction or an exponent (120.0, -0.0, 1e16), very small and very
    // large ones switch to exponent form, and 0.1f prints as 0.1 rather than its longer binary
    // value.
    const ValueRow values[] = {
        {DocumentValue::boolean(true), "true"},      {DocumentValue::boolean(false), "false"},
        {DocumentValue::integer(-3), "-3"},          {DocumentValue::integer(16'777'217), "16777217"},
        {DocumentValue::decimal(120.0f), "120.0"},   {DocumentValue::decimal(1e-5f), "1e-5"},
        {DocumentValue::decimal(1e16f), "1e16"},     {DocumentValue::decimal(0.0001f), "0.0001"},
        {DocumentValue::decimal(-0.0f), "-0.0"},     {DocumentValue::decimal(0.1f), "0.1"},
    };
    for (const ValueRow& row : values) EXPECT_EQ(document_value_text(row.value), row.text);
    // The same value text, with a leading space and parentheses around it, as in the " (16777217)"
    // ending of a kind 22 message.
    EXPECT_EQ(value_suffix(DocumentValue::decimal(2.5f)), " (2.5)");

    // Both bounds print as lower..=upper; a missing lower drops the left side, and a missing upper
    // drops "=" and the right side.
    EXPECT_EQ(accepted_range_text(20.0f, 999.0f), "20..=999");
    EXPECT_EQ(accepted_range_text(std::nullopt, 1.0f), "..=1");
    EXPECT_EQ(accepted_range_text(-0.5f, std::nullopt), "-0.5..");
    // Unlike document_value_text, bounds are written out positionally, never in exponent form:
    // 1e-5 becomes 0.00001.
    EXPECT_EQ(accepted_range_text(1e-5f, 1e16f), "0.00001..=10000000000000000");
}

// Checks the kind index and the class of each kind listed below; kinds not listed are not checked
// here.
TEST(DocumentIssueKinds, ClassesAndIndices) {
    const ClipId c = lead;
    const DocumentIssue warnings[] = {
        {I::PublicClipUnnamed{c}},
        {I::PublicClipOutputsNotes{c}},
        {I::BaseOutsideInputRange{c, gate, {ValueTarget::Core{bpm}}}},
        {I::StoredValueOutOfRange{c, core_path("bpm")}},
        {I::InputValueMissing{c, bpm}},
        {I::InputRangeNotFinite{c, gate}},
    };
    // The indices of the warning kinds above, in the same order, so warnings[i] must report
    // warning_kinds[i].
    const std::size_t warning_kinds[] = {16, 17, 18, 19, 23, 24};
    for (std::size_t i = 0; i < std::size(warnings); ++i) {
        EXPECT_EQ(warnings[i].kind(), warning_kinds[i]);
        EXPECT_EQ(document_issue_class(warnings[i]), IssueClass::Warning);
    }
    const DocumentIssue errors[] = {
        {I::DanglingInstanceRef{c, of_gone, gone}}, {I::AssetFileChanged{c, asset, ""}},
        {I::DependencyCycle{{c}}},                  {I::DependsOnBrokenClips{c, {gone}}},
        {I::StoredValueKindMismatch{c, {ValueTarget::Core{bpm}}, {}, {}}},
        {I::InstanceChainTooDeep{c}},               {I::TooManyChoiceOptions{c, 3}},
        {I::VoiceStateTooLarge{c, 300'000}},
    };
    // The error kinds are 0, 13 to 15, 22 and 25 to 27, matched to the errors array by position.
    const std::size_t error_kinds[] = {0, 13, 14, 15, 22, 25, 26, 27};
    for (std::size_t i = 0; i < std::size(errors); ++i) {
        EXPECT_EQ(errors[i].kind(), error_kinds[i]);
        EXPECT_EQ(document_issue_class(errors[i]), IssueClass::Error);
    }
}

// The subject is the most specific entity an issue names: an instance-scoped target gives
// Instance, a device parameter gives Step, and core or modulator targets stay at Clip.
TEST(DocumentIssueSubjects, EachKindNamesWhatItIsAbout) {
    using S = IssueSubject;
    // The step in this path is what raises a StoredValueOutOfRange subject from Channel to Step.
    const DeviceParamPath param{main_channel, pan_step, DeviceParamId::literal("pan")};
    struct Row {
        DocumentIssue issue;
        IssueSubject subject;
    };
    // Payload fields left as {} show that only the ids and the target path decide the subject.
    const Row rows[] = {
        {{I::DanglingInstanceRef{lead, of_gone, gone}}, {S::Instance{lead, of_gone}}},
        {{I::TreePlacesMissingClip{gone}}, {S::Clip{gone}}},
        {{I::ChannelType{lead, main_channel, pan_step, {}, {}, false}},
         {S::Step{lead, main_channel, pan_step}}},
        {{I::MixerSendCycle{lead, main_channel}}, {S::Channel{lead, main_channel}}},
        {{I::DependencyCycle{{unnamed, lead}}}, {S::Clips{{unnamed, lead}}}},
        {{I::BaseOutsideInputRange{lead, gate, {ValueTarget::Core{bpm}}}}, {S::Clip{lead}}},
        {{I::BaseOutsideInputRange{lead, gate, {ValueTarget::InstanceContext{of_lead}}}},
         {S::Instance{lead, of_lead}}},
        {{I::StoredValueOutOfRange{lead, {InputPath::DeviceParam{param}}}},
         {S::Step{lead, main_channel, pan_step}}},
        {{I::StoredValueOutOfRange{lead, {InputPath::ModulatorParam{wobble, {}}}}}, {S::Clip{lead}}},
        {{I::SourceTypeMismatch{lead, {InputPath::InstanceInput{of_unnamed, mix}}, {}, {}, {}, {}}},
         {S::Instance{lead, of_unnamed}}},
        {{I::MappingShapeMismatch{lead, {InputPath::InstanceContext{of_lead}}, {}, {}}},
         {S::Instance{lead, of_lead}}},
        {{I::StoredValueKindMismatch{lead, {ValueTarget::Instance{of_gone, gate}}, {}, {}}},
         {S::Instance{lead, of_gone}}},
        {{I::InputRangeNotFinite{lead, gate}}, {S::Clip{lead}}},
        {{I::TooManyChoiceOptions{lead, 9}}, {S::Clip{lead}}},
        {{I::VoiceStateTooLarge{lead, 300'000}}, {S::Clip{lead}}},
    };
    // The kind is streamed so a failure names the row, as in the message test.
    for (const Row& row : rows)
        EXPECT_EQ(document_issue_subject(row.issue), row.subject) << "kind " << row.issue.kind();
}

TEST(DocumentIssueSubjects, OrderByVariantThenIdsBigEndian) {
    using S = IssueSubject;
    // Ids that differ in their first byte, and in their last.
    const ClipId small = ClipId::from_u64s(0x0100000000000000, 0xff);
    // small and large differ in their first byte, while small has the larger last byte (ff against
    // 00), so big-endian order ranks small first.
    const ClipId large = ClipId::from_u64s(0x0200000000000000, 0x00);
    // The first bytes are zero, so these two sort before small and large, and between each other
    // only by their last byte.
    const ClipId last_byte_1 = ClipId::from_u64s(0, 1);
    const ClipId last_byte_2 = ClipId::from_u64s(0, 2);
    // The variant decides the order first (Clip, Clips, Instance, Channel, Step), then the ids; a
    // Clips list compares element by element with a proper prefix first, so {small} < {small,
    // large} < {large}.
    const IssueSubject ascending[] = {
        {S::Clip{last_byte_1}},
        {S::Clip{last_byte_2}},
        {S::Clip{small}},
        {S::Clip{large}},
        {S::Clips{{small}}},
        {S::Clips{{small, large}}},
        {S::Clips{{large}}},
        {S::Instance{small, of_unnamed}},
        {S::Instance{large, of_unnamed}},
        {S::Channel{small, main_channel}},
        {S::Channel{small, nameless_channel}},
        {S::Step{small, main_channel, pan_step}},
        {S::Step{small, nameless_channel, pan_step}},
    };
    // Stops one short of the end so that i + 1 always indexes an element.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        // Checking both directions shows the order is strict: no adjacent pair is equal or
        // reversed.
        EXPECT_LT(ascending[i], ascending[i + 1]) << i;
        EXPECT_FALSE(ascending[i + 1] < ascending[i]) << i;
    }
    // A step issue of the smallest clip sorts after an instance issue of a larger one.
    const DocumentIssue step_issue{I::ChannelType{small, main_channel, pan_step, {}, {}, false}};
    // large is above small, yet the Instance variant sorts before Step, so this issue comes first.
    const DocumentIssue instance_issue{I::DanglingInstanceRef{large, of_gone, gone}};
    // issue_subject_less compares the issues' subjects, so the variant rank outweighs the clip
    // ids.
    EXPECT_TRUE(issue_subject_less(instance_issue, step_issue));
    EXPECT_FALSE(issue_subject_less(step_issue, instance_issue));
}

}  // namespace
}  // namespace kalvo::document
