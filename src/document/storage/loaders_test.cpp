// The loaders of formats 2 to 13: the files they read in order, the clip files they skip or
// refuse, and the clip records of every format in both their forms.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/document/storage/stored_document.hpp"
#include "support/io/memory_file_system.hpp"
#include "support/testing/byte_sources.hpp"
#include "support/testing/counting_file_system.hpp"
#include "support/testing/test_file_system.hpp"
#include "support/uuid_parse.hpp"

namespace kalvo::document {
namespace {

using support::testing::CountingFileSystem;
using support::testing::TestFileSystem;

// c1 and c2 are the ids that clips.json lists, and c1_file and c2_file are the files the loader
// opens for them, under "clips/" with a ".json" suffix. The tests show that an upper-case listed
// id still opens the lower-case file.
constexpr std::string_view c1 = "c1000000-0000-4000-8000-000000000001";
constexpr std::string_view c2 = "c1000000-0000-4000-8000-000000000002";
const std::string c1_file = fmt::format("clips/{}.json", c1);
const std::string c2_file = fmt::format("clips/{}.json", c2);

// Formats 2 to 7 keep one "patch" field in the clip record, while from format 8 it is split into
// "inputs" and "modulators". clip_fields and field_count both branch on this.
bool has_patch(std::uint32_t format) { return format <= 7; }

// The record's name in its messages.
std::string record_name(std::uint32_t format) {
    // Format 7 reads format 6's record, so its messages name ClipV6: format 5 gives "ClipV5", and
    // format 7 gives "ClipV6" too.
    return fmt::format("ClipV{}", format == 7 ? 6 : format);
}

// Matches clip_fields: six common fields, then one patch or two split fields, then mixer and
// connections, making 9 or 10 in all. The array form must have exactly this many elements.
std::size_t field_count(std::uint32_t format) { return has_patch(format) ? 9 : 10; }

// Up to format 10 the metadata holds only name, authors and sample rate. Formats 11 and 12 add an
// id and a description, and 13 adds context_values with a tempo of 120. Doubled braces are fmt
// escapes for literal braces.
std::string meta(std::uint32_t format) {
    if (format <= 10) return R"({"name": "P", "authors": [], "sample_rate": 48000})";
    const std::string_view common =
        R"("id": "d0000000-0000-4000-8000-000000000001", "name": "P", "authors": [],
           "description": "", "sample_rate": 48000)";
    if (format <= 12) return fmt::format("{{{}}}", common);
    return fmt::format(R"({{{}, "context_values": {{"tempo": {{"decimal": 120}}}}}})", common);
}

// Formats up to 6 store the clip tree flat, as a map of nodes plus a list of root rows. Later
// formats store a list of entries.
std::string_view empty_tree(std::uint32_t format) {
    return format <= 6 ? R"({"nodes": {}, "roots": []})" : R"({"entries": []})";
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A valid clip record of the format, as (key, value) in field order.
Fields clip_fields(std::uint32_t format) {
    // The order of fields matters because array_of emits values by position, and the array form of
    // the record is read by position.
    Fields fields{{"name", "null"},
                  {"color", "0"},
                  {"public", "false"},
                  {"core", R"({"sequence": {"stages": []}})"},
                  {"core_input_values", "{}"},
                  {"instances", "{}"}};
    if (has_patch(format)) {
        fields.emplace_back("patch", R"({"modulators": {}, "order": []})");
    } else {
        fields.emplace_back("inputs", "[]");
        fields.emplace_back("modulators", "[]");
    }
    fields.emplace_back("mixer", R"({"channels": [], "outputs": []})");
    // Connections change shape twice: format 4 adds "bases", and format 13 replaces inputs and
    // bases with "modulations".
    if (format <= 3)
        fields.emplace_back("connections", R"({"inputs": [], "outputs": []})");
    else if (format <= 12)
        fields.emplace_back("connections", R"({"inputs": [], "bases": [], "outputs": []})");
    else
        fields.emplace_back("connections", R"({"modulations": [], "outputs": []})");
    return fields;
}

// Values are pasted in raw, so each must already be JSON text. The check on text.size() puts a
// comma only between fields: {{"a","1"},{"b","2"}} gives {"a": 1, "b": 2}, and an empty list gives
// "{}".
std::string object_of(const Fields& fields) {
    std::string text = "{";
    for (const auto& [key, value] : fields) {
        if (text.size() > 1) text += ", ";
        text += fmt::format("\"{}\": {}", key, value);
    }
    return text + "}";
}

// Keys are dropped and values are written in field order. A count above fields.size() pads with
// null, and a count below it truncates. For example, 10 fields with count 11 end in ", null", and
// count 9 drops the last value.
std::string array_of(const Fields& fields, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        text += i < fields.size() ? fields[i].second : "null";
    }
    return text + "]";
}

// Returns a copy without every field whose key is listed. A listed key that is absent changes
// nothing.
Fields without(Fields fields, std::initializer_list<std::string_view> keys) {
    std::erase_if(fields, [&](const auto& field) {
        return std::find(keys.begin(), keys.end(), field.first) != keys.end();
    });
    return fields;
}

// Replaces the value of each field with that key. An absent key adds nothing, so the result keeps
// the original field set.
Fields with(Fields fields, std::string_view key, std::string_view value) {
    for (auto& field : fields) {
        if (field.first == key) field.second = value;
    }
    return fields;
}

// A project of the format listing `listed` in "clips.json".
std::vector<support::MemoryFile> project(std::uint32_t format, std::string_view listed) {
    // The returned order is fixed: document.json, clips.json, assets.json, clip_tree.json. Tests
    // replace files[2] (assets) and files[3] (tree) by index, so this order must stay. `listed`
    // becomes clips.json verbatim.
    const auto file = [](std::string name, std::string_view text) {
        return support::MemoryFile{std::move(name),
                                   std::vector<std::uint8_t>(text.begin(), text.end())};
    };
    return {file("document.json",
                 fmt::format(R"({{"version": {}, "document": {}}})", format, meta(format))),
            file("clips.json", listed), file("assets.json", "{}"),
            file("clip_tree.json", empty_tree(format))};
}

// The name may include a directory such as "clips/…", which is how clip files are added.
void add(std::vector<support::MemoryFile>& files, std::string name, std::string_view text) {
    files.push_back({std::move(name), std::vector<std::uint8_t>(text.begin(), text.end())});
}

// "ok N" with the number of clips read, or the error.
std::string outcome(const std::expected<StoredDocument, StorageError>& result) {
    // Success gives "ok N" when the held format has a clips member, otherwise plain "ok". Parse
    // and Open errors print their file with the message or the kind name. Any other error falls
    // back to its debug text, which is where the "Tree { error: … }" strings come from.
    if (result) {
        return std::visit(
            [](const auto& stored) -> std::string {
                if constexpr (requires { stored.clips.size(); })
                    return fmt::format("ok {}", stored.clips.size());
                else
                    return "ok";
            },
            result->value);
    }
    if (const auto* parse = std::get_if<StorageError::Parse>(&result.error().value))
        return fmt::format("Parse {}: {}", parse->file, parse->error.message_text());
    if (const auto* open = std::get_if<StorageError::Open>(&result.error().value))
        return fmt::format("Open {}: {}", open->file,
                           support::io_error_kind_name(open->error.kind));
    return support::debug_text(result.error());
}

// Reads the project through a watching file system; at most one file is ever open.
std::string read_watched(support::DocumentFileSystem& inner,
                         std::vector<std::string>* opened = nullptr) {
    // The counting wrapper records opens and read requests. After the read, it checks that no more
    // than one file was open at once and that none are left open.
    CountingFileSystem files(inner);
    const std::string result = outcome(read_stored_document(files));
    EXPECT_LE(files.most_open(), 1u);
    EXPECT_EQ(files.open_now(), 0u);
    // Every file is read through the 64 KiB buffered reader.
    for (const std::size_t request : files.requests()) EXPECT_EQ(request, 64u * 1024u);
    // When asked, hands back the names of the files opened, in opening order, so tests can check
    // the read sequence.
    if (opened != nullptr) *opened = files.opened();
    return result;
}

// Builds a project listing only c1 and gives c1 the record text `clip`, so the result reflects
// that record alone.
std::string read_clip_text(std::uint32_t format, std::string_view clip) {
    auto files = project(format, fmt::format(R"(["{}"])", c1));
    add(files, c1_file, clip);
    support::MemoryFileSystem memory(std::move(files));
    return read_watched(memory);
}

// Object form: unknown keys such as "id" or "description" are ignored, surrounding whitespace is
// allowed, and a missing or blank name is still accepted. Array form: exactly n values, by
// position. The expected message names the earliest missing required field in field order, so "{}"
// reports color and dropping public and mixer reports public.
TEST(Loaders, ReadEveryFormsOfTheClipRecordOfEachFormat) {
    for (std::uint32_t format = 2; format <= 13; ++format) {
        SCOPED_TRACE(format);
        const Fields fields = clip_fields(format);
        const std::size_t n = field_count(format);
        const std::string name = record_name(format);
        const std::string parse = "Parse " + c1_file + ": ";
        const std::pair<std::string, std::string> cases[] = {
            {object_of(fields), "ok 1"},
            {" \t\r\n" + object_of(fields) + " \n", "ok 1"},
            {array_of(fields, n), "ok 1"},
            {object_of(without(fields, {"name"})), "ok 1"},
            {object_of(with(fields, "name", R"("  ")")), "ok 1"},
            {R"({"id": [1, {"x": null}], )" + object_of(fields).substr(1), "ok 1"},
            {R"({"description": "d", )" + object_of(fields).substr(1), "ok 1"},
            {object_of(with(fields, "color", "255")), "ok 1"},
            {"{}", parse + "missing field `color`"},
            {object_of(without(fields, {"public", "mixer"})), parse + "missing field `public`"},
            {object_of(without(fields, {"color", "mixer"})), parse + "missing field `color`"},
            {R"({"name": null, )" + object_of(fields).substr(1), parse + "duplicate field `name`"},
            {array_of(fields, n - 1),
             fmt::format("{}invalid length {}, expected struct {} with {} elements", parse, n - 1,
                         name, n)},
            {"[]", fmt::format("{}invalid length 0, expected struct {} with {} elements", parse,
                               name, n)},
            {array_of(fields, n + 1), parse + "trailing element"},
            {"5", fmt::format("{}invalid type: integer `5`, expected struct {}", parse, name)},
            {object_of(with(fields, "color", "256")),
             parse + "invalid value: integer `256`, expected an unsigned 8-bit integer"},
            {object_of(with(fields, "color", "-1")),
             parse + "invalid value: integer `-1`, expected an unsigned 8-bit integer"},
            {object_of(with(fields, "color", "3.0")), parse + "invalid type"},
            {object_of(with(fields, "public", "1")), parse + "invalid type"},
            {object_of(fields) + " x", parse + "trailing characters"},
            {object_of(fields) + object_of(fields), parse + "trailing characters"},
        };
        for (const auto& [clip, expected] : cases) {
            const std::string result = read_clip_text(format, clip);
            // For "invalid type" cases, such as color 3.0 or public 1, only the prefix is pinned,
            // because the rest of the message is not fixed by this test.
            if (expected.ends_with("invalid type"))
                EXPECT_TRUE(result.starts_with(expected)) << clip << "\n" << result;
            else
                EXPECT_EQ(result, expected) << clip;
        }
    }
}

// The reader opens document.json, clips.json, assets.json and clip_tree.json, then one file per
// listed id in list order. A listed clip whose file is not found is skipped. Other open or read
// failures on a clip file are errors.
TEST(Loaders, ReadTheFilesInOrderAndSkipOnlyAClipFileNotFound) {
    for (std::uint32_t format = 2; format <= 13; ++format) {
        SCOPED_TRACE(format);
        const std::string clip = object_of(clip_fields(format));
        const std::vector<std::string> index_files{"document.json", "clips.json", "assets.json",
                                                   "clip_tree.json"};
        std::vector<std::string> opened;

        auto files = project(format, "[]");
        std::erase_if(files, [](const auto& file) { return file.name == "clips.json"; });
        support::MemoryFileSystem no_list(std::move(files));
        // Without clips.json the read stops with an Open error, having opened only document.json
        // and the missing clips.json.
        EXPECT_EQ(read_watched(no_list, &opened), "Open clips.json: not found");
        EXPECT_EQ(opened, (std::vector<std::string>{"document.json", "clips.json"}));

        support::MemoryFileSystem empty(project(format, "[]"));
        EXPECT_EQ(read_watched(empty, &opened), "ok 0");
        EXPECT_EQ(opened, index_files);

        // Listed twice, in upper case the second time: the lower-case file is read twice.
        std::string upper(c1);
        // The upper-cased copy of c1 still opens c1_file, so c1's file is read twice and c2's
        // absent file is tried last. Only one clip comes back, so "ok 1".
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        files = project(format, fmt::format(R"(["{}", "{}", "{}"])", c1, upper, c2));
        add(files, c1_file, clip);
        support::MemoryFileSystem twice(std::move(files));
        EXPECT_EQ(read_watched(twice, &opened), "ok 1");
        std::vector<std::string> expected = index_files;
        expected.insert(expected.end(), {c1_file, c1_file, c2_file});
        EXPECT_EQ(opened, expected);

        // A clip the tree names without a file of its own still loads.
        files = project(format, fmt::format(R"(["{}"])", c1));
        // From format 7 the tree's entries name c1. Up to format 6 the tree stays empty. In either
        // case c1 has no file and nothing is read for it, giving "ok 0".
        if (format >= 7) {
            files[3].bytes =
                support::testing::bytes_of(fmt::format(R"({{"entries": [{{"clip": "{}"}}]}})", c1));
        }
        support::MemoryFileSystem fileless(std::move(files));
        EXPECT_EQ(read_watched(fileless), "ok 0");

        // The same scripted file system gets one more script per check. An interrupted delivery
        // still reads. A failed read is reported as a Parse error of the clip file, while a failed
        // open is reported as an Open error with the kind's name.
        TestFileSystem denied;
        for (const auto& file : project(format, fmt::format(R"(["{}"])", c1)))
            denied.add_file(file.name, file.bytes);
        denied.add_file(c1_file, clip);
        denied.deliver(c1_file, TestFileSystem::Delivery::Interrupted);
        EXPECT_EQ(read_watched(denied), "ok 1");
        denied.fail_read(c1_file, 5);
        EXPECT_EQ(read_watched(denied),
                  "Parse " + c1_file + ": read failed: other: scripted read failure");
        denied.fail_open(c1_file, {support::IoErrorKind::Other, "no access"});
        EXPECT_EQ(read_watched(denied), "Open " + c1_file + ": other");
    }
}

// assets.json is read before the clip files and the tree is checked last. A bad assets file
// therefore wins over a bad clip, and a bad clip wins over a bad tree.
TEST(Loaders, ReportTheFirstFaultInFileOrderAndTheTreeLast) {
    for (std::uint32_t format = 2; format <= 13; ++format) {
        SCOPED_TRACE(format);
        const std::string good = object_of(clip_fields(format));
        const std::string listed = fmt::format(R"(["{}", "{}"])", c1, c2);
        // Both rows name c1, or c1 stands twice in the entries.
        const std::string twice =
            format <= 6
                ? fmt::format(R"({{"nodes": {{"{0}": {{"kind": {{"clip": "{1}"}}}},
                                              "{2}": {{"kind": {{"clip": "{1}"}}}}}},
                                 "roots": ["{0}", "{2}"]}})",
                              "e0000000-0000-4000-8000-000000000001", c1,
                              "e0000000-0000-4000-8000-000000000002")
                : fmt::format(R"({{"entries": [{{"clip": "{0}"}}, {{"clip": "{0}"}}]}})", c1);
        const std::string placed_twice =
            fmt::format("Tree {{ error: ClipPlacedTwice {{ clip: ClipId({}) }} }}", c1);

        auto files = project(format, listed);
        // "[]" is not the object the assets file expects. c1's "{" is never reached, because the
        // assets error comes first.
        files[2].bytes = support::testing::bytes_of("[]");
        add(files, c1_file, "{");
        support::MemoryFileSystem bad_assets(std::move(files));
        EXPECT_TRUE(read_watched(bad_assets).starts_with("Parse assets.json: "));

        files = project(format, listed);
        files[3].bytes = support::testing::bytes_of(twice);
        add(files, c1_file, "{}");
        add(files, c2_file, good);
        support::MemoryFileSystem bad_clip(std::move(files));
        EXPECT_EQ(read_watched(bad_clip), "Parse " + c1_file + ": missing field `color`");

        files = project(format, listed);
        files[3].bytes = support::testing::bytes_of(twice);
        add(files, c1_file, good);
        add(files, c2_file, good);
        support::MemoryFileSystem bad_tree(std::move(files));
        EXPECT_EQ(read_watched(bad_tree), placed_twice);

        // Only the flat tree has rows to miss: a root naming a row absent from "nodes" fails as
        // MissingRow.
        if (format <= 6) {
            files = project(format, listed);
            files[3].bytes = support::testing::bytes_of(
                R"({"nodes": {}, "roots": ["e0000000-0000-4000-8000-000000000009"]})");
            add(files, c1_file, good);
            support::MemoryFileSystem missing_row(std::move(files));
            EXPECT_EQ(read_watched(missing_row),
                      "Tree { error: MissingRow { row: e0000000-0000-4000-8000-000000000009 } }");
        }
    }
}

// In format 13 a name of two spaces is kept untrimmed, while null and an absent name both read as
// no name. The clip is keyed by the id parsed from the listed c1.
TEST(Loaders, KeepANameAsReadAndTheClipUnderItsListedId) {
    const Fields fields = clip_fields(13);
    const std::string_view names[] = {R"("  ")", "null", ""};
    for (const std::string_view name : names) {
        auto files = project(13, fmt::format(R"(["{}"])", c1));
        add(files, c1_file,
            object_of(name.empty() ? without(fields, {"name"}) : with(fields, "name", name)));
        support::MemoryFileSystem memory(std::move(files));
        const auto stored = read_stored_document(memory);
        ASSERT_TRUE(stored) << outcome(stored);
        const auto& clips = std::get<StoredDocumentV13>(stored->value).clips;
        ASSERT_EQ(clips.size(), 1u);
        EXPECT_EQ(clips.begin()->first.uuid, *support::parse_uuid(c1));
        EXPECT_EQ(clips.begin()->second.name,
                  name == R"("  ")" ? std::optional<std::string>("  ") : std::nullopt);
    }
}

// Snippets that only their own format accepts or refuses.
struct Wiring {
    // Each row sets one format against a snippet that lies on one side of a format boundary. For
    // example, format 3 accepts connections without "bases" while format 4 requires them.
    std::uint32_t format;
    std::string_view key;  // the clip field replaced, or "assets.json"
    std::string_view value;
    std::string_view expected;  // "ok 1", or the clip file's (or assets file's) error text
};

// A random modulator with no seed: format 4 reads it, and from format 5 "seed" is required.
constexpr std::string_view random_v1 =
    R"({"modulators": {"a0000000-0000-4000-8000-000000000001":
         {"name": null, "content": {"random": {"bipolar": true}}}}, "order": []})";
// An audio asset with a "channels" count: format 8 reads it and 9 requires "channel_layout".
// asset_laid_out shows the reverse case.
constexpr std::string_view asset_counted =
    R"({"a0000000-0000-4000-8000-000000000001": {"path": "a.wav", "original_filename": "a.wav",
        "imported_at": "2025-03-01T12:30:05Z", "content_hash": "h", "file_size_bytes": 10,
        "kind": {"audio": {"sample_rate": 48000, "channels": 1, "duration_frames": 10}}}})";
constexpr std::string_view asset_laid_out =
    R"({"a0000000-0000-4000-8000-000000000001": {"path": "a.wav", "original_filename": "a.wav",
        "imported_at": "2025-03-01T12:30:05Z", "content_hash": "h", "file_size_bytes": 10,
        "kind": {"audio": {"sample_rate": 48000, "channel_layout": "mono",
                           "duration_frames": 10}}}})";
// A timeline core is an unknown variant before format 10.
constexpr std::string_view timeline = R"({"timeline": {"lanes": [], "body_length": 0}})";
// An instance without "context_values": format 10 reads it, and 11 requires the field.
constexpr std::string_view instance_v8 =
    R"({"b0000000-0000-4000-8000-000000000001":
         {"clip": "c1000000-0000-4000-8000-000000000002", "input_values": {}}})";
constexpr std::string_view modulations = R"({"modulations": [], "outputs": []})";
constexpr std::string_view no_bases = R"({"inputs": [], "outputs": []})";

const Wiring wirings[] = {
    {3, "connections", no_bases, "ok 1"},
    {4, "connections", no_bases, "missing field `bases`"},
    {4, "patch", random_v1, "ok 1"},
    {5, "patch", random_v1, "missing field `seed`"},
    {8, "assets.json", asset_counted, "ok 1"},
    {9, "assets.json", asset_counted, "missing field `channel_layout`"},
    {9, "assets.json", asset_laid_out, "ok 1"},
    {8, "assets.json", asset_laid_out, "missing field `channels`"},
    {8, "core", timeline, "unknown variant `timeline`"},
    {9, "core", timeline, "unknown variant `timeline`"},
    {10, "core", timeline, "ok 1"},
    {10, "instances", instance_v8, "ok 1"},
    {11, "instances", instance_v8, "missing field `context_values`"},
    {12, "connections", modulations, "missing field `inputs`"},
    {13, "connections", modulations, "ok 1"},
};

TEST(Loaders, ReadTheRecordsOfTheirOwnFormat) {
    for (const Wiring& wiring : wirings) {
        SCOPED_TRACE(fmt::format("{} {}", wiring.format, wiring.key));
        auto files = project(wiring.format, fmt::format(R"(["{}"])", c1));
        Fields fields = clip_fields(wiring.format);
        std::string failing_file = c1_file;
        // The assets.json rows replace files[2] and expect the error under assets.json. All other
        // rows replace one clip field and expect the error under the clip file.
        if (wiring.key == "assets.json") {
            files[2].bytes = support::testing::bytes_of(wiring.value);
            failing_file = "assets.json";
        } else {
            fields = with(fields, wiring.key, wiring.value);
        }
        add(files, c1_file, object_of(fields));
        support::MemoryFileSystem memory(std::move(files));
        const std::string result = read_watched(memory);
        // Only a prefix of error messages is matched, so each row pins just the field or variant
        // named.
        if (wiring.expected == "ok 1")
            EXPECT_EQ(result, "ok 1");
        else
            EXPECT_TRUE(
                result.starts_with(fmt::format("Parse {}: {}", failing_file, wiring.expected)))
                << result;
    }
}

// Reads a fixture relative to the working directory. If it can't be read the text is empty: the
// EXPECT reports the name, and the empty value then fails to parse.
std::string record_fixture(std::string_view name) {
    std::ifstream file(fmt::format("src/document/storage/testdata/records/{}.json", name),
                       std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// A clip file of each format that has no project fixture holds that format's record fixtures
// and reads; every proper prefix of a clip file fails naming the file (formats 9 to 13 in
// older_formats_test.cpp).
TEST(Loaders, ReadTheRecordFixturesOfTheirFormatAndNoProperPrefixOfAClipFile) {
    struct Case {
        std::uint32_t format;
        // Empty from format 8, where the record has no patch field.
        std::string_view patch;  // none from format 8
        std::string_view mixer;
        std::string_view connections;
    };
    const Case cases[] = {
        {2, "patch_v1", "mixer_v2", "connections_v2"},
        {3, "patch_v1", "mixer_v2", "connections_v2"},
        {4, "patch_v1", "mixer_v2", "connections_v4"},
        {5, "patch_v5", "mixer_v5", "connections_v5"},
        {6, "patch_v5", "mixer_v6", "connections_v5"},
        {7, "patch_v5", "mixer_v6", "connections_v5"},
        {8, "", "mixer_v8", "connections_v8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Fields fields = clip_fields(c.format);
        // Each fixture replaces the default value of its field, so the clip read tests that
        // fixture in its own format.
        fields = with(fields, "mixer", record_fixture(c.mixer));
        fields = with(fields, "connections", record_fixture(c.connections));
        if (!c.patch.empty()) fields = with(fields, "patch", record_fixture(c.patch));
        EXPECT_EQ(read_clip_text(c.format, object_of(fields)), "ok 1");

        const std::string clip = object_of(clip_fields(c.format));
        TestFileSystem files;
        for (const auto& file : project(c.format, fmt::format(R"(["{}"])", c1)))
            files.add_file(file.name, file.bytes);
        // Each pass re-adds c1's file with only its first `length` bytes, from empty up to one
        // byte short. Every one must fail with a Parse error naming c1_file, never an Open error.
        for (std::size_t length = 0; length < clip.size(); ++length) {
            files.add_file(c1_file, clip.substr(0, length));
            const auto stored = read_stored_document(files);
            ASSERT_FALSE(stored) << length;
            const auto* parse = std::get_if<StorageError::Parse>(&stored.error().value);
            ASSERT_NE(parse, nullptr) << length;
            EXPECT_EQ(parse->file, c1_file) << length;
        }
    }
}

}  // namespace
}  // namespace kalvo::document
