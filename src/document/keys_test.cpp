// Orders and equalities of ids, short keys, paths, asset load errors and modulation keys.
#include <compare>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/document/faults.hpp"
#include "src/document/ids.hpp"
#include "src/document/keys.hpp"
#include "src/document/paths.hpp"
#include "support/debug.hpp"

namespace kalvo::document {
namespace {

using std::strong_ordering;
constexpr strong_ordering less = strong_ordering::less;
constexpr strong_ordering equal = strong_ordering::equal;
constexpr strong_ordering greater = strong_ordering::greater;

// Flips less and greater and keeps equal, since 0 <=> less is greater; the tests use it to check
// that swapping the operands reverses each result.
strong_ordering reversed(strong_ordering o) { return 0 <=> o; }

template <typename Id>
Id id(std::uint64_t low, std::uint64_t high = 0) {
    // Takes the low word first, while from_u64s takes the high word first: id<ClipId>(1) is high
    // 0, low 1, and its text ends in 0001.
    return Id::from_u64s(high, low);
}

template <typename Key>
Key key(std::string_view text) {
    // Dereferences the result of from_text unchecked, so each caller here passes text that fits
    // the key's capacity.
    return *Key::from_text(text);
}

TEST(Ids, OrderByFirstDifferingByteAndStayDistinctTypes) {
    const ClipId a = id<ClipId>(1);              // 00…01
    const ClipId b = id<ClipId>(0, 1ULL << 56);  // 01…00
    // The high word holds the first bytes: b's first byte is 01 and a's is 00, so a sorts first
    // though its low word is the larger.
    EXPECT_EQ(a <=> b, less);
    EXPECT_EQ(b <=> a, greater);
    EXPECT_EQ(a <=> id<ClipId>(1), equal);
    // debug_text wraps the id in its type name, while the fmt formatter prints the bare UUID text.
    EXPECT_EQ(support::debug_text(b), "ClipId(01000000-0000-0000-0000-000000000000)");
    EXPECT_EQ(fmt::format("{}", a), "00000000-0000-0000-0000-000000000001");
    // Checks at compile time that the two id kinds are distinct types.
    static_assert(!std::is_same_v<ClipId, FolderId>);
}

TEST(ShortKeys, CapacitiesAreExact) {
    const std::string instance = "00000000-0000-0000-0000-000000000001";
    struct Case {
        std::size_t length;
        bool core_input;    // 47 bytes
        bool device_param;  // 31 bytes
    };
    // Lengths 31 and 32 straddle the 31-byte limit and 47 and 48 the 47-byte limit; 43 and 44 are
    // the lengths of the prefixed keys built below.
    const Case cases[] = {{31, true, true},  {32, true, false}, {43, true, false},
                          {44, true, false}, {47, true, false}, {48, false, false}};
    for (const Case& c : cases) {
        const std::string text(c.length, 'k');
        // OutputId shares CoreInputId's capacity and ModulatorParamId shares DeviceParamId's, so
        // each pair is checked against one column.
        EXPECT_EQ(CoreInputId::from_text(text).has_value(), c.core_input) << c.length;
        EXPECT_EQ(OutputId::from_text(text).has_value(), c.core_input) << c.length;
        EXPECT_EQ(DeviceParamId::from_text(text).has_value(), c.device_param) << c.length;
        EXPECT_EQ(ModulatorParamId::from_text(text).has_value(), c.device_param) << c.length;
    }
    // enabled: is 8 bytes and a UUID text 36, so 44 bytes; weight: gives 43; both fit within 47
    // and neither would fit a 31-byte key.
    EXPECT_EQ(CoreInputId::from_text("enabled:" + instance)->view().size(), 44u);
    EXPECT_EQ(CoreInputId::from_text("weight:" + instance)->view().size(), 43u);
    // The error carries the capacity that was exceeded.
    EXPECT_EQ(CoreInputId::from_text(std::string(48, 'k')).error().capacity, 47u);
    EXPECT_EQ(DeviceParamId::from_text(std::string(32, 'k')).error().capacity, 31u);
}

TEST(ShortKeys, OrderIsByteWisePrefixFirstAndEqualityIsCaseSensitive) {
    struct Case {
        const char* a;
        const char* b;
        strong_ordering expected;
    };
    // Byte-wise: condition and count differ at n against u; weight is a prefix of weight: and
    // sorts first; B (0x42) sorts before b (0x62); z sorts after enabled:x though it is shorter,
    // so length does not come first.
    const Case cases[] = {
        {"condition", "count", less}, {"bpm", "count", less}, {"count", "count", equal},
        {"weight", "weight:", less},  {"Bpm", "bpm", less},   {"z", "enabled:x", greater},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(key<CoreInputId>(c.a) <=> key<CoreInputId>(c.b), c.expected) << c.a;
        EXPECT_EQ(key<DeviceParamId>(c.a) <=> key<DeviceParamId>(c.b), c.expected) << c.a;
        // Equality has to agree with the order, so keys differing only in case are unequal.
        EXPECT_EQ(key<CoreInputId>(c.a) == key<CoreInputId>(c.b), c.expected == equal) << c.a;
    }
}

// Paths, shared by the three orders.
const InstanceId i1 = id<InstanceId>(1), i2 = id<InstanceId>(2);
// Each pair is built from low words 1 and 2, so the first of each pair sorts before the second.
const ClipInputId in1 = id<ClipInputId>(1), in2 = id<ClipInputId>(2);
const ChannelId ch1 = id<ChannelId>(1), ch2 = id<ChannelId>(2);
const StepId st1 = id<StepId>(1), st2 = id<StepId>(2);
const ModulatorId m1 = id<ModulatorId>(1), m2 = id<ModulatorId>(2);

// Builders for each InputPath alternative, in tag order: CoreInput 0, InstanceInput 1,
// InstanceContext 2, DeviceParam 3, ModulatorParam 4.
InputPath core(const char* k) { return {InputPath::CoreInput{key<CoreInputId>(k)}}; }
InputPath instance_input(InstanceId i, ClipInputId in) { return {InputPath::InstanceInput{i, in}}; }
InputPath instance_context(InstanceId i) { return {InputPath::InstanceContext{i}}; }
InputPath device(ChannelId c, StepId s, const char* p) {
    return {InputPath::DeviceParam{{c, s, key<DeviceParamId>(p)}}};
}
InputPath modulator(ModulatorId m, const char* p) {
    return {InputPath::ModulatorParam{m, key<ModulatorParamId>(p)}};
}

// The stored forms of a model path (tags shift in V5, which has no InstanceContext).
InputPathV11 to_v11(const InputPath& p) {
    // DeviceParam is rebuilt field by field because the model and the stored form hold different
    // path structs; the other alternatives are shared types and go across as they are.
    return std::visit(
        [](const auto& v) -> InputPathV11 {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, InputPath::DeviceParam>) {
                return {InputPathV11::DeviceParam{{v.path.channel, v.path.step, v.path.param}}};
            } else {
                return {v};
            }
        },
        p.value);
}
// Returns nothing for InstanceContext, which the format-5 variant lacks; the other alternatives
// keep their relative order, with DeviceParam moving to tag 2.
std::optional<InputPathV5> to_v5(const InputPath& p) {
    return std::visit(
        [](const auto& v) -> std::optional<InputPathV5> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, InputPath::DeviceParam>) {
                return InputPathV5{
                    InputPathV5::DeviceParam{{v.path.channel, v.path.step, v.path.param}}};
            } else if constexpr (std::is_same_v<T, InputPath::InstanceContext>) {
                return std::nullopt;
            } else {
                return InputPathV5{v};
            }
        },
        p.value);
}

TEST(InputPaths, OrdersCompareTagsThenFieldsInOrder) {
    struct Case {
        InputPath a, b;
        strong_ordering expected;
    };
    // E.g. core zzz sorts before instance_input(i1, in1) because tag 0 beats tag 1 before any
    // field is read; device(ch1, st2, a) sorts before device(ch2, st1, a) because the channel
    // decides before the step.
    const Case cases[] = {
        // across tags
        {core("zzz"), instance_input(i1, in1), less},
        {instance_input(i2, in2), instance_context(i1), less},
        {instance_context(i2), device(ch1, st1, "a"), less},
        {device(ch2, st2, "z"), modulator(m1, "a"), less},
        {core("a"), modulator(m1, "a"), less},
        // within a variant, field by field
        {core("bpm"), core("count"), less},
        {core("count"), core("counter"), less},
        {core("bpm"), core("bpm"), equal},
        {instance_input(i1, in2), instance_input(i2, in1), less},
        {instance_input(i1, in1), instance_input(i1, in2), less},
        {instance_context(i1), instance_context(i1), equal},
        {instance_context(i1), instance_context(i2), less},
        {device(ch1, st1, "mix"), device(ch1, st1, "cutoff"), greater},
        {device(ch1, st2, "a"), device(ch2, st1, "a"), less},
        {device(ch1, st2, "a"), device(ch1, st1, "z"), greater},
        {modulator(m1, "frequency"), modulator(m1, "bipolar"), greater},
        {modulator(m2, "bipolar"), modulator(m1, "frequency"), greater},
    };
    for (const Case& c : cases) {
        const std::string what = support::debug_text(c.a) + " vs " + support::debug_text(c.b);
        EXPECT_EQ(cmp_model_input_path(c.a, c.b), c.expected) << what;
        // Swapping the operands must give the reversed result.
        EXPECT_EQ(cmp_model_input_path(c.b, c.a), reversed(c.expected)) << what;
        EXPECT_EQ(c.a == c.b, c.expected == equal) << what;
        // The V11 form keeps the model's tag order, so the same expectation holds.
        EXPECT_EQ(cmp_input_path(to_v11(c.a), to_v11(c.b)), c.expected) << what;
        const auto a5 = to_v5(c.a), b5 = to_v5(c.b);
        // Cases with an InstanceContext side have no format-5 form and are skipped; for the rest
        // the shifted tags keep the same relative order.
        if (a5 && b5) {
            EXPECT_EQ(cmp_input_path_v5(*a5, *b5), c.expected) << what;
        }
    }
}

TEST(InputPaths, StoredTagsDiffer) {
    // In the format-5 form DeviceParam is tag 2, below ModulatorParam; in format 11 and the
    // model InstanceContext is tag 2, below both.
    EXPECT_EQ(to_v5(device(ch2, st2, "z"))->value.index(), 2u);
    // DeviceParam at tag 2 and ModulatorParam at tag 3 keep device before modulator in format 5.
    EXPECT_EQ(cmp_input_path_v5(*to_v5(device(ch2, st2, "z")), *to_v5(modulator(m1, "a"))), less);
    EXPECT_EQ(cmp_input_path(to_v11(instance_context(i2)), to_v11(device(ch1, st1, "a"))), less);
    EXPECT_EQ(cmp_input_path(to_v11(instance_context(i2)), to_v11(modulator(m1, "a"))), less);
    // Input and context targets of one instance are two targets.
    EXPECT_NE(instance_input(i1, in1), instance_context(i1));
}

TEST(InputPaths, OrderedMapsKeepThePathOrder) {
    // The connection records keep their maps in these orders.
    std::map<InputPathV11, int> v11;
    std::map<InputPathV5, int> v5;
    const InputPath paths[] = {modulator(m1, "a"),   device(ch1, st1, "mix"),
                               instance_context(i1), instance_input(i1, in1),
                               core("count"),        core("bpm")};
    for (const InputPath& p : paths) {
        // Paths go in out of order, so the checks below see the map's own ordering.
        v11[to_v11(p)] = 0;
        // The InstanceContext path has no format-5 form and is left out of v5.
        if (auto stored = to_v5(p)) v5[*stored] = 0;
    }
    // The order ignores the context key, so this overwrites the existing instance_context(i1)
    // entry and the size stays 6.
    v11[to_v11(InputPath{InputPath::InstanceContext{i1, ContextKey::Tempo}})] = 1;  // the same key
    std::vector<std::string> texts;
    for (const auto& [path, n] : v11) texts.push_back(support::debug_text(path));
    // Expected v11 order: core bpm, core count, instance input, instance context, device,
    // modulator; index 3 is the context.
    ASSERT_EQ(v11.size(), 6u);
    EXPECT_EQ(texts.front(), R"(CoreInput(CoreInputId("bpm")))");
    EXPECT_EQ(texts[3].substr(0, 15), "InstanceContext");
    EXPECT_EQ(texts.back().substr(0, 14), "ModulatorParam");
    // v5 lacks the context: core bpm, core count, instance input, device, modulator, so the fourth
    // entry is the device at tag 2.
    ASSERT_EQ(v5.size(), 5u);
    EXPECT_EQ(std::next(v5.begin(), 3)->first.value.index(), 2u);  // DeviceParam
}

TEST(AssetLoadErrors, OrderByTagThenText) {
    using E = AssetLoadError;
    struct Case {
        AssetLoadError a, b;
        strong_ordering expected;
    };
    // b against ab is greater because the first byte decides; B sorts before a by byte value;
    // across tags, CannotOpen zzz sorts before CannotRead a whatever the text.
    const Case cases[] = {
        {{E::CannotOpen{"a"}}, {E::CannotOpen{"b"}}, less},
        {{E::CannotOpen{"ab"}}, {E::CannotOpen{"abc"}}, less},
        {{E::CannotOpen{"b"}}, {E::CannotOpen{"ab"}}, greater},
        {{E::CannotOpen{"zzz"}}, {E::CannotRead{"a"}}, less},
        {{E::CannotDecode{"x"}}, {E::CannotDecode{"x"}}, equal},
        {{E::FormatChanged{"B"}}, {E::FormatChanged{"a"}}, less},
        {{E::TooLong{}}, {E::TooLong{}}, equal},
        {{E::NoFileSystem{}}, {E::MissingFromBundle{}}, less},
        {{E::ContentChanged{}}, {E::CannotRead{"z"}}, greater},
        {{E::FormatChanged{"z"}}, {E::TooLong{}}, less},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cmp_asset_load_error(c.a, c.b), c.expected) << fmt::format("{} vs {}", c.a, c.b);
        EXPECT_EQ(cmp_asset_load_error(c.b, c.a), reversed(c.expected));
    }
}

TEST(PathKeys, EqualityTakesOwnerTargetAndSource) {
    // The owners differ only in their low word, 10 against 11.
    const support::Uuid owner_a = support::Uuid::from_u64s(0, 10);
    const support::Uuid owner_b = support::Uuid::from_u64s(0, 11);
    const SourceRef context{SourceRef::Context{}};
    const SourceRef input{SourceRef::Input{in1}};
    struct Case {
        PathKey a, b;
        bool equal;
    };
    // Each case changes one part of the first key: owner, target, source variant or source id.
    const Case cases[] = {
        {{core("bpm"), owner_a, input}, {core("bpm"), owner_a, input}, true},
        {{core("bpm"), owner_a, input}, {core("bpm"), owner_b, input}, false},  // owners differ
        {{core("bpm"), owner_a, context}, {core("bpm"), owner_a, context}, true},
        {{core("bpm"), owner_a, context}, {core("count"), owner_a, context}, false},
        {{core("bpm"), owner_a, context}, {core("bpm"), owner_b, context}, false},
        {{core("bpm"), owner_a, context}, {core("bpm"), owner_a, input}, false},
        {{core("bpm"), owner_a, input},
         {core("bpm"), owner_a, SourceRef{SourceRef::Input{in2}}},
         false},
        {{core("bpm"), owner_a, SourceRef{SourceRef::Modulator{m1}}},
         {core("bpm"), owner_a, SourceRef{SourceRef::Input{id<ClipInputId>(1)}}},
         false},  // same bytes, another variant
        {{instance_context(i1), owner_a, context}, {instance_context(i1), owner_a, context}, true},
        {{device(ch1, st1, "mix"), owner_a, input},
         {device(ch1, st1, "Mix"), owner_a, input},
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(eq_path_key(c.a, c.b), c.equal)
            << support::debug_text(c.a.target) << " / " << support::debug_text(c.b.target);
        EXPECT_EQ(eq_path_key(c.b, c.a), c.equal);
        // Keys that compare equal must hash alike for a hash map to find them; unequal keys are
        // not required to hash apart.
        if (c.equal) {
            EXPECT_EQ(support::KeyedHash<PathKey>{}(c.a), support::KeyedHash<PathKey>{}(c.b));
        }
    }
}

TEST(InputPaths, KeyHashMaps) {
    // The map needs both the InputPath hash and ==; the lookups check that each goes by tag and
    // fields.
    support::HashMap<InputPath, int> map;
    map[core("bpm")] = 1;
    map[instance_context(i1)] = 2;
    map[device(ch1, st1, "mix")] = 3;
    EXPECT_EQ(map.at(core("bpm")), 1);
    EXPECT_EQ(map.at(instance_context(i1)), 2);
    // instance_input(i1, in1) shares i1 with the stored context entry but differs in tag, so it is
    // not found.
    EXPECT_EQ(map.count(instance_input(i1, in1)), 0u);
    EXPECT_EQ(map.at(device(ch1, st1, "mix")), 3);
}

}  // namespace
}  // namespace kalvo::document
