/*
 * Tests the device parameter tables: that each key listed for a kind has a declaration, a held
 * value, an engine value and a scaled depth, that keys match exactly and only within their own
 * kind, that held values resolve into engine units, that depths scale, that the synthesiser's
 * settings are written clamped, and that none of these lookups allocate. Each test builds devices
 * at zero settings through `one_of_each` and keys from text through `key`. Cases are tables of
 * structs walked in a loop, with each case's `what` text attached to every failure.
 */
#include "src/document/clip/mixer/device/device_params.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/testing/allocation_counter.hpp"

namespace kalvo::document {
namespace {

// Dereferences the optional from `from_text`, so it is only meant for texts that parse as a key.
DeviceParamId key(std::string_view text) { return *DeviceParamId::from_text(text); }

// One device of every kind, in kind order, with its settings at their defaults (zero).
std::vector<Device> one_of_each() {
    // The order has to follow the kind enumeration, because the first test checks each position
    // against `static_cast<std::size_t>(device.kind())`.
    return {Device{GainDevice{}},       Device{CompressorDevice{}}, Device{FilterDevice{}},
            Device{DistortionDevice{}}, Device{BitcrusherDevice{}}, Device{ChorusDevice{}},
            Device{FlangerDevice{}},    Device{DelayDevice{}},      Device{TremoloDevice{}},
            Device{PanDevice{}},        Device{ToStereoDevice{}},   Device{SubtractiveDevice{}}};
}

// Walks every declared id of every kind and checks that all four lookups answer. It also checks
// that a value's kind follows its quantity, and that each kind has exactly one primary parameter,
// except ToStereo, which has none.
TEST(DeviceParams, EveryKeyOfEveryKindIsDeclaredAndHeld) {
    const std::vector<Device> devices = one_of_each();
    // A kind added without an entry in `one_of_each` fails here before any key is checked.
    ASSERT_EQ(devices.size(), device_kind_count);
    for (std::size_t kind = 0; kind < devices.size(); ++kind) {
        const Device& device = devices[kind];
        ASSERT_EQ(static_cast<std::size_t>(device.kind()), kind);
        SCOPED_TRACE(display_text(device.kind()));
        // Counts the `primary` flags across the kind's keys; the expected count follows the loop.
        int primaries = 0;
        for (const DeviceParamId& id : device_param_ids(device.kind())) {
            SCOPED_TRACE(id.view());
            const std::optional<ParamSpec> spec = device_param_spec(device, id);
            ASSERT_TRUE(spec.has_value());
            primaries += spec->primary ? 1 : 0;
            const std::optional<DocumentValue> value = device_param_value(device, id);
            ASSERT_TRUE(value.has_value());
            // A choice holds an index, a range a decimal.
            EXPECT_EQ(value->kind(), std::holds_alternative<Quantity::Choice>(spec->quantity.value)
                                         ? ValueKind::Integer
                                         : ValueKind::Decimal);
            EXPECT_TRUE(resolve_device_param_value(device, id).has_value());
            EXPECT_TRUE(scale_param_depth(device, id, 1.0f).has_value());
        }
        // ToStereo declares no keys, so its loop never runs and its count stays 0.
        EXPECT_EQ(primaries, device.kind() == DeviceKind::ToStereo ? 0 : 1);
    }
}

// Pins gain's range (-60 to 12, default 0). It also shows that a change of case or a trailing
// space breaks a match, that "cutoff" belongs to both the filter and the synthesiser but not the
// chorus, and that ToStereo answers nothing for any key.
TEST(DeviceParams, KeysMatchExactlyAndOnlyTheirKind) {
    const Device gain{GainDevice{}};
    const auto spec = device_param_spec(gain, key("gain"));
    ASSERT_TRUE(spec.has_value());
    const auto& range = std::get<Quantity::Range>(spec->quantity.value);
    EXPECT_EQ(range.min, -60.0f);
    EXPECT_EQ(range.max, 12.0f);
    EXPECT_EQ(spec->default_value, DocumentValue::decimal(0.0f));
    EXPECT_FALSE(device_param_spec(gain, key("Gain")));
    EXPECT_FALSE(device_param_spec(gain, key("gain ")));
    EXPECT_FALSE(device_param_spec(Device{CompressorDevice{}}, key("mix")));
    EXPECT_TRUE(device_param_spec(Device{FilterDevice{}}, key("cutoff")));
    EXPECT_TRUE(device_param_spec(Device{SubtractiveDevice{}}, key("cutoff")));
    EXPECT_FALSE(device_param_spec(Device{ChorusDevice{}}, key("cutoff")));

    const Device to_stereo{ToStereoDevice{}};
    EXPECT_TRUE(device_param_ids(DeviceKind::ToStereo).empty());
    // Each of these texts is tried on all four lookups; no ToStereo lookup may return a value.
    for (const char* text : {"gain", "pan", "mix", ""}) {
        EXPECT_FALSE(device_param_spec(to_stereo, key(text)));
        EXPECT_FALSE(device_param_value(to_stereo, key(text)));
        EXPECT_FALSE(resolve_device_param_value(to_stereo, key(text)));
        EXPECT_FALSE(scale_param_depth(to_stereo, key(text), 1.0f));
    }

    // The tremolo's depth defaults to the float just above 60, and its own check accepts it.
    const auto depth = tremolo_param_spec(key("depth"));
    ASSERT_TRUE(depth.has_value());
    // Compares the bit pattern rather than a float literal, so the exact default is pinned, not a
    // neighbouring float.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(*depth->default_value.as_decimal()), 0x42700001u);
}

TEST(DeviceParams, ValuesAndEngineUnits) {
    // Taken as a bit pattern so the expected cutoffs are built from exactly the offset the table
    // holds.
    const float cutoff_offset = std::bit_cast<float>(0xC2118158u);
    // Mirrors the cutoff's conversion: log2 of the frequency times 12, plus the offset.
    const auto cutoff_of = [&](float hz) { return 12.0f * ::log2f(hz) + cutoff_offset; };
    const auto filter = [](FilterMode mode, float cutoff) {
        FilterDevice d;
        d.mode = mode;
        d.cutoff = cutoff;
        return Device{d};
    };
    struct Case {
        const char* what;
        Device device;
        const char* key;
        std::optional<DocumentValue> value;
        std::optional<float> engine;
    };
    // These three settings feed three cases. A compression of 100 resolves to the fraction 1.0. A
    // threshold of 5 is held as 5 but resolves to 0. An attack of 102 ms resolves to log2(102).
    CompressorDevice compressor;
    compressor.compression = 100.0f;
    compressor.threshold = 5.0f;
    compressor.attack = 102.0f;
    DistortionDevice distortion;
    distortion.bias = 101.0f;
    BitcrusherDevice bitcrusher;
    bitcrusher.rate = 101.0f;
    SubtractiveDevice noise;
    noise.osc_kind = OscKind::Noise;
    // The held value is clamped only for the pan: a pan of 3 is reported as 100 % yet resolves to
    // 3. Every other key reports its stored number and clamps only when resolving, as the
    // threshold, bias, rate and gain cases show.
    const Case cases[] = {
        {"pan 0.5", Device{PanDevice{0.5f}}, "pan", DocumentValue::decimal(50.0f), 0.5f},
        {"pan 3 is reported clamped, resolved as stored", Device{PanDevice{3.0f}}, "pan",
         DocumentValue::decimal(100.0f), 3.0f},
        {"a notch filter's mode", filter(FilterMode::Notch, 500.0f), "mode",
         DocumentValue::integer(3), 3.0f},
        {"the noise waveform", Device{noise}, "osc_kind", DocumentValue::integer(4), 4.0f},
        {"compression 100", Device{compressor}, "compression", DocumentValue::decimal(100.0f),
         1.0f},
        {"threshold 5 dB is clamped to 0", Device{compressor}, "threshold",
         DocumentValue::decimal(5.0f), 0.0f},
        {"attack 102 ms", Device{compressor}, "attack", DocumentValue::decimal(102.0f),
         ::log2f(102.0f)},
        {"bias 101 %", Device{distortion}, "bias", DocumentValue::decimal(101.0f), 1.0f},
        {"rate 101 Hz is clamped to 200", Device{bitcrusher}, "rate",
         DocumentValue::decimal(101.0f), ::log2f(200.0f)},
        {"cutoff 440 Hz", filter(FilterMode::LowPass, 440.0f), "cutoff",
         DocumentValue::decimal(440.0f), cutoff_of(440.0f)},
        {"cutoff 100 Hz", filter(FilterMode::LowPass, 100.0f), "cutoff",
         DocumentValue::decimal(100.0f), cutoff_of(100.0f)},
        {"cutoff 20000 Hz", filter(FilterMode::LowPass, 20000.0f), "cutoff",
         DocumentValue::decimal(20000.0f), cutoff_of(20000.0f)},
        {"gain 99 dB is clamped to 12", Device{GainDevice{99.0f}}, "gain",
         DocumentValue::decimal(99.0f), 12.0f},
        {"a key the kind lacks", Device{GainDevice{}}, "pan", std::nullopt, std::nullopt},
    };
    // Each case checks both the held value and the engine value, so a case with no key expects
    // none from both.
    for (const Case& c : cases) {
        EXPECT_EQ(device_param_value(c.device, key(c.key)), c.value) << c.what;
        EXPECT_EQ(resolve_device_param_value(c.device, key(c.key)), c.engine) << c.what;
    }
    // 440 Hz is note 69 and 20000 Hz note 135.07623, up to f32 rounding.
    EXPECT_NEAR(cutoff_of(440.0f), 69.0f, 1e-4f);
    EXPECT_NEAR(cutoff_of(20000.0f), 135.07623f, 1e-4f);
}

// Depth times the declaration's scale. Pan: 50 × 0.01 = 0.5. Cutoff: 1 × 12 = 12. A choice such as
// the distortion's "type" keeps 3.5 unchanged. The delay's scale of 1 leaves 2. A key the kind
// lacks gives none.
TEST(DeviceParams, DepthsScaleIntoEngineUnits) {
    EXPECT_EQ(scale_param_depth(Device{PanDevice{}}, key("pan"), 50.0f), 50.0f * 0.01f);
    // In f32, 50 × 0.01 equals 0.5 exactly, so the scaled depth and the literal agree.
    EXPECT_EQ(scale_param_depth(Device{PanDevice{}}, key("pan"), 50.0f), 0.5f);
    EXPECT_EQ(scale_param_depth(Device{FilterDevice{}}, key("cutoff"), 1.0f), 12.0f);
    EXPECT_EQ(scale_param_depth(Device{DistortionDevice{}}, key("type"), 3.5f), 3.5f);
    EXPECT_EQ(scale_param_depth(Device{DelayDevice{}}, key("delay"), 2.0f), 2.0f);
    EXPECT_EQ(scale_param_depth(Device{CompressorDevice{}}, key("mix"), 1.0f), std::nullopt);
}

// Checks the previous value that is returned and the device afterwards. A value of the wrong kind,
// or a key of another kind, must return none and leave the device equal to `initial`.
TEST(DeviceParams, SubtractiveSettingsAreWrittenClamped) {
    SubtractiveDevice initial;
    initial.gain = -9.0f;
    initial.filter_mode = FilterMode::HighPass;
    initial.release = 300.0f;
    struct Case {
        const char* what;
        const char* key;
        DocumentValue value;
        std::optional<DocumentValue> previous;
        SubtractiveDevice after;
    };
    // Copies `initial` and applies one change, so each expected device differs from the start in a
    // single field.
    const auto with = [&](auto change) {
        SubtractiveDevice d = initial;
        change(d);
        return d;
    };
    // The mode 9 clamps to the last index, Notch, and the previous HighPass is reported as index
    // 1. A gain of 20 clamps to 6, and a release of 9000 clamps to the release declaration's
    // maximum of 5000.
    const Case cases[] = {
        {"a filter mode past the last is Notch", "filter_mode", DocumentValue::integer(9),
         DocumentValue::integer(1), with([](auto& d) { d.filter_mode = FilterMode::Notch; })},
        {"a gain of 20 dB is 6", "gain", DocumentValue::decimal(20.0f),
         DocumentValue::decimal(-9.0f), with([](auto& d) { d.gain = 6.0f; })},
        {"the release through its own declaration", "release", DocumentValue::decimal(9000.0f),
         DocumentValue::decimal(300.0f), with([](auto& d) { d.release = 5000.0f; })},
        {"an integer for a number", "gain", DocumentValue::integer(1), std::nullopt, initial},
        {"a decimal for a choice", "osc_kind", DocumentValue::decimal(2.0f), std::nullopt, initial},
        {"a bool", "sustain", DocumentValue::boolean(true), std::nullopt, initial},
        {"a key of another kind", "mix", DocumentValue::decimal(1.0f), std::nullopt, initial},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy, so no write carries into the next case.
        SubtractiveDevice device = initial;
        EXPECT_EQ(set_subtractive_param(device, key(c.key), c.value), c.previous) << c.what;
        EXPECT_EQ(device, c.after) << c.what;
    }
}

// The vectors are filled before the allocation scope opens. Then every key of every kind, plus an
// absent one, is looked up on every device inside the scope.
TEST(DeviceParams, LookupsAllocateNothing) {
    const std::vector<Device> devices = one_of_each();
    std::vector<DeviceParamId> keys;
    for (const Device& device : devices) {
        for (const DeviceParamId& id : device_param_ids(device.kind())) keys.push_back(id);
    }
    // A key no kind declares, so the miss path is also run under the scope.
    keys.push_back(key("absent"));
    SubtractiveDevice synth;
    std::size_t found = 0;
    // Counting starts here, after the allocating setup above.
    support::testing::AllocationScope scope;
    for (const Device& device : devices) {
        for (const DeviceParamId& id : keys) {
            found += device_param_spec(device, id).has_value();
            found += device_param_value(device, id).has_value();
            found += resolve_device_param_value(device, id).has_value();
            found += scale_param_depth(device, id, 1.0f).has_value();
        }
    }
    for (const DeviceParamId& id : device_param_ids(DeviceKind::Subtractive))
        set_subtractive_param(synth, id, DocumentValue::decimal(1.0f));
    EXPECT_TRUE(scope.none());
    // Guards against a test that passes while no lookup actually found anything.
    EXPECT_GT(found, 0u);
}

}  // namespace
}  // namespace kalvo::document
