// Debug and display texts of the document's keys, paths and error values.
#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/beats.hpp"
#include "src/document/clip/mixer/device/device.hpp"
#include "src/document/clip_tree.hpp"
#include "src/document/data_type.hpp"
#include "src/document/faults.hpp"
#include "src/document/storage/stored_clip_tree.hpp"
#include "src/document/value.hpp"

namespace kalvo::document {
namespace {

// "@1" and "@2" in an expected text stand for the ids of low bytes 1 and 2.
std::string with_ids(std::string text) {
    // Each mark is swapped for the text that `from_u64s(0, n)` prints, so one expected text can be
    // written once for both compact and expanded forms.
    for (const auto& [mark, id] : {std::pair{"@1", "00000000-0000-0000-0000-000000000001"},
                                   std::pair{"@2", "00000000-0000-0000-0000-000000000002"}}) {
        // This replaces every occurrence of the mark, searching again from the start each time.
        // The loop ends because the inserted id holds no '@'. The 2 is the mark's length.
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, 2, id);
    }
    return text;
}

// One expectation per value. The value is kept behind a renderer so that rows of different types
// share one vector. Alongside it sit its compact text (alternate off) and expanded text (alternate
// on), both already passed through `with_ids`.
struct Row {
    std::function<std::string(bool)> render;
    std::string compact;
    std::string expanded;
};

template <typename T>
Row row(T value, const char* compact, const char* expanded) {
    // The lambda copies the value, so the row stays valid after the caller's temporary is gone.
    // Only the alternate flag differs between the two renderings.
    return {[value](bool alternate) { return support::debug_text(value, alternate); },
            with_ids(compact), with_ids(expanded)};
}

// Each row is checked in both modes. A failed expanded check is labelled with the compact text,
// which names the value on one line.
void check(const std::vector<Row>& rows) {
    for (const Row& r : rows) {
        EXPECT_EQ(r.render(false), r.compact);
        EXPECT_EQ(r.render(true), r.expanded) << r.compact;
    }
}

// `from_u64s` takes the high half first. The ClipId row shows 0xABCDEF0123456789 and
// 0xFEDCBA9876543210 printing as abcdef01-2345-6789-fedc-ba9876543210, so `one` and `two` give ids
// ending in 1 and 2, the texts of @1 and @2.
template <typename Id>
Id one() {
    return Id::from_u64s(0, 1);
}
template <typename Id>
Id two() {
    return Id::from_u64s(0, 2);
}
// The parse result is dereferenced unchecked, so every text passed here must be one that
// `from_text` accepts. The tests rely on it accepting quotes, backslashes, control bytes, a NUL
// and non-ASCII letters.
template <typename Key>
Key key(std::string_view text) {
    return *Key::from_text(text);
}

TEST(Texts, IdsAndKeys) {
    check({
        row(one<ClipId>(), "ClipId(@1)", "ClipId(\n    @1,\n)"),
        row(one<FolderId>(), "FolderId(@1)", "FolderId(\n    @1,\n)"),
        row(one<AssetId>(), "AssetId(@1)", "AssetId(\n    @1,\n)"),
        row(one<InstanceId>(), "InstanceId(@1)", "InstanceId(\n    @1,\n)"),
        row(one<ClipInputId>(), "ClipInputId(@1)", "ClipInputId(\n    @1,\n)"),
        row(one<ModulatorId>(), "ModulatorId(@1)", "ModulatorId(\n    @1,\n)"),
        row(one<ChannelId>(), "ChannelId(@1)", "ChannelId(\n    @1,\n)"),
        row(one<StepId>(), "StepId(@1)", "StepId(\n    @1,\n)"),
        row(one<LaneId>(), "LaneId(@1)", "LaneId(\n    @1,\n)"),
        row(ClipId::from_u64s(0xABCDEF0123456789ULL, 0xFEDCBA9876543210ULL),
            "ClipId(abcdef01-2345-6789-fedc-ba9876543210)",
            "ClipId(\n    abcdef01-2345-6789-fedc-ba9876543210,\n)"),
        row(key<CoreInputId>("bpm"), R"(CoreInputId("bpm"))", "CoreInputId(\n    \"bpm\",\n)"),
        row(key<OutputId>("a\"b"), R"(OutputId("a\"b"))", "OutputId(\n    \"a\\\"b\",\n)"),
        row(key<DeviceParamId>("a\\b"), R"(DeviceParamId("a\\b"))",
            "DeviceParamId(\n    \"a\\\\b\",\n)"),
        row(key<ModulatorParamId>("line\nbreak"), R"(ModulatorParamId("line\nbreak"))",
            "ModulatorParamId(\n    \"line\\nbreak\",\n)"),
        row(key<CoreInputId>(std::string_view("nul\0end", 7)), R"(CoreInputId("nul\0end"))",
            "CoreInputId(\n    \"nul\\0end\",\n)"),
        row(key<CoreInputId>("esc\x1b"
                             "x\r\t"),
            R"(CoreInputId("esc\u{1b}x\r\t"))", "CoreInputId(\n    \"esc\\u{1b}x\\r\\t\",\n)"),
        row(key<CoreInputId>("nel\xC2\x85"
                             "del\x7f"),
            R"(CoreInputId("nel\u{85}del\u{7f}"))",
            "CoreInputId(\n    \"nel\\u{85}del\\u{7f}\",\n)"),
        row(key<CoreInputId>("Grüße, 音"), R"(CoreInputId("Grüße, 音"))",
            "CoreInputId(\n    \"Grüße, 音\",\n)"),
        row(ContextKey::Tempo, "Tempo", "Tempo"),
        row(Beats{2 * ticks_per_beat}, "Beats { beats: 2, ticks: 0 }",
            "Beats {\n    beats: 2,\n    ticks: 0,\n}"),
        row(SourceRole::Base, "Base", "Base"),
        row(SourceRole::Modulation, "Modulation", "Modulation"),
    });
}

// Variants with one unnamed field print as Name(field), and those with named fields as Name {
// field: value }. Each nesting level of the expanded form adds four more spaces.
TEST(Texts, Paths) {
    const DeviceParamPath device{one<ChannelId>(), two<StepId>(), key<DeviceParamId>("mix")};
    // This is built from the same ids and key as `device`, but the stored path forms print the V5
    // type name, so their texts differ from the current form only in that name.
    const DeviceParamPathV5 device_v5{one<ChannelId>(), two<StepId>(), key<DeviceParamId>("mix")};
    // Both stored path forms write the same text for a device parameter.
    const char* stored_device_compact =
        R"(DeviceParam(DeviceParamPathV5 { channel: ChannelId(@1), step: StepId(@2), param: DeviceParamId("mix") }))";
    const char* stored_device_expanded =
        "DeviceParam(\n    DeviceParamPathV5 {\n        channel: ChannelId(\n            @1,\n"
        "        ),\n        step: StepId(\n            @2,\n        ),\n"
        "        param: DeviceParamId(\n            \"mix\",\n        ),\n    },\n)";
    // The InstanceContext variants are built from an instance alone, yet each prints "context:
    // Tempo", just as `SourceRef::Context{}` prints Context(Tempo). The context part comes out as
    // Tempo without the test setting it.
    check({
        row(device,
            R"(DeviceParamPath { channel: ChannelId(@1), step: StepId(@2), param: DeviceParamId("mix") })",
            "DeviceParamPath {\n    channel: ChannelId(\n        @1,\n    ),\n    step: StepId(\n"
            "        @2,\n    ),\n    param: DeviceParamId(\n        \"mix\",\n    ),\n}"),
        row(InputPath{InputPath::CoreInput{key<CoreInputId>("bpm")}},
            R"(CoreInput(CoreInputId("bpm")))",
            "CoreInput(\n    CoreInputId(\n        \"bpm\",\n    ),\n)"),
        row(InputPath{InputPath::InstanceInput{one<InstanceId>(), two<ClipInputId>()}},
            "InstanceInput { instance: InstanceId(@1), input: ClipInputId(@2) }",
            "InstanceInput {\n    instance: InstanceId(\n        @1,\n    ),\n"
            "    input: ClipInputId(\n        @2,\n    ),\n}"),
        row(InputPath{InputPath::InstanceContext{one<InstanceId>()}},
            "InstanceContext { instance: InstanceId(@1), context: Tempo }",
            "InstanceContext {\n    instance: InstanceId(\n        @1,\n    ),\n"
            "    context: Tempo,\n}"),
        row(InputPath{InputPath::DeviceParam{device}},
            R"(DeviceParam(DeviceParamPath { channel: ChannelId(@1), step: StepId(@2), param: DeviceParamId("mix") }))",
            "DeviceParam(\n    DeviceParamPath {\n        channel: ChannelId(\n            @1,\n"
            "        ),\n        step: StepId(\n            @2,\n        ),\n"
            "        param: DeviceParamId(\n            \"mix\",\n        ),\n    },\n)"),
        row(InputPath{InputPath::ModulatorParam{one<ModulatorId>(),
                                                key<ModulatorParamId>("bipolar")}},
            R"(ModulatorParam { modulator: ModulatorId(@1), param: ModulatorParamId("bipolar") })",
            "ModulatorParam {\n    modulator: ModulatorId(\n        @1,\n    ),\n"
            "    param: ModulatorParamId(\n        \"bipolar\",\n    ),\n}"),
        row(InputPathV11{InputPathV11::DeviceParam{device_v5}}, stored_device_compact,
            stored_device_expanded),
        row(InputPathV11{InputPathV11::InstanceContext{two<InstanceId>()}},
            "InstanceContext { instance: InstanceId(@2), context: Tempo }",
            "InstanceContext {\n    instance: InstanceId(\n        @2,\n    ),\n"
            "    context: Tempo,\n}"),
        row(InputPathV5{InputPathV5::DeviceParam{device_v5}}, stored_device_compact,
            stored_device_expanded),
        row(InputPathV5{InputPathV5::CoreInput{key<CoreInputId>("count")}},
            R"(CoreInput(CoreInputId("count")))",
            "CoreInput(\n    CoreInputId(\n        \"count\",\n    ),\n)"),
        row(OutputPath{OutputPath::CoreOutput{key<OutputId>("out")}},
            R"(CoreOutput(OutputId("out")))",
            "CoreOutput(\n    OutputId(\n        \"out\",\n    ),\n)"),
        row(OutputPath{OutputPath::InstanceOutput{one<InstanceId>(), key<OutputId>("out")}},
            R"(InstanceOutput { instance: InstanceId(@1), output: OutputId("out") })",
            "InstanceOutput {\n    instance: InstanceId(\n        @1,\n    ),\n"
            "    output: OutputId(\n        \"out\",\n    ),\n}"),
        row(SourceRef{SourceRef::Input{one<ClipInputId>()}}, "Input(ClipInputId(@1))",
            "Input(\n    ClipInputId(\n        @1,\n    ),\n)"),
        row(SourceRef{SourceRef::Modulator{one<ModulatorId>()}}, "Modulator(ModulatorId(@1))",
            "Modulator(\n    ModulatorId(\n        @1,\n    ),\n)"),
        row(SourceRef{SourceRef::Context{}}, "Context(Tempo)", "Context(\n    Tempo,\n)"),
        row(ValueTarget{ValueTarget::Core{key<CoreInputId>("selection")}},
            R"(Core(CoreInputId("selection")))",
            "Core(\n    CoreInputId(\n        \"selection\",\n    ),\n)"),
        row(ValueTarget{ValueTarget::Instance{one<InstanceId>(), two<ClipInputId>()}},
            "Instance { instance: InstanceId(@1), input: ClipInputId(@2) }",
            "Instance {\n    instance: InstanceId(\n        @1,\n    ),\n"
            "    input: ClipInputId(\n        @2,\n    ),\n}"),
        row(ValueTarget{ValueTarget::InstanceContext{one<InstanceId>()}},
            "InstanceContext { instance: InstanceId(@1), context: Tempo }",
            "InstanceContext {\n    instance: InstanceId(\n        @1,\n    ),\n"
            "    context: Tempo,\n}"),
    });
}

TEST(Texts, ClipFaults) {
    using F = ClipFault;
    // These are reused by several fault rows, so DanglingSource, SourceTypeMismatch and
    // MappingShapeMismatch nest the same texts that Paths checks, one indentation level deeper.
    const InputPath target{InputPath::CoreInput{key<CoreInputId>("bpm")}};
    const SourceRef source{SourceRef::Input{one<ClipInputId>()}};
    // Faults without fields print their bare name in both modes, and the others nest their fields'
    // own texts. The count in VoiceStateTooLarge prints as a plain number, without the digit
    // separators of the source.
    check({
        row(F{F::DependencyCycle{}}, "DependencyCycle", "DependencyCycle"),
        row(F{F::DanglingInstanceRef{one<InstanceId>()}},
            "DanglingInstanceRef { instance: InstanceId(@1) }",
            "DanglingInstanceRef {\n    instance: InstanceId(\n        @1,\n    ),\n}"),
        row(F{F::ChannelType{one<ChannelId>()}}, "ChannelType { channel: ChannelId(@1) }",
            "ChannelType {\n    channel: ChannelId(\n        @1,\n    ),\n}"),
        row(F{F::ChannelInputTypeMismatch{one<ChannelId>()}},
            "ChannelInputTypeMismatch { channel: ChannelId(@1) }",
            "ChannelInputTypeMismatch {\n    channel: ChannelId(\n        @1,\n    ),\n}"),
        row(F{F::DanglingSource{source}}, "DanglingSource(Input(ClipInputId(@1)))",
            "DanglingSource(\n    Input(\n        ClipInputId(\n            @1,\n        ),\n    "
            "),\n)"),
        row(F{F::DanglingChannelSource{one<ChannelId>()}},
            "DanglingChannelSource { channel: ChannelId(@1) }",
            "DanglingChannelSource {\n    channel: ChannelId(\n        @1,\n    ),\n}"),
        row(F{F::MixerSendCycle{two<ChannelId>()}}, "MixerSendCycle { channel: ChannelId(@2) }",
            "MixerSendCycle {\n    channel: ChannelId(\n        @2,\n    ),\n}"),
        row(F{F::SourceTypeMismatch{target, source, SourceRole::Base}},
            R"(SourceTypeMismatch { target: CoreInput(CoreInputId("bpm")), source: Input(ClipInputId(@1)), role: Base })",
            "SourceTypeMismatch {\n    target: CoreInput(\n        CoreInputId(\n"
            "            \"bpm\",\n        ),\n    ),\n    source: Input(\n"
            "        ClipInputId(\n            @1,\n        ),\n    ),\n    role: Base,\n}"),
        row(F{F::MappingShapeMismatch{target, SourceRef{SourceRef::Context{}}}},
            R"(MappingShapeMismatch { target: CoreInput(CoreInputId("bpm")), source: Context(Tempo) })",
            "MappingShapeMismatch {\n    target: CoreInput(\n        CoreInputId(\n"
            "            \"bpm\",\n        ),\n    ),\n    source: Context(\n        Tempo,\n"
            "    ),\n}"),
        row(F{F::StoredValueKindMismatch{
                ValueTarget{ValueTarget::InstanceContext{one<InstanceId>()}}}},
            "StoredValueKindMismatch { target: InstanceContext { instance: InstanceId(@1), "
            "context: Tempo } }",
            "StoredValueKindMismatch {\n    target: InstanceContext {\n"
            "        instance: InstanceId(\n            @1,\n        ),\n"
            "        context: Tempo,\n    },\n}"),
        row(F{F::MissingAsset{one<AssetId>()}}, "MissingAsset(AssetId(@1))",
            "MissingAsset(\n    AssetId(\n        @1,\n    ),\n)"),
        row(F{F::ClipRangePastAssetEnd{two<AssetId>()}}, "ClipRangePastAssetEnd(AssetId(@2))",
            "ClipRangePastAssetEnd(\n    AssetId(\n        @2,\n    ),\n)"),
        row(F{F::InstanceChainTooDeep{}}, "InstanceChainTooDeep", "InstanceChainTooDeep"),
        row(F{F::TooManyChoiceOptions{}}, "TooManyChoiceOptions", "TooManyChoiceOptions"),
        row(F{F::VoiceStateTooLarge{524'287}}, "VoiceStateTooLarge { states: 524287 }",
            "VoiceStateTooLarge {\n    states: 524287,\n}"),
    });
}

// Cycle and NegativeBodyLength print as one-field tuples, and the ClipTreeError enumerators as
// bare names. MissingRow and UnreachableRow hold a plain Uuid, which prints as the hyphenated id
// alone, with no type name around it.
TEST(Texts, SmallErrors) {
    using T = StoredTreeError;
    // `Beats{-1}` is one tick before zero. Floor division gives beats -1 and ticks 1241855999,
    // which is one below the ticks in a beat, so the tick part is never negative.
    check({
        row(Cycle{one<ClipId>()}, "Cycle(ClipId(@1))",
            "Cycle(\n    ClipId(\n        @1,\n    ),\n)"),
        row(NegativeBodyLength{Beats{-1}},
            "NegativeBodyLength(Beats { beats: -1, ticks: 1241855999 })",
            "NegativeBodyLength(\n    Beats {\n        beats: -1,\n        ticks: 1241855999,\n"
            "    },\n)"),
        row(EmptyReturnTypesError{}, "EmptyReturnTypesError", "EmptyReturnTypesError"),
        row(ClipTreeError::ParentNotFound, "ParentNotFound", "ParentNotFound"),
        row(ClipTreeError::IndexOutOrBounds, "IndexOutOrBounds", "IndexOutOrBounds"),
        row(ClipTreeError::FolderIdTaken, "FolderIdTaken", "FolderIdTaken"),
        row(ClipTreeError::ClipAlreadyPlaced, "ClipAlreadyPlaced", "ClipAlreadyPlaced"),
        row(T{T::ClipPlacedTwice{one<ClipId>()}}, "ClipPlacedTwice { clip: ClipId(@1) }",
            "ClipPlacedTwice {\n    clip: ClipId(\n        @1,\n    ),\n}"),
        row(T{T::FolderPlacedTwice{one<FolderId>()}}, "FolderPlacedTwice { folder: FolderId(@1) }",
            "FolderPlacedTwice {\n    folder: FolderId(\n        @1,\n    ),\n}"),
        row(T{T::MissingRow{support::Uuid::from_u64s(0, 1)}}, "MissingRow { row: @1 }",
            "MissingRow {\n    row: @1,\n}"),
        row(T{T::UnreachableRow{support::Uuid::from_u64s(0, 2)}}, "UnreachableRow { row: @2 }",
            "UnreachableRow {\n    row: @2,\n}"),
    });
}

// `fmt::format` with {} gives the display text, which differs from `debug_text`. Data types read
// as lower-case words, and asset errors read as phrases, with any detail placed after a colon.
TEST(Texts, Displays) {
    EXPECT_EQ(fmt::format("{}", DataType::MonoAudio), "mono audio");
    EXPECT_EQ(fmt::format("{}", DataType::StereoAudio), "stereo audio");
    EXPECT_EQ(fmt::format("{}", DataType::Notes), "notes");
    // This is indexed by the numeric value of DeviceKind, so the names must follow the enum's
    // order. The array, which holds twelve names, must have at least `device_kind_count` entries
    // for the loop to stay inside it.
    const char* kinds[] = {"Gain",       "Compressor", "Filter",   "Distortion",
                           "Bitcrusher", "Chorus",     "Flanger",  "Delay",
                           "Tremolo",    "Pan",        "ToStereo", "Subtractive"};
    for (std::size_t k = 0; k < device_kind_count; ++k) {
        EXPECT_EQ(fmt::format("{}", static_cast<DeviceKind>(k)), kinds[k]);
        // For device kinds the debug text equals the display text, the bare name.
        EXPECT_EQ(support::debug_text(static_cast<DeviceKind>(k)), kinds[k]);
    }
    using E = AssetLoadError;
    // A channel mismatch with Mono expected and 2 channels found. Its formatted text is what
    // FormatChanged carries, and the whole display is expected to end in "it is stereo, not mono".
    const dravel::AssetFormatMismatch stereo{
        dravel::AssetFormatMismatch::Channels{dravel::ChannelCount::Mono, 2}};
    const std::pair<AssetLoadError, const char*> errors[] = {
        {{E::NoFileSystem{}}, "can't be loaded, because there is no file system to load it from"},
        {{E::MissingFromBundle{}}, "is missing from the bundle's assets folder"},
        {{E::CannotOpen{"no such file"}}, "can't be opened: no such file"},
        {{E::CannotRead{"short read"}}, "can't be read: short read"},
        {{E::ContentChanged{}}, "isn't the file it was imported or last reloaded from"},
        {{E::CannotDecode{"bad header"}}, "can't be decoded: bad header"},
        {{E::FormatChanged{fmt::format("{}", stereo)}},
         "no longer matches its import: it is stereo, not mono"},
        {{E::TooLong{}}, "is too long to hold in memory"},
    };
    // Each error goes through fmt by value, the same path a caller uses to get the display text.
    for (const auto& [error, text] : errors) EXPECT_EQ(fmt::format("{}", error), text);
}

}  // namespace
}  // namespace kalvo::document
