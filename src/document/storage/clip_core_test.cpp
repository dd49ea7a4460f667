/*
 * Checks that each clip core format version reads each clip variant, and pins where the versions
 * differ. Version 1 is read from a parsed value tree, dispatching a string or one-key object to
 * `clip_core_v1_from_value` and anything else to `AnyClipCoreV1Variants::read`. Later versions
 * read straight from the stream through their entry functions. Results are rendered by `part_text`
 * overloads chosen with `std::visit` in `core_text`, or shown as error text. A row table holds one
 * input and one expectation per version, where `"="` repeats the previous column and `{V}` becomes
 * the version number. Further tests cover format 1 tree versus stream reading, variant-id indices,
 * where the reader stops, and error positions.
 */
#include "src/document/storage/clip_core.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

#include "support/testing/json_reading.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;

// Ids keep their order and duplicates, separated by spaces inside brackets, so an empty list
// prints `[]`.
std::string ids_text(const std::vector<InstanceId>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i)
        text += (i == 0 ? "" : " ") + std::to_string(ids[i].uuid.low_u64());
    return text + "]";
}

std::string range_text(const ClipRange& r) {
    return fmt::format("{} {} {} {}", r.head_start, r.body_start, r.tail_start, r.tail_end);
}

// There is one overload per core alternative, so the generic lambda in `core_text` resolves for
// every variant. A new alternative without an overload stops `core_text` from compiling.
std::string part_text(const AudioCoreV1& c) {
    return fmt::format("audio {} {}", c.asset_id.uuid.low_u64(), range_text(c.range));
}
std::string part_text(const AudioCoreV3& c) {
    // Any load other than `Stream` prints as `in_memory`.
    const auto* stream = std::get_if<LoadModeV3::Stream>(&c.load.value);
    return fmt::format("audio {} {} {}", c.asset_id.uuid.low_u64(), range_text(c.range),
                       stream ? fmt::format("stream {}", stream->prefetch_ms) : "in_memory");
}
std::string part_text(const StackCoreV1& c) { return "stack " + ids_text(c.layers); }
std::string part_text(const SequenceCoreV1& c) { return "sequence " + ids_text(c.stages); }
std::string part_text(const ChoiceCoreV1& c) { return "choice " + ids_text(c.options); }
std::string part_text(const ChoiceCoreV8& c) {
    const auto* random = std::get_if<ChoiceModeV8::Random>(&c.mode.value);
    return "choice " + ids_text(c.options) +
           (random ? fmt::format(" random {}", random->seed) : " selection");
}
// An absent child prints as `none`, which covers both a missing key and an explicit null.
std::string child_text(const std::optional<InstanceId>& child) {
    return child ? std::to_string(child->uuid.low_u64()) : "none";
}
std::string part_text(const LoopCoreV1& c) { return "loop " + child_text(c.child); }
std::string part_text(const LoopCoreV12& c) {
    return "loop " + child_text(c.child) + (c.mode == LoopModeV12::Count ? " count" : " forever");
}
// Only the note count and the four range boundaries are shown, not the notes themselves.
std::string part_text(const NotesCoreV5& c) {
    return fmt::format("notes {} range {} {} {} {}", c.notes.size(), c.range.head_start.ticks,
                       c.range.body_start.ticks, c.range.tail_start.ticks, c.range.tail_end.ticks);
}
std::string part_text(const UncheckedNotesV10& c) {
    return fmt::format("notes {} body {}", c.notes.size(), c.body_length.ticks);
}
std::string part_text(const UncheckedTimelineV10& c) {
    return fmt::format("timeline {} lanes body {}", c.lanes.size(), c.body_length.ticks);
}

template <typename Core>
std::string core_text(const Core& core) {
    return std::visit([](const auto& part) { return part_text(part); }, core.value);
}

template <typename Core>
std::string core_outcome(const std::expected<Core, json::ReadError>& result) {
    return result ? core_text(*result) : support::testing::error_text(result.error());
}

// Format 1: the value tree split as the clip reader splits it, a string or a one-key object
// into id and content; other values through the toolkit's entry.
std::string read_v1(std::string_view text) {
    // The whole text is parsed before any id is looked at. That is why `{"Audio": tru}` gives a
    // literal syntax error here but an unknown-variant error in the stream columns.
    const auto tree = json::parse_json(text);
    if (!tree) return support::testing::error_text(tree.error());
    // A bare string is an id with no content, signalled by a null value pointer.
    if (tree->kind() == json::JsonKind::String)
        return core_outcome(clip_core_v1_from_value(tree->as_string(), nullptr));
    // Only an object with exactly one member is split into id and content. Empty or multi-key
    // objects, numbers, arrays and null fall through to the toolkit's entry, which produces the
    // `string or map` and `single key` errors in the table.
    if (tree->kind() == json::JsonKind::Object && tree->as_object().size() == 1) {
        const json::JsonMember& member = tree->as_object().front();
        return core_outcome(clip_core_v1_from_value(member.key, &member.value));
    }
    return core_outcome(AnyClipCoreV1Variants::read(json::TreeInput(*tree)));
}

// A stream entry, read whole.
template <typename Core, std::expected<Core, json::ReadError> (*Entry)(json::JsonReader&)>
std::string read_entry(std::string_view text) {
    return core_outcome(support::testing::read_text(text, Entry));
}

// The order must match both `readers` and the six `expected` columns, since all three are indexed
// by the same `v`.
constexpr std::array<std::string_view, 6> versions{"V1", "V3", "V5", "V8", "V10", "V12"};

// Versions 3 and later use their own stream entry functions, while version 1 goes through the tree
// path above.
std::string (*const readers[6])(std::string_view) = {
    read_v1,
    read_entry<AnyClipCoreV3, &read_clip_core_v3>,
    read_entry<AnyClipCoreV5, &read_any_clip_core_v5>,
    read_entry<AnyClipCoreV8, &read_any_clip_core_v8>,
    read_entry<AnyClipCoreV10, &read_any_clip_core_v10>,
    read_entry<AnyClipCoreV12, &read_any_clip_core_v12>,
};

// "{V}" stands for the version's number.
std::string expand(std::string_view text, std::string_view version) {
    std::string out(text);
    // `substr(1)` drops the leading `V`, so `AnyClipCoreV{V}` with `"V10"` becomes
    // `AnyClipCoreV10`. Each pass removes one `{V}` without adding another, so the loop ends.
    for (std::size_t at; (at = out.find("{V}")) != std::string::npos;)
        out.replace(at, 3, version.substr(1));
    return out;
}

struct CoreTextRow {
    std::string text;
    // V1 (tree), V3, V5, V8, V10, V12 (stream); "=" repeats the column before.
    std::array<std::string, 6> expected;
};

// The asset and the first instance share the same text, so both print as low bits 1.
const std::string asset_json = "\"00000000-0000-0000-0000-000000000001\"";
const std::string instance1_json = "\"00000000-0000-0000-0000-000000000001\"";
const std::string instance2_json = "\"00000000-0000-0000-0000-000000000002\"";

// Unknown-id messages list the ids each version knows: five for V1 and V3, six with `notes` for V5
// and V8, and seven with `timeline` for V10 and V12.
const std::string unknown5 = "one of `audio`, `stack`, `sequence`, `choice`, `loop`";
const std::string unknown6 = unknown5 + ", `notes`";
const std::string unknown7 = unknown6 + ", `timeline`";
// This is reported when a variant that needs fields is written as a bare string. `newtype_alone`
// is the V10-on counterpart for `notes` and `timeline`, whose content is a single nested struct.
const std::string struct_alone = "invalid type: unit variant, expected struct variant";
const std::string newtype_alone = "invalid type: unit variant, expected newtype variant";
// The V1 tree reader accepts only named fields, so any positional array content gets this error.
const std::string seq_v1 = "invalid type: sequence, expected struct variant";
// A positional array with more elements than the version has fields ends with this error, for
// example a V3 `choice` given a mode.
const std::string trailing = "syntax: trailing element";
const std::string order =
    "clip range boundaries are out of order: expected head_start <= body_start <= tail_start <= "
    "tail_end";

std::vector<CoreTextRow> core_text_rows() {
    const std::string range =
        R"({"head_start": 0, "body_start": 0, "tail_start": 10, "tail_end": 10})";
    // Read each row left to right as V1, V3, V5, V8, V10, V12. For example, audio without `load`
    // reads in V1 but fails from V3 on, and `notes` changes from a range record in V5 and V8 to a
    // body length from V10.
    return {
        // audio
        {R"({"audio": {"asset_id": )" + asset_json + R"(, "range": )" + range +
             R"(, "load": "in_memory"}})",
         {"audio 1 0 0 10 10", "audio 1 0 0 10 10 in_memory", "=", "=", "=", "="}},
        {R"({"audio": {"asset_id": )" + asset_json + R"(, "range": [0, 0, 10, 10]}})",
         {"audio 1 0 0 10 10", "missing field `load`", "=", "=", "=", "="}},
        {R"({"audio": [)" + asset_json + R"(, [0, 0, 10, 10], {"stream": {"prefetch_ms": 250}}]})",
         {seq_v1, "audio 1 0 0 10 10 stream 250", "=", "=", "=", "="}},
        {R"({"audio": [)" + asset_json + R"(, [0, 0, 10, 10]]})",
         {seq_v1,
          "invalid length 2, expected struct variant AnyClipCoreV{V}::Audio with 3 elements", "=",
          "=", "=", "="}},
        {R"({"audio": {"asset_id": )" + asset_json +
             R"(, "range": [0, 0, 10, 9], "load": "in_memory"}})",
         {order, "=", "=", "=", "=", "="}},
        {R"({"audio": {"range": [0, 0, 10, 10]}})",
         {"missing field `asset_id`", "=", "=", "=", "=", "="}},
        {R"({"audio": {"asset_id": 1, "range": [0, 0, 10, 10]}})",
         {"invalid type: integer `1`, expected a formatted UUID string", "=", "=", "=", "=", "="}},
        {R"({"audio": {"asset_id": )" + asset_json + R"(, "range": null, "load": "in_memory"}})",
         {"invalid type: null, expected struct Fields", "=", "=", "=", "=", "="}},
        {R"("audio")", {struct_alone, "=", "=", "=", "=", "="}},
        // stack and sequence
        {R"({"stack": {"layers": [)" + instance1_json + ", " + instance2_json + ", " +
             instance1_json + "]}}",
         {"stack [1 2 1]", "=", "=", "=", "=", "="}},
        {R"({"stack": [[)" + instance1_json + "]]}", {seq_v1, "stack [1]", "=", "=", "=", "="}},
        {R"({"stack": [)" + instance1_json + "]}",
         {seq_v1, "invalid type: string " + instance1_json + ", expected a sequence", "=", "=", "=",
          "="}},
        {R"({"stack": {}})", {"missing field `layers`", "=", "=", "=", "=", "="}},
        {R"({"stack": {"layers": [], "layers": []}})",
         {"stack []", "duplicate field `layers`", "=", "=", "=", "="}},
        {R"({"stack": null})",
         {"invalid type: null, expected struct variant",
          "invalid type: null, expected struct variant AnyClipCoreV{V}::Stack", "=", "=", "=",
          "="}},
        {R"("stack")", {struct_alone, "=", "=", "=", "=", "="}},
        {R"({"sequence": {"stages": [], "extra": {"deep": [1]}}})",
         {"sequence []", "=", "=", "=", "=", "="}},
        {R"({"sequence": [[)" + instance2_json + ", " + instance1_json + "]]}",
         {seq_v1, "sequence [2 1]", "=", "=", "=", "="}},
        {R"("sequence")", {struct_alone, "=", "=", "=", "=", "="}},
        // choice: "mode" from V8 on
        {R"({"choice": {"options": [)" + instance1_json + "]}}",
         {"choice [1]", "=", "=", "missing field `mode`", "=", "="}},
        {R"({"choice": {"options": [)" + instance1_json + R"(], "mode": {"random": [7]}}})",
         {"choice [1]", "=", "=", "choice [1] random 7", "=", "="}},
        {R"({"choice": {"options": [], "mode": {"random": {"seed": 7}}}})",
         {"choice []", "=", "=", "choice [] random 7", "=", "="}},
        {R"({"choice": {"options": [], "mode": "random"}})",
         {"choice []", "=", "=", struct_alone, "=", "="}},
        {R"({"choice": {"options": [], "mode": {"selection": null}}})",
         {"choice []", "=", "=", "choice [] selection", "=", "="}},
        {R"({"choice": {"options": [], "mode": {"selection": 1}}})",
         {"choice []", "=", "=", "invalid type: integer `1`, expected unit variant", "=", "="}},
        {R"({"choice": [[], "selection"]})",
         {seq_v1, trailing, "=", "choice [] selection", "=", "="}},
        {R"({"choice": [[]]})",
         {seq_v1, "choice []", "=",
          "invalid length 1, expected struct variant AnyClipCoreV{V}::Choice with 2 elements", "=",
          "="}},
        {R"("choice")", {struct_alone, "=", "=", "=", "=", "="}},
        // loop: "child" optional, "mode" only in V12
        {R"({"loop": {}})", {"loop none", "=", "=", "=", "=", "missing field `mode`"}},
        {R"({"loop": {"child": null, "mode": "count"}})",
         {"loop none", "=", "=", "=", "=", "loop none count"}},
        {R"({"loop": {"child": )" + instance2_json + R"(, "mode": "forever"}})",
         {"loop 2", "=", "=", "=", "=", "loop 2 forever"}},
        {R"({"loop": {"mode": {"count": 3}}})",
         {"loop none", "=", "=", "=", "=", "invalid type: integer `3`, expected unit variant"}},
        {R"({"loop": [null, "count"]})", {seq_v1, trailing, "=", "=", "=", "loop none count"}},
        {R"({"loop": [)" + instance1_json + "]}",
         {seq_v1, "loop 1", "=", "=", "=",
          "invalid length 1, expected struct variant AnyClipCoreV12::Loop with 2 elements"}},
        {R"({"loop": []})",
         {seq_v1, "invalid length 0, expected struct variant AnyClipCoreV{V}::Loop with 1 element",
          "=", "=", "=",
          "invalid length 0, expected struct variant AnyClipCoreV12::Loop with 2 elements"}},
        {R"("loop")", {struct_alone, "=", "=", "=", "=", "="}},
        // notes: a record {notes, range} in V5 and V8, an UncheckedNotesV10 from V10 on
        {R"({"notes": {"notes": {}, "range": [0, 0, 0, 0]}})",
         {"unknown variant `notes`, expected " + unknown5, "=", "notes 0 range 0 0 0 0", "=",
          "missing field `body_length`", "="}},
        {R"({"notes": {"notes": {}, "body_length": 0}})",
         {"unknown variant `notes`, expected " + unknown5, "=", "missing field `range`", "=",
          "notes 0 body 0", "="}},
        {R"({"notes": [{}, [-1, 0, 0, 5]]})",
         {"unknown variant `notes`, expected " + unknown5, "=", "notes 0 range -1 0 0 5", "=",
          "invalid type: sequence, expected a signed 64-bit integer", "="}},
        {R"({"notes": [{}, 0]})",
         {"unknown variant `notes`, expected " + unknown5, "=",
          "invalid type: integer `0`, expected struct Fields", "=", "notes 0 body 0", "="}},
        {R"({"notes": {"notes": {}, "body_length": -1241856000}})",
         {"unknown variant `notes`, expected " + unknown5, "=", "missing field `range`", "=",
          "a notes clip's `body_length` is -1 beats; it can't be negative", "="}},
        {R"({"notes": 5})",
         {"unknown variant `notes`, expected " + unknown5, "=",
          "invalid type: integer `5`, expected struct variant AnyClipCoreV{V}::Notes", "=",
          "invalid type: integer `5`, expected struct UncheckedNotesV10", "="}},
        {R"("notes")",
         {"unknown variant `notes`, expected " + unknown5, "=", struct_alone, "=", newtype_alone,
          "="}},
        // timeline from V10 on
        {R"({"timeline": {"lanes": [], "body_length": 0}})",
         {"unknown variant `timeline`, expected " + unknown5, "=",
          "unknown variant `timeline`, expected " + unknown6, "=", "timeline 0 lanes body 0", "="}},
        {R"({"timeline": [[], -620928000]})",
         {"unknown variant `timeline`, expected " + unknown5, "=",
          "unknown variant `timeline`, expected " + unknown6, "=", "the body is -0.5 beats long",
          "="}},
        {R"("timeline")",
         {"unknown variant `timeline`, expected " + unknown5, "=",
          "unknown variant `timeline`, expected " + unknown6, "=", newtype_alone, "="}},
        // ids are case-sensitive; unknown ids fail before their content is read
        {R"({"Audio": tru})",
         {"syntax: invalid literal", "unknown variant `Audio`, expected " + unknown5,
          "unknown variant `Audio`, expected " + unknown6, "=",
          "unknown variant `Audio`, expected " + unknown7, "="}},
        {R"("Stack")",
         {"unknown variant `Stack`, expected " + unknown5, "=",
          "unknown variant `Stack`, expected " + unknown6, "=",
          "unknown variant `Stack`, expected " + unknown7, "="}},
        // the one-key object
        {R"({"stack": {"layers": []}, "sequence": {"stages": []}})",
         {"invalid value: map, expected map with a single key",
          "syntax: expected `}` after the variant", "=", "=", "=", "="}},
        {R"({"stack": {"layers": 5}, "sequence": {"stages": []}})",
         {"invalid value: map, expected map with a single key",
          "invalid type: integer `5`, expected a sequence", "=", "=", "=", "="}},
        {"{}",
         {"invalid value: map, expected map with a single key", "syntax: expected a variant key",
          "=", "=", "=", "="}},
        {"5",
         {"invalid type: integer `5`, expected string or map",
          "syntax: expected a string or an object for an enumeration", "=", "=", "=", "="}},
        {"[]",
         {"invalid type: sequence, expected string or map",
          "syntax: expected a string or an object for an enumeration", "=", "=", "=", "="}},
    };
}

TEST(ClipCores, EveryVersionReadsEveryVariant) {
    for (const CoreTextRow& row : core_text_rows()) {
        std::string previous;
        for (std::size_t v = 0; v < versions.size(); ++v) {
            // `"="` copies the previous raw entry, not its expanded form. A repeated `{V}` message
            // therefore names each later column's own version, for example `AnyClipCoreV5::Audio`
            // under V5.
            const std::string expected =
                row.expected[v] == "=" ? previous : expand(row.expected[v], versions[v]);
            // `previous` keeps the unexpanded text so the next `"="` can expand it again. The
            // second `expand` below has no `{V}` left to replace.
            previous = row.expected[v] == "=" ? previous : row.expected[v];
            EXPECT_EQ(readers[v](row.text), expand(expected, versions[v]))
                << versions[v] << ": " << row.text;
        }
    }
}

// Format 2 stores the core of format 1 in its clip file: the same variants and fields, read from
// the stream, where a variant's fields may also be positional.
TEST(ClipCores, FormatTwoReadsTheFormatOneCoreFromTheStream) {
    const std::string range = "[0, 0, 10, 10]";
    // The first expectation is the V1 tree path and the second is the V1 stream entry. They agree
    // on named fields and differ on positional arrays, multi-key objects and bad literals after an
    // unknown id.
    const std::pair<std::string, std::array<std::string, 2>> cases[] = {
        {R"({"audio": {"asset_id": )" + asset_json + R"(, "range": )" + range + "}}",
         {"audio 1 0 0 10 10", "audio 1 0 0 10 10"}},
        // no "load" in this version: the key is skipped, a third element is one too many
        {R"({"audio": {"load": {"stream": 1}, "asset_id": )" + asset_json + R"(, "range": )" +
             range + "}}",
         {"audio 1 0 0 10 10", "audio 1 0 0 10 10"}},
        {R"({"audio": [)" + asset_json + ", " + range + "]}", {seq_v1, "audio 1 0 0 10 10"}},
        {R"({"audio": [)" + asset_json + ", " + range + R"(, "in_memory"]})", {seq_v1, trailing}},
        {R"({"audio": [)" + asset_json + "]}",
         {seq_v1,
          "invalid length 1, expected struct variant AnyClipCoreV1::Audio with 2 elements"}},
        {R"({"audio": {"range": )" + range + "}}",
         {"missing field `asset_id`", "missing field `asset_id`"}},
        {R"({"audio": {"asset_id": )" + asset_json + "}}",
         {"missing field `range`", "missing field `range`"}},
        {R"({"loop": {"child": null, "mode": "count"}})", {"loop none", "loop none"}},
        {R"({"loop": [null]})", {seq_v1, "loop none"}},
        {R"({"choice": [[)" + instance1_json + ", " + instance2_json + "]]}",
         {seq_v1, "choice [1 2]"}},
        // every variant carries content; unknown ids fail before it is read
        {R"("audio")", {struct_alone, struct_alone}},
        {R"("loop")", {struct_alone, struct_alone}},
        {R"("notes")",
         {"unknown variant `notes`, expected " + unknown5,
          "unknown variant `notes`, expected " + unknown5}},
        {R"({"timeline": [}})",
         {"syntax: expected a value", "unknown variant `timeline`, expected " + unknown5}},
        // the one-key object: a second variant key
        {R"({"loop": {}, "stack": {"layers": []}})",
         {"invalid value: map, expected map with a single key",
          "syntax: expected `}` after the variant"}},
        {"null",
         {"invalid type: null, expected string or map",
          "syntax: expected a string or an object for an enumeration"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(read_v1(text), expected[0]) << "format 1: " << text;
        // The format 2 reader is `read_clip_core_v1`, the stream counterpart of the format 1 tree
        // path.
        EXPECT_EQ((read_entry<AnyClipCoreV1, &read_clip_core_v1>(text)), expected[1])
            << "format 2: " << text;
    }
}

// Each version's id function returns the id's position in one fixed list. V1 knows the first five,
// V5 the first six and V10 all seven, so a later id is an error, not a shifted index. An empty id
// is also unknown.
TEST(ClipCores, VariantIndexIsTheClipKind) {
    const std::array<std::string_view, 7> ids{"audio", "stack", "sequence", "choice",
                                              "loop",  "notes", "timeline"};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(clip_core_v10_variant_id(ids[i]), i);
        if (i < 6) {
            EXPECT_EQ(clip_core_v5_variant_id(ids[i]), i);
        }
        if (i < 5) {
            EXPECT_EQ(clip_core_v1_variant_id(ids[i]), i);
        }
    }
    EXPECT_EQ(clip_core_v1_variant_id("notes").error().message_text(),
              "unknown variant `notes`, expected " + unknown5);
    EXPECT_EQ(clip_core_v5_variant_id("timeline").error().message_text(),
              "unknown variant `timeline`, expected " + unknown6);
    EXPECT_EQ(clip_core_v10_variant_id("").error().message_text(),
              "unknown variant ``, expected " + unknown7);
    // Comparing addresses shows that the `any_` name refers to the same function.
    EXPECT_EQ(&any_clip_core_v10_variant_id, &clip_core_v10_variant_id);

    // Reading the V12 variants wrapper and checking `kind()` ties the variant index to `ClipKind`.
    const auto timeline = support::testing::read_stream<AnyClipCoreV12Variants>(
        R"({"timeline": {"lanes": [], "body_length": 0}})");
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline->kind(), ClipKind::Timeline);
}

TEST(ClipCores, InnerReaderStopsBeforeTheClosingBrace) {
    const std::string text = R"({"stack": [[]] } )";
    support::testing::TextReader text_reader(text);
    json::JsonReader& reader = text_reader.reader();
    // The caller opens the object itself. `read_clip_core_v12` then reads only the key and its
    // content, `[[]]` as a positional stack with no layers, and leaves `}` for `end_object`.
    // `finish` then accepts the trailing space.
    ASSERT_TRUE(reader.begin_object());
    const auto core = read_clip_core_v12(reader);
    ASSERT_TRUE(core);
    EXPECT_EQ(core_text(*core), "stack []");
    EXPECT_TRUE(reader.end_object(json::SyntaxCode::ExpectedVariantEnd));
    EXPECT_TRUE(reader.finish());
}

TEST(ClipCores, ErrorsCarryTheirStreamPosition) {
    // The error is reported where the loop's fields end, on the second line, not where the entry
    // starts. It is the missing V12 `mode` field.
    const std::string text = "{\"loop\": {\n  \"child\": null}}";
    support::testing::TextReader text_reader(text);
    json::JsonReader& reader = text_reader.reader();
    const auto core = read_any_clip_core_v12(reader);
    ASSERT_FALSE(core);
    EXPECT_EQ(json::display_text(core.error()), "missing field `mode` at line 2 column 17");
}

}  // namespace
}  // namespace kalvo::document
