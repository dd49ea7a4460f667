// The stored-record fixtures under testdata/records/: every file reads, with the values as
// written, and every proper prefix of a file read from the stream fails with an error.
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/clip_core.hpp"
#include "src/document/storage/clip_v6.hpp"
#include "src/document/storage/connection_records_v1.hpp"
#include "src/document/storage/mixer_records_v1_v9.hpp"
#include "src/document/storage/patch_records.hpp"
#include "src/document/storage/testing/device_harness.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::error_text;
using support::testing::read_text;

// Reads a fixture file whole, in binary mode, so its bytes are kept as written, line ends
// included. The path is relative to the working directory the tests run in.
std::string fixture_text(std::string_view name) {
    std::ifstream file(std::string("src/document/storage/testdata/records/") + std::string(name),
                       std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Debug texts with the fixtures' common id prefix written as '#': ModulatorId(#a1).
std::string short_ids(std::string text) {
    // The fixture ids share this 34-character start and differ only in their last two characters,
    // so "00000000-0000-4000-8000-0000000000a1" prints as "#a1".
    constexpr std::string_view prefix = "00000000-0000-4000-8000-0000000000";
    // The search resumes at the replaced spot. The '#' left there cannot start another match, so
    // the loop ends.
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at))
        text.replace(at, prefix.size(), "#");
    return text;
}

template <typename T>
std::string text_of(const std::expected<T, json::ReadError>& read) {
    // Gives the debug text with shortened ids on success and the plain error text on failure.
    return read ? short_ids(support::debug_text(*read)) : error_text(read.error());
}

// An array on the stream, each element read by `read` (a device as a step reads it, a core).
template <typename Device>
std::expected<std::vector<Device>, json::ReadError> read_elements(
    json::JsonReader& reader, std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    // A reader that is not at an array fails here with the reader's own error.
    if (auto begun = reader.begin_array(); !begun) return std::unexpected(begun.error());
    std::vector<Device> devices;
    for (;;) {
        // next_element reports whether another element follows; false means the closing bracket
        // has been read.
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        // An empty array yields an empty list.
        if (!*more) return devices;
        auto device = read(reader);
        // The first element that fails ends the read with that element's error, so one bad device
        // fails the whole array.
        if (!device) return std::unexpected(device.error());
        devices.push_back(*device);
    }
}

// The debug texts of the devices read, one line each, or the error.
template <typename Device>
std::string device_lines(std::string_view text,
                         std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    // Reads the whole text as one array through `read_elements`, applying `read` to each element.
    auto devices =
        read_text(text, [&](json::JsonReader& reader) { return read_elements(reader, read); });
    if (!devices) return error_text(devices.error());
    std::string lines;
    // Each device ends with a newline, as each line of `lines_of` does. A failed read gives an
    // error text with no newline, so it never compares equal.
    for (const Device& device : *devices) lines += support::debug_text(device) + "\n";
    return lines;
}

// Joins the expected lines in the same newline-ended form that `device_lines` produces.
std::string lines_of(std::span<const std::string_view> expected) {
    std::string lines;
    for (std::string_view line : expected) (lines += line) += "\n";
    return lines;
}

// Every proper prefix of `text` (without the white space that ends the file) fails on the
// stream.
template <typename Read>
void every_prefix_fails(std::string_view name, std::string_view text, Read read) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    // The whole trimmed text must read first; otherwise the failing prefixes would prove nothing.
    ASSERT_TRUE(read_text(text, read).has_value()) << name;
    // n runs from 0 (the empty text) to one short of the whole, so only proper prefixes are tried.
    for (std::size_t n = 0; n < text.size(); ++n) {
        const bool read_whole = read_text(text.substr(0, n), read).has_value();
        EXPECT_FALSE(read_whole) << name << " cut at " << n;
        // After the first prefix that reads, further cuts are skipped, so one fault gives one
        // failure.
        if (read_whole) return;
    }
}

template <typename Device>
void every_device_prefix_fails(std::string_view name,
                               std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    // Device fixtures hold a top-level array, so each prefix is read as an array of devices.
    every_prefix_fails(name, fixture_text(name),
                       [&](json::JsonReader& reader) { return read_elements(reader, read); });
}

// Reads the format 1 device fixture both from the stream and from the value tree, element by
// element. Both must give the same fourteen devices, two of them MonoToStereo. Values such as a
// compressor ratio of 0.0 or 0.5 are read unchanged on both paths.
TEST(RecordFixtures, DevicesV1OnBothPaths) {
    const std::string_view expected[] = {
        "Gain { db: -6.0 }",
        "Compressor { threshold_db: -18.0, ratio: 4.0, attack_ms: 10.0, release_ms: 120.0, "
        "knee_db: 6.0, makeup_db: 2.0 }",
        "Compressor { threshold_db: -24.0, ratio: 1.0, attack_ms: 5.0, release_ms: 80.0, "
        "knee_db: 0.0, makeup_db: 0.0 }",
        "Compressor { threshold_db: -6.0, ratio: 0.5, attack_ms: 30.0, release_ms: 200.0, "
        "knee_db: 3.0, makeup_db: 1.0 }",
        "Compressor { threshold_db: -30.0, ratio: 0.0, attack_ms: 1.0, release_ms: 50.0, "
        "knee_db: 12.0, makeup_db: -3.0 }",
        "Filter { cutoff_hz: 1200.0, resonance: 0.7071 }",
        "Delay { delay_ms: 350.0, feedback_percent: 40.0 }",
        "Delay { delay_ms: 0.0, feedback_percent: 35.0 }",
        "Chorus { delay_ms: 15.0, depth_percent: 50.0, rate_hz: 0.5, mix_percent: 35.0, "
        "feedback_percent: 10.0 }",
        "Flanger { delay_ms: 1.0, depth_percent: 40.0, rate_hz: 0.25, feedback_percent: 20.0, "
        "mix_percent: 50.0 }",
        "Pan { pan: -0.25 }",
        "Tremolo { depth_percent: 60.0, rate_hz: 4.0 }",
        "MonoToStereo",
        "MonoToStereo",
    };
    const std::string text = fixture_text("devices_v1.json");
    EXPECT_EQ(device_lines(text, testing::read_device_value_v1), lines_of(expected));

    // The tree path parses the whole file once and then converts each array element on its own.
    auto tree = json::parse_json(text);
    ASSERT_TRUE(tree.has_value()) << error_text(tree.error());
    std::string lines;
    for (const json::JsonValue& node : tree->as_array()) {
        auto device = testing::device_v1_from_node(node);
        // A failed element adds its error text as its line, so a mismatch shows which element
        // failed instead of ending the check.
        lines += (device ? support::debug_text(*device) : error_text(device.error())) + "\n";
    }
    EXPECT_EQ(lines, lines_of(expected));
}

// Format 5 adds a filter mode and the `Instrument` device. Its sustain and gain values are read as
// written, including 1.5, -0.2 and -1.0.
TEST(RecordFixtures, DevicesV5) {
    const std::string_view expected[] = {
        "Gain { db: -6.0 }",
        "Compressor { threshold_db: -18.0, ratio: 2.0, attack_ms: 10.0, release_ms: 120.0, "
        "knee_db: 6.0, makeup_db: 0.0 }",
        "Compressor { threshold_db: -12.0, ratio: 4.0, attack_ms: 10.0, release_ms: 100.0, "
        "knee_db: 6.0, makeup_db: 2.0 }",
        "Filter { mode: notch, cutoff_hz: 1200.0, resonance: 0.7071 }",
        "Filter { mode: band_pass, cutoff_hz: 800.0, resonance: 2.0 }",
        "Delay { delay_ms: 0.0, feedback_percent: 35.0 }",
        "Chorus { delay_ms: 15.0, depth_percent: 50.0, rate_hz: 0.5, mix_percent: 35.0, "
        "feedback_percent: 10.0 }",
        "Flanger { delay_ms: 1.0, depth_percent: 40.0, rate_hz: 0.25, feedback_percent: 20.0, "
        "mix_percent: 50.0 }",
        "Pan { pan: 0.5 }",
        "Tremolo { depth_percent: 60.0, rate_hz: 4.0 }",
        "MonoToStereo",
        "Instrument { attack_ms: 5.0, decay_ms: 200.0, sustain: 0.7, release_ms: 300.0, gain: "
        "1.0 }",
        "Instrument { attack_ms: 5.0, decay_ms: 200.0, sustain: 1.5, release_ms: 300.0, gain: "
        "0.5 }",
        "Instrument { attack_ms: 1.0, decay_ms: 50.0, sustain: -0.2, release_ms: 100.0, gain: "
        "0.0 }",
        "Instrument { attack_ms: 2.0, decay_ms: 100.0, sustain: 0.5, release_ms: 200.0, gain: "
        "-1.0 }",
        "Instrument { attack_ms: 2.0, decay_ms: 100.0, sustain: 0.5, release_ms: 200.0, gain: "
        "0.0001 }",
    };
    EXPECT_EQ(device_lines(fixture_text("devices_v5.json"), testing::read_device_value_v5),
              lines_of(expected));
}

// In format 6 the compressor has `compression_percent` in place of `ratio`, the converter is
// `ToStereo`, and `Subtractive` stores `osc_kind` and `filter_mode` as numbers. Those numbers are
// read unchanged even when fractional or negative, such as 2.5 and -0.4.
TEST(RecordFixtures, DevicesV6) {
    const std::string_view expected[] = {
        "Gain { db: -6.0 }",
        "Compressor { threshold_db: -18.0, compression_percent: 75.0, attack_ms: 10.0, "
        "release_ms: 120.0, knee_db: 6.0, makeup_db: 0.0 }",
        "Filter { mode: high_pass, cutoff_hz: 120.0, resonance: 0.5 }",
        "Delay { delay_ms: 350.0, feedback_percent: 35.0 }",
        "Chorus { delay_ms: 15.0, depth_percent: 50.0, rate_hz: 0.5, mix_percent: 35.0, "
        "feedback_percent: 10.0 }",
        "Flanger { delay_ms: 1.0, depth_percent: 40.0, rate_hz: 0.25, feedback_percent: 20.0, "
        "mix_percent: 50.0 }",
        "Pan { pan: 1.0 }",
        "Tremolo { depth_percent: 60.0, rate_hz: 4.0 }",
        "ToStereo",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: 3.0, pulse_width_percent: 50.0, filter_mode: 1.0, cutoff_hz: "
        "2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, filter_attack_ms: 5.0, "
        "filter_decay_ms: 200.0, filter_sustain_percent: 70.0, filter_release_ms: 300.0 }",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: 2.5, pulse_width_percent: 50.0, filter_mode: 3.5, cutoff_hz: "
        "2500.0, resonance: 0.7071, filter_env_amount_semitones: 12.0, filter_attack_ms: 5.0, "
        "filter_decay_ms: 200.0, filter_sustain_percent: 70.0, filter_release_ms: 300.0 }",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: -1.0, pulse_width_percent: 50.0, filter_mode: 7.0, cutoff_hz: "
        "2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, filter_attack_ms: 5.0, "
        "filter_decay_ms: 200.0, filter_sustain_percent: 70.0, filter_release_ms: 300.0 }",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: -2.5, pulse_width_percent: 50.0, filter_mode: -0.4, cutoff_hz: "
        "2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, filter_attack_ms: 5.0, "
        "filter_decay_ms: 200.0, filter_sustain_percent: 70.0, filter_release_ms: 300.0 }",
    };
    EXPECT_EQ(device_lines(fixture_text("devices_v6.json"), testing::read_device_value_v6),
              lines_of(expected));
}

// Format 8 stores the `osc_kind` and `filter_mode` of `Subtractive` as names such as triangle and
// band_pass.
TEST(RecordFixtures, DevicesV8) {
    const std::string_view expected[] = {
        "Gain { db: 0.0 }",
        "Compressor { threshold_db: -18.0, compression_percent: 75.0, attack_ms: 10.0, "
        "release_ms: 120.0, knee_db: 6.0, makeup_db: 0.0 }",
        "Filter { mode: low_pass, cutoff_hz: 2000.0, resonance: 0.7071 }",
        "Delay { delay_ms: 350.0, feedback_percent: 35.0 }",
        "Delay { delay_ms: 0.0, feedback_percent: 20.0 }",
        "Chorus { delay_ms: 15.0, depth_percent: 50.0, rate_hz: 0.5, mix_percent: 35.0, "
        "feedback_percent: 10.0 }",
        "Flanger { delay_ms: 1.0, depth_percent: 40.0, rate_hz: 0.25, feedback_percent: 20.0, "
        "mix_percent: 50.0 }",
        "Pan { pan: -1.0 }",
        "Tremolo { depth_percent: 60.0, rate_hz: 4.0 }",
        "ToStereo",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: triangle, pulse_width_percent: 50.0, filter_mode: band_pass, "
        "cutoff_hz: 2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, "
        "filter_attack_ms: 5.0, filter_decay_ms: 200.0, filter_sustain_percent: 70.0, "
        "filter_release_ms: 300.0 }",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: noise, pulse_width_percent: 50.0, filter_mode: notch, "
        "cutoff_hz: 2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, "
        "filter_attack_ms: 5.0, filter_decay_ms: 200.0, filter_sustain_percent: 70.0, "
        "filter_release_ms: 300.0 }",
    };
    EXPECT_EQ(device_lines(fixture_text("devices_v8.json"), testing::read_device_value_v8),
              lines_of(expected));
}

// Format 9 gives the delay a `mix_percent`, gives the chorus a `depth_ms` and no feedback, gives
// the flanger a `depth_ms`, and adds the `Distortion` device.
TEST(RecordFixtures, DevicesV9) {
    const std::string_view expected[] = {
        "Gain { db: 3.0 }",
        "Compressor { threshold_db: -18.0, compression_percent: 50.0, attack_ms: 10.0, "
        "release_ms: 120.0, knee_db: 6.0, makeup_db: 0.0 }",
        "Filter { mode: band_pass, cutoff_hz: 1000.0, resonance: 2.0 }",
        "Delay { delay_ms: 350.0, feedback_percent: 35.0, mix_percent: 35.0 }",
        "Delay { delay_ms: 0.0, feedback_percent: 0.0, mix_percent: 100.0 }",
        "Chorus { delay_ms: 15.0, depth_ms: 6.0, rate_hz: 0.5, mix_percent: 35.0 }",
        "Flanger { delay_ms: 1.0, depth_ms: 4.0, rate_hz: 0.25, feedback_percent: 20.0, "
        "mix_percent: 50.0 }",
        "Pan { pan: 0.0 }",
        "Tremolo { depth_percent: 60.0, rate_hz: 4.0 }",
        "Distortion { type: soft, drive_db: 12.0, bias_percent: 0.0, output_db: -6.0, "
        "mix_percent: 100.0 }",
        "Distortion { type: triangle_fold, drive_db: 24.0, bias_percent: 10.0, output_db: 0.0, "
        "mix_percent: 50.0 }",
        "ToStereo",
        "Subtractive { attack_ms: 5.0, decay_ms: 200.0, sustain_percent: 70.0, release_ms: 300.0, "
        "gain_db: -9.0, osc_kind: saw, pulse_width_percent: 50.0, filter_mode: low_pass, "
        "cutoff_hz: 2500.0, resonance: 0.7071, filter_env_amount_semitones: 0.0, "
        "filter_attack_ms: 5.0, filter_decay_ms: 200.0, filter_sustain_percent: 70.0, "
        "filter_release_ms: 300.0 }",
    };
    EXPECT_EQ(device_lines(fixture_text("devices_v9.json"), testing::read_device_value_v9),
              lines_of(expected));
}

TEST(RecordFixtures, Patches) {
    const std::string v1 = fixture_text("patch_v1.json");
    // In the stream reader's result the map lists modulators in id order (#a1 to #a4), while
    // `order` keeps the stored order #a4, #a1, #a2, #a3.
    const auto stream = read_text(v1, read_patch_v1);
    EXPECT_EQ(text_of(stream),
              R"(PatchV1 { modulators: [(ModulatorId(#a1), ModulatorV1 { name: Some("level"), )"
              R"(content: NumberInput(Fields { bipolar: true, default_value: 0.5, min: -1.0, )"
              R"(max: 1.0 }) }), (ModulatorId(#a2), ModulatorV1 { name: None, content: )"
              R"(BoolInput { default_value: true } }), (ModulatorId(#a3), ModulatorV1 { name: )"
              R"(None, content: Random { bipolar: true } }), (ModulatorId(#a4), ModulatorV1 { )"
              R"(name: Some("wobble"), content: Lfo(LfoModulatorV1 { frequency: 2.0, bipolar: )"
              R"(false }) })], order: [ModulatorId(#a4), ModulatorId(#a1), ModulatorId(#a2), )"
              R"(ModulatorId(#a3)] })");
    auto tree = json::parse_json(v1);
    ASSERT_TRUE(tree.has_value());
    const auto from_tree = patch_v1_from_value(*tree);
    // Both reads must succeed before they are dereferenced and compared.
    ASSERT_TRUE(stream.has_value() && from_tree.has_value());
    // The tree and stream paths must agree on the whole patch value, not only on its text.
    EXPECT_EQ(*from_tree, *stream);

    // The format 5 fixture's random modulator carries its seed, 42, which the format 1 form has no
    // place for.
    EXPECT_EQ(text_of(read_text(fixture_text("patch_v5.json"), read_patch_v5)),
              R"(PatchV5 { modulators: [(ModulatorId(#a1), ModulatorV5 { name: Some("level"), )"
              R"(content: NumberInput(Fields { bipolar: false, default_value: 0.5, min: 0.0, )"
              R"(max: 1.0 }) }), (ModulatorId(#a2), ModulatorV5 { name: None, content: )"
              R"(BoolInput { default_value: false } }), (ModulatorId(#a3), ModulatorV5 { name: )"
              R"(None, content: Random(RandomModulatorV5 { bipolar: true, seed: 42 }) }), )"
              R"((ModulatorId(#a4), ModulatorV5 { name: Some("wobble"), content: )"
              R"(Lfo(LfoModulatorV1 { frequency: 0.25, bipolar: true }) })], order: )"
              R"([ModulatorId(#a1), ModulatorId(#a3), ModulatorId(#a2), ModulatorId(#a4)] })");
}

// Reads format 1 connections from the value tree and formats 2 and 4 from the stream. A device
// parameter is addressed by step index in format 1 and by `StepId` from format 2 on. An input may
// list no sources at all.
TEST(RecordFixtures, ConnectionsOfFormats1To4) {
    auto tree = json::parse_json(fixture_text("connections_v1.json"));
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(text_of(connections_v1_from_value(*tree)),
              R"(ConnectionsV1 { inputs: [(CoreInput(CoreInputId("gain")), [ModulationSourceV1 )"
              R"({ modulator: ModulatorId(#a4), mapping: Number { depth: 0.5 } }]), )"
              R"((InstanceInput { instance: InstanceId(#b1), input: ClipInputId(#c1) }, )"
              R"([ModulationSourceV1 { modulator: ModulatorId(#a2), mapping: Bool }]), )"
              R"((DeviceParam(DeviceParamPathV1 { channel: ChannelId(#d1), step_index: 0, )"
              R"(param_index: 1 }), [ModulationSourceV1 { modulator: ModulatorId(#a4), mapping: )"
              R"(Number { depth: 1200.0 } }]), (DeviceParam(DeviceParamPathV1 { channel: )"
              R"(ChannelId(#d1), step_index: 1, param_index: 0 }), []), (ModulatorParam { )"
              R"(modulator: ModulatorId(#a4), param_index: 0 }, [ModulationSourceV1 { )"
              R"(modulator: ModulatorId(#a1), mapping: Number { depth: -2.0 } }])], outputs: [()"
              R"(ChannelId(#d1), CoreOutput(OutputId("main"))), (ChannelId(#d2), )"
              R"(InstanceOutput { instance: InstanceId(#b1), output: OutputId("out") })] })");
    // In format 2 the modulator parameter's target lists no sources.
    EXPECT_EQ(
        text_of(read_text(fixture_text("connections_v2.json"), read_connections_v2)),
        R"(ConnectionsV2 { inputs: [(CoreInput(CoreInputId("gain")), [ModulationSourceV1 )"
        R"({ modulator: ModulatorId(#a4), mapping: Number { depth: 0.5 } }]), )"
        R"((InstanceInput { instance: InstanceId(#b1), input: ClipInputId(#c1) }, )"
        R"([ModulationSourceV1 { modulator: ModulatorId(#a2), mapping: Bool }]), )"
        R"((DeviceParam(DeviceParamPathV2 { channel: ChannelId(#d1), step: StepId(#e1), )"
        R"(param_index: 1 }), [ModulationSourceV1 { modulator: ModulatorId(#a4), mapping: )"
        R"(Number { depth: 1200.0 } }]), (ModulatorParam { modulator: ModulatorId(#a4), )"
        R"(param_index: 0 }, [])], outputs: [(ChannelId(#d1), CoreOutput(OutputId("main"))), )"
        R"((ChannelId(#d2), InstanceOutput { instance: InstanceId(#b1), output: )"
        R"(OutputId("out") })] })");
    // a repeated target is kept, in inputs and in bases
    EXPECT_EQ(text_of(read_text(fixture_text("connections_v4.json"), read_connections_v4)),
              R"(ConnectionsV4 { inputs: [(CoreInput(CoreInputId("gain")), [ModulationSourceV1 )"
              R"({ modulator: ModulatorId(#a4), mapping: Number { depth: 0.5 } }]), )"
              R"((InstanceInput { instance: InstanceId(#b1), input: ClipInputId(#c1) }, []), )"
              R"((DeviceParam(DeviceParamPathV2 { channel: ChannelId(#d1), step: StepId(#e1), )"
              R"(param_index: 1 }), [ModulationSourceV1 { modulator: ModulatorId(#a1), mapping: )"
              R"(Number { depth: 1200.0 } }]), (ModulatorParam { modulator: ModulatorId(#a4), )"
              R"(param_index: 0 }, [ModulationSourceV1 { modulator: ModulatorId(#a2), mapping: )"
              R"(Bool }]), (CoreInput(CoreInputId("gain")), [ModulationSourceV1 { modulator: )"
              R"(ModulatorId(#a1), mapping: Number { depth: -1.0 } }])], bases: [()"
              R"(CoreInput(CoreInputId("gain")), ModulatorId(#a1)), (DeviceParam()"
              R"(DeviceParamPathV2 { channel: ChannelId(#d1), step: StepId(#e1), param_index: 1 )"
              R"(}), ModulatorId(#a4)), (CoreInput(CoreInputId("gain")), ModulatorId(#a4))], )"
              R"(outputs: [(ChannelId(#d1), CoreOutput(OutputId("main"))), (ChannelId(#d1), )"
              R"(InstanceOutput { instance: InstanceId(#b1), output: OutputId("out") })] })");
}

// From format 5 on, parameters are named (`DeviceParamId`, `ModulatorParamId`) rather than
// indexed. Each output pair also puts the output first and the channel second, the reverse of
// formats 1 to 4.
TEST(RecordFixtures, ConnectionsOfFormats5To12) {
    EXPECT_EQ(text_of(read_text(fixture_text("connections_v5.json"), read_connections_v5)),
              R"(ConnectionsV5 { inputs: [(CoreInput(CoreInputId("gain")), [ModulationSourceV1 )"
              R"({ modulator: ModulatorId(#a4), mapping: Number { depth: 0.5 } }]), )"
              R"((InstanceInput { instance: InstanceId(#b1), input: ClipInputId(#c1) }, )"
              R"([ModulationSourceV1 { modulator: ModulatorId(#a2), mapping: Bool }]), )"
              R"((DeviceParam(DeviceParamPathV5 { channel: ChannelId(#d1), step: StepId(#e1), )"
              R"(param: DeviceParamId("cutoff") }), [ModulationSourceV1 { modulator: )"
              R"(ModulatorId(#a4), mapping: Number { depth: 1200.0 } }]), (DeviceParam()"
              R"(DeviceParamPathV5 { channel: ChannelId(#d1), step: StepId(#e2), param: )"
              R"(DeviceParamId("ratio") }), [ModulationSourceV1 { modulator: ModulatorId(#a4), )"
              R"(mapping: Number { depth: 1.0 } }]), (ModulatorParam { modulator: )"
              R"(ModulatorId(#a4), param: ModulatorParamId("frequency") }, [ModulationSourceV1 { )"
              R"(modulator: ModulatorId(#a1), mapping: Number { depth: 2.0 } }])], bases: [()"
              R"(CoreInput(CoreInputId("gain")), ModulatorId(#a1)), (DeviceParam()"
              R"(DeviceParamPathV5 { channel: ChannelId(#d1), step: StepId(#e2), param: )"
              R"(DeviceParamId("ratio") }), ModulatorId(#a4))], outputs: [()"
              R"(CoreOutput(OutputId("main")), ChannelId(#d1)), (InstanceOutput { instance: )"
              R"(InstanceId(#b1), output: OutputId("out") }, ChannelId(#d2))] })");
    // Format 8 tags each source as `Input` or `Modulator`, and one input can take several sources,
    // here a clip input and a modulator.
    EXPECT_EQ(text_of(read_text(fixture_text("connections_v8.json"), read_connections_v8)),
              R"(ConnectionsV8 { inputs: [(CoreInput(CoreInputId("gain")), [ModulationSourceV8 )"
              R"({ source: Input(ClipInputId(#c2)), mapping: Number { depth: 0.5 } }, )"
              R"(ModulationSourceV8 { source: Modulator(ModulatorId(#a4)), mapping: Number { )"
              R"(depth: -0.25 } }]), (InstanceInput { instance: InstanceId(#b1), input: )"
              R"(ClipInputId(#c1) }, [ModulationSourceV8 { source: Input(ClipInputId(#c3)), )"
              R"(mapping: Bool }]), (DeviceParam(DeviceParamPathV5 { channel: ChannelId(#d1), )"
              R"(step: StepId(#e1), param: DeviceParamId("depth") }), [ModulationSourceV8 { )"
              R"(source: Modulator(ModulatorId(#a4)), mapping: Number { depth: 50.0 } }]), )"
              R"((ModulatorParam { modulator: ModulatorId(#a4), param: )"
              R"(ModulatorParamId("frequency") }, [])], bases: [(CoreInput(CoreInputId("gain")), )"
              R"(Input(ClipInputId(#c2))), (DeviceParam(DeviceParamPathV5 { channel: )"
              R"(ChannelId(#d1), step: StepId(#e2), param: DeviceParamId("delay") }), )"
              R"(Modulator(ModulatorId(#a4)))], outputs: [(CoreOutput(OutputId("main")), )"
              R"(ChannelId(#d1))] })");
    // Format 11 adds `Context` sources and `InstanceContext` targets, and a base may come from a
    // context.
    EXPECT_EQ(text_of(read_text(fixture_text("connections_v11.json"), read_connections_v11)),
              R"(ConnectionsV11 { inputs: [(CoreInput(CoreInputId("gain")), )"
              R"([ModulationSourceV11 { source: Input(ClipInputId(#c2)), mapping: Number { )"
              R"(depth: 0.5 } }, ModulationSourceV11 { source: Modulator(ModulatorId(#a4)), )"
              R"(mapping: Bool }]), (InstanceInput { instance: InstanceId(#b1), input: )"
              R"(ClipInputId(#c1) }, []), (InstanceContext { instance: InstanceId(#b1), context: )"
              R"(Tempo }, [ModulationSourceV11 { source: Context(Tempo), mapping: Number { depth: )"
              R"(1.0 } }]), (DeviceParam(DeviceParamPathV5 { channel: ChannelId(#d1), step: )"
              R"(StepId(#e1), param: DeviceParamId("mix") }), [ModulationSourceV11 { source: )"
              R"(Context(Tempo), mapping: Number { depth: 0.01 } }]), (ModulatorParam { )"
              R"(modulator: ModulatorId(#a4), param: ModulatorParamId("frequency") }, [])], )"
              R"(bases: [(CoreInput(CoreInputId("gain")), Modulator(ModulatorId(#a4))), )"
              R"((CoreInput(CoreInputId("mute")), Input(ClipInputId(#c3))), (InstanceContext { )"
              R"(instance: InstanceId(#b2), context: Tempo }, Context(Tempo))], outputs: [()"
              R"(InstanceOutput { instance: InstanceId(#b1), output: OutputId("out") }, )"
              R"(ChannelId(#d1))] })");
}

// The mixer's channels, one line each: id, name, input type and step count, then its sends and
// its bypassed steps.
template <typename Mixer>
std::string mixer_lines(const Mixer& mixer) {
    std::string lines;
    // Channels are shown in the order the mixer holds them.
    for (const auto& channel : mixer.channels) {
        lines += fmt::format("{} {} {} {} steps", short_ids(support::debug_text(channel.id)),
                             support::debug_text(channel.name),
                             support::debug_text(channel.input_type), channel.steps.size());
        for (const auto& step : channel.steps) {
            // Steps of kind 0 (the sends in these fixtures) are shown whole. Steps of kind 1 hold
            // devices and are compared separately in `expect_the_fixture_devices`.
            if (step.kind.value.index() == 0)
                lines += ", " + short_ids(support::debug_text(step.kind));
            // A bypassed step adds its name and label, as in `bypassed Some("Spare")
            // Some("later")`.
            if (step.bypassed)
                lines += fmt::format(", bypassed {} {}", support::debug_text(step.name),
                                     support::debug_text(step.label));
        }
        lines += "\n";
    }
    // The outputs close the text with no trailing newline, matching the expected strings.
    return lines + "outputs " + short_ids(support::debug_text(mixer.outputs));
}

// The debug texts of the devices the steps hold, and of the devices of `devices_file` read as
// a step reads them, each sorted: the same devices.
template <typename Mixer, typename Device>
void expect_the_fixture_devices(const Mixer& mixer, std::string_view devices_file,
                                std::expected<Device, json::ReadError> (*read)(json::JsonReader&)) {
    std::vector<std::string> in_steps;
    for (const auto& channel : mixer.channels) {
        for (const auto& step : channel.steps) {
            // Only kind 1 steps hold a device; kind 0 steps are covered by `mixer_lines`.
            if (step.kind.value.index() == 1)
                in_steps.push_back(support::debug_text(std::get<1>(step.kind.value).device));
        }
    }
    // The matching devices fixture, read the way a step reads a device, gives the list the steps
    // must hold.
    auto devices = read_text(fixture_text(devices_file),
                             [&](json::JsonReader& reader) { return read_elements(reader, read); });
    ASSERT_TRUE(devices.has_value()) << devices_file;
    std::vector<std::string> in_file;
    for (const Device& device : *devices) in_file.push_back(support::debug_text(device));
    // the bypassed step holds one device more, a plain gain
    in_file.push_back("Gain { db: 0.0 }");
    // Both lists are sorted, so they are compared as multisets and the step order need not follow
    // the file.
    std::sort(in_steps.begin(), in_steps.end());
    std::sort(in_file.begin(), in_file.end());
    EXPECT_EQ(in_steps, in_file) << devices_file;
}

template <typename Mixer, typename Device>
void check_mixer(std::string_view file,
                 std::expected<Mixer, json::ReadError> (*read_mixer)(json::JsonReader&),
                 std::string_view devices_file,
                 std::expected<Device, json::ReadError> (*read_device)(json::JsonReader&),
                 std::string_view expected) {
    // An ASSERT in this helper returns only from the helper, so a failed mixer skips its own
    // remaining checks and the test goes on with the next file.
    const auto mixer = read_text(fixture_text(file), read_mixer);
    ASSERT_TRUE(mixer.has_value()) << file << ": " << error_text(mixer.error());
    EXPECT_EQ(mixer_lines(*mixer), expected) << file;
    expect_the_fixture_devices(*mixer, devices_file, read_device);
}

// Each mixer's main channel holds every device of its devices fixture plus one bypassed gain: 14 +
// 1 = 15 steps for format 2, 16 + 1 = 17 for format 5, and 12 + 1 = 13 for format 8. Formats 2 to
// 6 spell input types in lower case and include modulator channels, while formats 8 and 9
// capitalise them and include none.
TEST(RecordFixtures, Mixers) {
    check_mixer("mixer_v2.json", read_mixer_v2, "devices_v1.json", testing::read_device_value_v1,
                "ChannelId(#d1) Some(\"Main\") audio_mono 15 steps, bypassed Some(\"Spare\") "
                "Some(\"later\")\n"
                "ChannelId(#d2) None audio_stereo 1 steps, Send(ChannelId(#d1))\n"
                "ChannelId(#d3) None modulator_bool 0 steps\n"
                "ChannelId(#d4) None modulator_number 0 steps\n"
                "outputs [ChannelId(#d1), ChannelId(#d2)]");
    check_mixer("mixer_v5.json", read_mixer_v5, "devices_v5.json", testing::read_device_value_v5,
                "ChannelId(#d1) Some(\"Main\") audio_stereo 17 steps, bypassed Some(\"Spare\") "
                "Some(\"later\")\n"
                "ChannelId(#d2) None audio_mono 1 steps, Send(ChannelId(#d1))\n"
                "ChannelId(#d3) None notes 0 steps\n"
                "ChannelId(#d4) None modulator_bool 0 steps\n"
                "ChannelId(#d5) None modulator_number 0 steps\n"
                "outputs [ChannelId(#d1), ChannelId(#d2)]");
    check_mixer("mixer_v6.json", read_mixer_v6, "devices_v6.json", testing::read_device_value_v6,
                "ChannelId(#d1) Some(\"Main\") audio_stereo 14 steps, bypassed Some(\"Spare\") "
                "Some(\"later\")\n"
                "ChannelId(#d2) None audio_mono 1 steps, Send(ChannelId(#d1))\n"
                "ChannelId(#d3) None notes 0 steps\n"
                "ChannelId(#d4) None modulator_bool 0 steps\n"
                "ChannelId(#d5) None modulator_number 0 steps\n"
                "outputs [ChannelId(#d1), ChannelId(#d2)]");
    check_mixer("mixer_v8.json", read_mixer_v8, "devices_v8.json", testing::read_device_value_v8,
                "ChannelId(#d1) Some(\"Main\") StereoAudio 13 steps, bypassed Some(\"Spare\") "
                "Some(\"later\")\n"
                "ChannelId(#d2) None MonoAudio 1 steps, Send(ChannelId(#d1))\n"
                "ChannelId(#d3) None Notes 0 steps\n"
                "outputs [ChannelId(#d1), ChannelId(#d2)]");
    check_mixer("mixer_v9.json", read_mixer_v9, "devices_v9.json", testing::read_device_value_v9,
                "ChannelId(#d1) Some(\"Main\") StereoAudio 14 steps, bypassed Some(\"Spare\") "
                "Some(\"later\")\n"
                "ChannelId(#d2) None MonoAudio 1 steps, Send(ChannelId(#d1))\n"
                "ChannelId(#d3) None Notes 0 steps\n"
                "outputs [ChannelId(#d1), ChannelId(#d2)]");
}

// Reads a cores fixture as an array and writes each core's variant index as a decimal digit, in
// file order. If the read fails, the result is the error text.
template <typename Core>
std::string core_kinds(std::string_view file,
                       std::expected<Core, json::ReadError> (*read)(json::JsonReader&)) {
    auto cores = read_text(fixture_text(file),
                           [&](json::JsonReader& reader) { return read_elements(reader, read); });
    if (!cores) return error_text(cores.error());
    std::string kinds;
    // Gives one digit per core while indices stay below 10, so "000124434" means nine cores.
    for (const Core& core : *cores) kinds += std::to_string(core.value.index());
    return kinds;
}

// Each file holds one core of every variant of its version, by kind: audio 0 to timeline 6.
TEST(RecordFixtures, Cores) {
    // The string lengths give the number of cores in each file: nine, seven, nine, eight and ten.
    EXPECT_EQ(core_kinds("cores_v1.json", read_clip_core_v1), "000124434");
    EXPECT_EQ(core_kinds("cores_v3.json", read_clip_core_v3), "0012443");
    EXPECT_EQ(core_kinds("cores_v5.json", read_any_clip_core_v5), "001244355");
    EXPECT_EQ(core_kinds("cores_v8.json", read_any_clip_core_v8), "01244335");
    EXPECT_EQ(core_kinds("cores_v10.json", read_any_clip_core_v10), "0124435566");
}

// Every proper prefix of each file read from the stream fails with an error, never a stop.
TEST(RecordFixtures, EveryProperPrefixOfAStreamFixtureFails) {
    // Device fixtures go through the array wrapper, and the patch, connection and mixer fixtures
    // are read by their own readers.
    every_device_prefix_fails("devices_v1.json", testing::read_device_value_v1);
    every_device_prefix_fails("devices_v5.json", testing::read_device_value_v5);
    every_device_prefix_fails("devices_v6.json", testing::read_device_value_v6);
    every_device_prefix_fails("devices_v8.json", testing::read_device_value_v8);
    every_device_prefix_fails("devices_v9.json", testing::read_device_value_v9);
    every_prefix_fails("patch_v1.json", fixture_text("patch_v1.json"), read_patch_v1);
    every_prefix_fails("patch_v5.json", fixture_text("patch_v5.json"), read_patch_v5);
    every_prefix_fails("connections_v2.json", fixture_text("connections_v2.json"),
                       read_connections_v2);
    every_prefix_fails("connections_v4.json", fixture_text("connections_v4.json"),
                       read_connections_v4);
    every_prefix_fails("connections_v5.json", fixture_text("connections_v5.json"),
                       read_connections_v5);
    every_prefix_fails("connections_v8.json", fixture_text("connections_v8.json"),
                       read_connections_v8);
    every_prefix_fails("connections_v11.json", fixture_text("connections_v11.json"),
                       read_connections_v11);
    every_prefix_fails("mixer_v2.json", fixture_text("mixer_v2.json"), read_mixer_v2);
    every_prefix_fails("mixer_v5.json", fixture_text("mixer_v5.json"), read_mixer_v5);
    every_prefix_fails("mixer_v6.json", fixture_text("mixer_v6.json"), read_mixer_v6);
    every_prefix_fails("mixer_v8.json", fixture_text("mixer_v8.json"), read_mixer_v8);
    every_prefix_fails("mixer_v9.json", fixture_text("mixer_v9.json"), read_mixer_v9);
    // Wraps a core reader as an array reader. `read` is captured by value because the returned
    // lambda outlives this call.
    const auto cores = [](auto read) {
        return [read](json::JsonReader& reader) { return read_elements(reader, read); };
    };
    every_prefix_fails("cores_v1.json", fixture_text("cores_v1.json"), cores(read_clip_core_v1));
    every_prefix_fails("cores_v3.json", fixture_text("cores_v3.json"), cores(read_clip_core_v3));
    every_prefix_fails("cores_v5.json", fixture_text("cores_v5.json"),
                       cores(read_any_clip_core_v5));
    every_prefix_fails("cores_v8.json", fixture_text("cores_v8.json"),
                       cores(read_any_clip_core_v8));
    every_prefix_fails("cores_v10.json", fixture_text("cores_v10.json"),
                       cores(read_any_clip_core_v10));
    // a clip file is read whole from its source
    for (std::string_view name : {"clip_v6.json", "clip_v6_array.json"}) {
        // A clip file is read from a byte source rather than from a JsonReader, so this loop
        // builds its own prefixes.
        const std::string whole = fixture_text(name);
        std::string_view text = whole;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
        // Unlike `every_prefix_fails`, n runs up to the full length, so the whole text is checked
        // in the same loop.
        for (std::size_t n = 0; n <= text.size(); ++n) {
            const std::string_view prefix = text.substr(0, n);
            // The source views the prefix's characters as bytes. `whole` outlives the source,
            // which keeps those bytes valid.
            support::MemorySource source(
                std::span(reinterpret_cast<const std::uint8_t*>(prefix.data()), prefix.size()));
            const bool read = read_clip_v6(source).has_value();
            // Only the full text may read; every shorter cut must fail.
            EXPECT_EQ(read, n == text.size()) << name << " cut at " << n;
            // Stops at the first cut that disagrees, so one fault gives one failure.
            if (read != (n == text.size())) break;
        }
    }
}

}  // namespace
}  // namespace kalvo::document
