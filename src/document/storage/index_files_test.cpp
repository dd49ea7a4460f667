/*
 * Tests the five index-file readers through one table. Each row pairs a reader with its file and a
 * function that renders the outcome as text: "Open" or "Parse" with the file name, or a compact
 * listing of the value. read_file puts given bytes into a fresh scripted file system and runs one
 * row. The shared tests loop the table over missing, refused, malformed and failing files, and
 * compare whole, one-byte and interrupted deliveries. ObservedFileSystem counts open streams,
 * interruptions and request sizes to check buffering and release. The last tests pin each file's
 * accepted shapes and error texts.
 */
#include "src/document/storage/index_files.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "src/document/storage/testing/record_texts.hpp"
#include "support/testing/json_reading.hpp"
#include "support/testing/test_file_system.hpp"

namespace kalvo::document {
namespace {

namespace json = support::json;
using support::testing::TestFileSystem;
using testing::c1;

// These ids differ only in their last hex digits, which the helpers print through low_u64, so c2
// renders as "c2"; a1_upper spells a1 with an uppercase digit and is read as the same key.
const std::string c2 = "00000000-0000-0000-0000-0000000000c2";
const std::string a1 = "00000000-0000-0000-0000-0000000000a1";
const std::string a1_upper = "00000000-0000-0000-0000-0000000000A1";
const std::string a2 = "00000000-0000-0000-0000-0000000000a2";
const std::string f1 = "00000000-0000-0000-0000-0000000000f1";

// "Open <file>: <error>", "Parse <file>: <error at position>" or the value's text.
template <typename T, typename Show>
std::string outcome(const std::expected<T, StorageError>& result, Show show) {
    // A success goes to the caller's renderer; otherwise the error has to be Open or Parse, since
    // std::get throws on any other alternative.
    if (result) return show(*result);
    if (const auto* open = std::get_if<StorageError::Open>(&result.error().value))
        return fmt::format("Open {}: {}", open->file, open->error);
    const auto& parse = std::get<StorageError::Parse>(result.error().value);
    return fmt::format("Parse {}: {}", parse.file, parse.error);
}

std::string ids_text(const std::vector<ClipId>& ids) {
    std::string text;
    // Each id becomes its low 64 bits in hex followed by a space, so an empty list gives "" and
    // [c2, c1, c2] gives "c2 c1 c2 ".
    for (const ClipId& id : ids) text += fmt::format("{:x} ", id.uuid.low_u64());
    return text;
}

// Recursive: a clip prints as its hex id, a folder as id, quoted name, a space and its own
// bracketed entries, e.g. "[c1 f1 \"F\" [c2]]".
void describe(std::string& out, const std::vector<TreeEntryV7>& entries) {
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out += ' ';
        if (const auto* clip = std::get_if<ClipId>(&entries[i].value)) {
            out += fmt::format("{:x}", clip->uuid.low_u64());
        } else {
            const auto& folder = std::get<FolderV7>(entries[i].value);
            out += fmt::format("{:x} \"{}\" ", folder.id.uuid.low_u64(), folder.name);
            describe(out, folder.entries);
        }
    }
    out += ']';
}

std::string entries_text(const std::vector<TreeEntryV7>& entries) {
    std::string out;
    describe(out, entries);
    return out;
}

std::string rows_text(const ClipTreeV2& tree) {
    std::string out;
    // Rows come out in the order the nodes container yields, which the expected texts show is by
    // id: c1 before f1 although f1 was written first.
    for (const auto& [row, node] : tree.nodes) {
        out += fmt::format("{:x}:", row.low_u64());
        if (const auto* clip = std::get_if<TreeNodeKindV1::Clip>(&node.kind.value)) {
            out += fmt::format("clip {:x} ", clip->clip.uuid.low_u64());
        } else {
            const auto& folder = std::get<TreeNodeKindV1::Folder>(node.kind.value);
            // A folder shows only its name and child count, not the child ids.
            out += fmt::format("folder \"{}\" {} ", folder.name, folder.children.size());
        }
    }
    // The roots follow the word "roots", each after a space, so an empty node map with root f1
    // gives "roots f1".
    out += "roots";
    for (const support::Uuid& root : tree.roots) out += fmt::format(" {:x}", root.low_u64());
    return out;
}

template <typename Assets>
std::string assets_text(const Assets& assets) {
    std::string out;
    // Touches only fields both asset versions share, so one template serves both; imported_at
    // shows as seconds, so times with different offsets for the same instant compare equal.
    for (const auto& [id, entry] : assets) {
        out += fmt::format("{:x}: {} {} {} {} {}; ", id.uuid.low_u64(), entry.path.text,
                           entry.original_filename, entry.imported_at.seconds, entry.content_hash,
                           entry.file_size_bytes);
    }
    return out;
}

// One index-file reader, with what it makes of a result.
struct IndexReader {
    // name labels failures through SCOPED_TRACE, file is where read_file stores the bytes, and
    // read runs the reader and renders its outcome as text.
    std::string_view name;
    std::string_view file;
    std::function<std::string(support::DocumentFileSystem&)> read;
};

// Order matters: valid and wrong_top are indexed in parallel with this table, and later tests pick
// rows by position (0 clips, 1 and 2 clip tree, 3 and 4 assets).
const IndexReader readers[] = {
    {"clips", clips_file,
     [](support::DocumentFileSystem& fs) { return outcome(read_clips_json(fs), ids_text); }},
    {"tree nodes", clip_tree_file,
     [](support::DocumentFileSystem& fs) { return outcome(read_clip_tree_nodes(fs), rows_text); }},
    {"tree entries", clip_tree_file,
     [](support::DocumentFileSystem& fs) {
         return outcome(read_clip_tree_entries(fs), entries_text);
     }},
    {"assets v1", assets_file,
     [](support::DocumentFileSystem& fs) {
         return outcome(read_assets_json(fs), assets_text<AssetsV1>);
     }},
    {"assets v9", assets_file,
     [](support::DocumentFileSystem& fs) {
         return outcome(read_assets_json_map(fs), assets_text<AssetsV9>);
     }},
};

// A new file system per call holds only this reader's file, so no state carries over between
// reads; delivery sets whether bytes arrive whole, one at a time or with interruptions.
std::string read_file(const IndexReader& reader, std::string_view bytes,
                      TestFileSystem::Delivery delivery = TestFileSystem::Delivery::Whole) {
    TestFileSystem fs;
    fs.add_file(reader.file, bytes);
    fs.deliver(reader.file, delivery);
    return reader.read(fs);
}

// Audio facts that both versions read: "channels" is unknown to the newer ones, and "stereo" is
// a layout text to the older ones and a layout choice to the newer.
constexpr std::string_view both_kinds =
    R"({"audio": {"sample_rate": 48000, "channels": 2, "channel_layout": "stereo",
        "duration_frames": 10}})";

// Every field is fixed except path and kind, and the default kind parses under both asset
// versions; doubled braces are fmt escapes for literal JSON braces.
std::string entry(std::string_view path, std::string_view kind = both_kinds) {
    return fmt::format(
        R"({{"path": "{}", "original_filename": "k.wav", "imported_at": "2025-03-01T12:30:05Z",
            "content_hash": "h", "file_size_bytes": 10, "kind": {}}})",
        path, kind);
}

// A valid text and a wrong top-level value of each file, in the order of `readers`.
const std::string valid[] = {
    "[\"" + c1 + "\"]",
    R"({"nodes": {}, "roots": []})",
    R"({"entries": []})",
    "{\"" + a1 + "\": " + entry("a.wav") + "}",
    "{\"" + a1 + "\": " + entry("a.wav") + "}",
};
// Each message ends with the column just past the refused value, e.g. "5" stops at column 2 and
// "null" at column 5; the expected type is a sequence for clips, the record name for the trees and
// a map for assets.
const std::string_view wrong_top[][2] = {
    {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
    {"5", "invalid type: integer `5`, expected struct ClipTreeV2 at line 1 column 2"},
    {"\"x\"", "invalid type: string \"x\", expected struct ClipTreeV7 at line 1 column 4"},
    {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
    {"null", "invalid type: null, expected a map at line 1 column 5"},
};

TEST(IndexFiles, EveryFileFailsNamingItself) {
    for (std::size_t i = 0; i < std::size(readers); ++i) {
        const IndexReader& reader = readers[i];
        SCOPED_TRACE(reader.name);
        const std::string file(reader.file);
        TestFileSystem missing;
        EXPECT_EQ(reader.read(missing), "Open " + file + ": not found: no file " + file);
        // opened() records the attempt, so a missing file is still tried exactly once under its
        // own name.
        EXPECT_EQ(missing.opened(), std::vector{file});

        TestFileSystem refused;
        refused.add_file(file, valid[i]);
        // The file exists with valid text, so the Open error can come only from the scripted
        // refusal.
        refused.fail_open(file, {support::IoErrorKind::Other, "no access"});
        EXPECT_EQ(reader.read(refused), "Open " + file + ": other: no access");

        EXPECT_TRUE(read_file(reader, "").starts_with("Parse " + file + ": "));
        EXPECT_TRUE(read_file(reader, " \n").starts_with("Parse " + file + ": "));
        // Trailing text and a doubled value both fail in finish, after the first value has parsed.
        EXPECT_TRUE(read_file(reader, valid[i] + " x").starts_with("Parse " + file + ": "));
        EXPECT_TRUE(read_file(reader, valid[i] + valid[i]).starts_with("Parse " + file + ": "));
        EXPECT_TRUE(
            read_file(reader, "\xEF\xBB\xBF" + valid[i]).starts_with("Parse " + file + ": "));
        // White space of all four kinds around the value is accepted.
        EXPECT_FALSE(read_file(reader, " \t\r\n" + valid[i] + " \t\r\n").starts_with("Parse"));
        EXPECT_EQ(read_file(reader, wrong_top[i][0]),
                  "Parse " + file + ": " + std::string(wrong_top[i][1]));

        // a read that fails after some bytes, inside the value and after it
        for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, valid[i].size()}) {
            // The read fails after limit bytes: at once, after one byte inside the value, or after
            // the whole value, where only finish's look for trailing content reaches it; each case
            // must be Parse and carry the scripted message.
            TestFileSystem failing;
            failing.add_file(file, valid[i]);
            failing.fail_read(file, limit);
            const std::string read = reader.read(failing);
            EXPECT_TRUE(read.starts_with("Parse " + file + ": ")) << read;
            EXPECT_NE(read.find("scripted read failure"), std::string::npos) << read;
        }
    }
}

TEST(IndexFiles, OneByteAndInterruptedSourcesReadAlike) {
    for (std::size_t i = 0; i < std::size(readers); ++i) {
        // Valid text, trailing junk, a wrong top value, text cut one byte short and empty input
        // must give the same text, error position included, under all three deliveries.
        const std::string texts[] = {valid[i], valid[i] + " x", std::string(wrong_top[i][0]),
                                     valid[i].substr(0, valid[i].size() - 1), ""};
        for (const std::string& text : texts) {
            const std::string whole = read_file(readers[i], text);
            EXPECT_EQ(read_file(readers[i], text, TestFileSystem::Delivery::OneByte), whole)
                << readers[i].name << ": " << text;
            EXPECT_EQ(read_file(readers[i], text, TestFileSystem::Delivery::Interrupted), whole)
                << readers[i].name << ": " << text;
        }
    }
}

// A file system of one file whose streams record their reads, report `interruptions`
// interrupted reads before every read that delivers, and count how many are still open.
class ObservedFileSystem final : public support::DocumentFileSystem {
public:
    // Each opened stream serves the same bytes from its own position; the counters are public so a
    // test can read them after the reader returns.
    ObservedFileSystem(std::string bytes, std::size_t interruptions)
        : bytes_(std::move(bytes)), interruptions_(interruptions) {}

    std::expected<std::unique_ptr<support::FileStream>, support::IoError> open_file(
        std::string_view) override {
        // Every open succeeds whatever the name, and each returns a new Source that counts itself
        // in open_streams.
        return std::make_unique<Source>(*this);
    }

    std::vector<std::size_t> requests;
    std::size_t open_streams = 0;
    std::size_t interrupted = 0;

private:
    class Source final : public support::FileStream {
    public:
        // Constructor and destructor keep the counter paired, so a nonzero open_streams after a
        // read means a stream was never destroyed.
        explicit Source(ObservedFileSystem& fs) : fs_(fs) { ++fs_.open_streams; }
        ~Source() override { --fs_.open_streams; }
        // With no seeking and no length, the reader can only read sequentially.
        bool seekable() const override { return false; }
        std::expected<std::uint64_t, support::IoError> seek(support::SeekFrom,
                                                            std::int64_t) override {
            return std::unexpected(support::IoError{support::IoErrorKind::InvalidInput, "no"});
        }
        std::expected<std::uint64_t, support::IoError> length() override {
            return std::unexpected(support::IoError{support::IoErrorKind::InvalidInput, "no"});
        }
        std::expected<std::size_t, support::IoError> read(std::span<std::uint8_t> buffer) override {
            // pending_ counts interruptions since the last delivering read; with interruptions = 2
            // the calls go fail, fail, deliver, fail, fail, deliver.
            if (pending_ < fs_.interruptions_) {
                ++pending_;
                ++fs_.interrupted;
                return std::unexpected(
                    support::IoError{support::IoErrorKind::Interrupted, "again"});
            }
            pending_ = 0;
            // Logs the size asked for, not the count delivered; past the end count is 0, which
            // signals end of input.
            fs_.requests.push_back(buffer.size());
            const std::size_t count = std::min(buffer.size(), fs_.bytes_.size() - position_);
            std::copy_n(fs_.bytes_.data() + position_, count, buffer.data());
            position_ += count;
            return count;
        }

    private:
        ObservedFileSystem& fs_;
        std::size_t position_ = 0;
        std::size_t pending_ = 0;
    };

    std::string bytes_;
    std::size_t interruptions_;
};

TEST(IndexFiles, ReadThroughTheBufferRetryingInterruptions) {
    // more than one buffer's worth, so the source is asked more than once
    std::string big = "[";
    for (int i = 0; i < 2000; ++i) big += (i == 0 ? "\"" : ", \"") + c1 + "\"";
    big += "]";
    ASSERT_GT(big.size(), support::BufferedReader::capacity);
    // A thousand interruptions before each delivering read show the buffered reader keeps retrying
    // at least that often; three requests times 1000 gives the expected 3000.
    ObservedFileSystem fs(big, 1000);
    const auto clips = read_clips_json(fs);
    ASSERT_TRUE(clips);
    EXPECT_EQ(clips->size(), 2000u);
    // every request asks for a whole buffer; each was interrupted a thousand times first
    EXPECT_EQ(fs.requests, (std::vector<std::size_t>(3, support::BufferedReader::capacity)));
    EXPECT_EQ(fs.interrupted, 3000u);
    // Even after a successful read of many buffers, the stream is gone once read_clips_json
    // returns.
    EXPECT_EQ(fs.open_streams, 0u);
}

TEST(IndexFiles, TheStreamIsReleasedOnEveryPath) {
    // Texts that succeed for one reader and fail for others, empty input, trailing text and a bad
    // id together drive every reader down success and failure paths.
    const std::string texts[] = {"[]", "", "[] x", "{}", "[\"x\"]"};
    for (const std::string& text : texts) {
        for (const IndexReader& reader : readers) {
            ObservedFileSystem fs(text, 0);
            (void)reader.read(fs);
            EXPECT_EQ(fs.open_streams, 0u) << reader.name << ": " << text;
            // A non-empty log shows each stream was actually read before being released.
            EXPECT_EQ(fs.requests.empty(), false);
        }
    }
}

TEST(IndexFiles, ClipsJson) {
    const IndexReader& clips = readers[0];
    EXPECT_EQ(read_file(clips, "[]"), "");
    // Duplicates keep their places and order.
    EXPECT_EQ(read_file(clips, "[\"" + c2 + "\", \"" + c1 + "\", \"" + c2 + "\"]"), "c2 c1 c2 ");
    // A braced id is accepted and reads the same as the bare one.
    EXPECT_EQ(read_file(clips, "[\"{" + c1 + "}\"]"), "c1 ");
    EXPECT_EQ(read_file(clips, R"(["c1"])"),
              "Parse clips.json: UUID parsing failed: invalid length: found 2 at line 1 column 6");
    EXPECT_EQ(read_file(clips, "[1]"),
              "Parse clips.json: invalid type: integer `1`, expected a formatted UUID string at "
              "line 1 column 3");
}

TEST(IndexFiles, ClipTreeShapes) {
    const IndexReader& nodes = readers[1];
    const IndexReader& entries = readers[2];
    const std::string folder_row =
        R"({"kind": {"folder": {"name": "F", "children": [")" + c1 + R"("]}}})";
    const std::string clip_row = R"({"kind": {"clip": ")" + c2 + R"("}})";
    EXPECT_EQ(read_file(nodes, "{\"nodes\": {\"" + f1 + "\": " + folder_row + ", \"" + c1 +
                                   "\": " + clip_row + "}, \"roots\": [\"" + f1 + "\"]}"),
              "c1:clip c2 f1:folder \"F\" 1 roots f1");
    // A record may also be written as an array of its fields in declared order, here nodes then
    // roots.
    EXPECT_EQ(read_file(nodes, "[{}, [\"" + f1 + "\"]]"), "roots f1");
    EXPECT_EQ(read_file(nodes, "{}"),
              "Parse clip_tree.json: missing field `nodes` at line 1 column 3");
    EXPECT_EQ(read_file(nodes, R"({"nodes": {}})"),
              "Parse clip_tree.json: missing field `roots` at line 1 column 14");
    // The array form needs exactly as many elements as the record has fields.
    EXPECT_EQ(read_file(nodes, "[{}]"),
              "Parse clip_tree.json: invalid length 1, expected struct ClipTreeV2 with 2 elements "
              "at line 1 column 5");
    EXPECT_EQ(read_file(nodes, R"({"nodes": [], "roots": []})"),
              "Parse clip_tree.json: invalid type: sequence, expected a map at line 1 column 11");

    const std::string folder = R"({"folder": {"id": ")" + f1 +
                               R"(", "name": "F", "entries": [{"clip": ")" + c2 + R"("}]}})";
    EXPECT_EQ(read_file(entries, R"({"entries": [{"clip": ")" + c1 + R"("}, )" + folder + "]}"),
              "[c1 f1 \"F\" [c2]]");
    // ClipTreeV7 takes the same array form: a one-element array holding the entries list.
    EXPECT_EQ(read_file(entries, "[[" + folder + "]]"), "[f1 \"F\" [c2]]");
    EXPECT_EQ(read_file(entries, "[]"),
              "Parse clip_tree.json: invalid length 0, expected struct ClipTreeV7 with 1 element "
              "at line 1 column 3");
    EXPECT_EQ(read_file(entries, "{}"),
              "Parse clip_tree.json: missing field `entries` at line 1 column 3");
    // A bare variant name is refused where a clip entry with its id is needed.
    EXPECT_EQ(
        read_file(entries, R"({"entries": ["clip"]})"),
        "Parse clip_tree.json: invalid type: unit variant, expected newtype variant at line 1 "
        "column 20");
}

TEST(IndexFiles, AssetEntries) {
    // Both asset readers must agree on order by id, the later of two spellings of one id winning,
    // path folding, path errors placed at the path, missing and duplicate fields, and array
    // length.
    for (const IndexReader* assets : {&readers[3], &readers[4]}) {
        SCOPED_TRACE(assets->name);
        const auto one = [&](const std::string& entry_text) {
            return read_file(*assets, "{\"" + a1 + "\": " + entry_text + "}");
        };
        // ordered by id, a repeated id keeps the later entry
        EXPECT_EQ(read_file(*assets, "{\"" + a2 + "\": " + entry("b.wav") + ", \"" + a1 +
                                         "\": " + entry("a.wav") + ", \"" + a1_upper +
                                         "\": " + entry("c.wav") + "}"),
                  "a1: c.wav k.wav 1740832205 h 10; a2: b.wav k.wav 1740832205 h 10; ");
        EXPECT_EQ(read_file(*assets, "{}"), "");
        // Array form with six elements; the JSON escape gives a backslash, which is read as a
        // separator and shown as a slash.
        EXPECT_EQ(one(R"(["a\\b.wav", "k.wav", "2025-03-01T12:30:05Z", "h", 10, )" +
                      std::string(both_kinds) + "]"),
                  "a1: a/b.wav k.wav 1740832205 h 10; ");
        // Dot segments, repeated slashes and a ".." that stays inside are folded away, leaving
        // a/c.wav.
        EXPECT_EQ(one(entry("./a//b/../c.wav")), "a1: a/c.wav k.wav 1740832205 h 10; ");
        // raised where the path stands
        EXPECT_EQ(one(entry("..")).substr(19),
                  "bundle path escapes the bundle root via `..` at line 1 column 55");
        // Absolute and empty paths fail as well; these checks only look for the message.
        EXPECT_TRUE(one(entry("/x")).find("bundle path must be relative") != std::string::npos);
        EXPECT_TRUE(one(entry("")).find("bundle path is empty") != std::string::npos);
        // the path is refused while it is read, before a missing field is looked for
        EXPECT_TRUE(one(R"({"path": "a/../.."})").find("escapes the bundle root") !=
                    std::string::npos);
        EXPECT_TRUE(one(R"(["a/../.."])").find("escapes the bundle root") != std::string::npos);
        EXPECT_TRUE(one(R"({"path": "a.wav"})").find("missing field `original_filename`") !=
                    std::string::npos);
        // With the path field absent, the missing-field check names `path` even though another
        // field is also missing.
        EXPECT_TRUE(one(R"({"kind": )" + std::string(both_kinds) + R"(, "content_hash": "h"})")
                        .find("missing field `path`") != std::string::npos);
        EXPECT_TRUE(
            one(R"(["a.wav", "k.wav", "2025-03-01T12:30:05Z", "h", 10])")
                .find(fmt::format("invalid length 5, expected struct {} with 6 elements",
                                  assets == &readers[3] ? "AssetEntryV1" : "AssetEntryV9")) !=
            std::string::npos);
        EXPECT_TRUE(
            one(R"(5)").find(fmt::format(
                "expected struct {}", assets == &readers[3] ? "AssetEntryV1" : "AssetEntryV9")) !=
            std::string::npos);
        EXPECT_TRUE(one(R"(["a.wav", "k.wav", 5, "h", 10, {}])")
                        .find("invalid type: integer `5`, expected a string") != std::string::npos);
        EXPECT_TRUE(one(R"(["a.wav", "k.wav", "2025-03-01T12:30:05Z", "h", -1, {}])")
                        .find("expected an unsigned 64-bit integer") != std::string::npos);
        EXPECT_TRUE(one(R"({"path": "a.wav", "path": "b.wav"})").find("duplicate field `path`") !=
                    std::string::npos);
        // An object key that is not a UUID fails in the key reader.
        EXPECT_TRUE(read_file(*assets, R"({"a1": {}})").find("UUID parsing failed") !=
                    std::string::npos);
    }
}

TEST(IndexFiles, AssetKindsAndImportTimes) {
    const auto one = [](const IndexReader& assets, const std::string& entry_text) {
        return read_file(assets, "{\"" + a1 + "\": " + entry_text + "}");
    };
    const IndexReader& v1 = readers[3];
    const IndexReader& v9 = readers[4];
    // Array form of the audio facts: seven elements for AssetEntryV9 and eight for AssetEntryV1,
    // with the layout in different positions.
    EXPECT_EQ(
        one(v9, entry("a.wav", R"({"audio": [null, null, null, null, 48000, "stereo", 96000]})")),
        "a1: a.wav k.wav 1740832205 h 10; ");
    EXPECT_EQ(one(v1, entry("a.wav", R"({"audio": [null, null, null, null, 0, 2, "5.1", null]})")),
              "a1: a.wav k.wav 1740832205 h 10; ");
    // the newer facts refuse a rate of 0, the older take it; the layouts differ
    EXPECT_NE(one(v9, entry("a.wav", R"({"audio": {"sample_rate": 0, "channel_layout": "mono",
                                         "duration_frames": 1}})"))
                  .find("invalid value: integer `0`"),
              std::string::npos);
    // The newer layout is a fixed set of choices and refuses one it lacks, while the older reader
    // takes "5.1" as text.
    EXPECT_NE(one(v9, entry("a.wav", R"({"audio": {"sample_rate": 1, "channel_layout": "5.1",
                                         "duration_frames": 1}})"))
                  .find("unknown variant `5.1`"),
              std::string::npos);
    // The older channels field is a 16-bit unsigned integer, so 65536 is one past its limit.
    EXPECT_NE(one(v1, entry("a.wav", R"({"audio": {"sample_rate": 1, "channels": 65536}})"))
                  .find("expected an unsigned 16-bit integer"),
              std::string::npos);
    // A kind given as a bare string is refused because the audio variant carries data.
    EXPECT_NE(one(v1, entry("a.wav", R"("audio")")).find("expected newtype variant"),
              std::string::npos);
    // For both versions, a time written with a +01:00 offset one hour later, with a fraction,
    // gives the same seconds as the Z form.
    for (const IndexReader* assets : {&v1, &v9}) {
        SCOPED_TRACE(assets->name);
        // offsets are applied
        EXPECT_EQ(one(*assets, fmt::format(
                                   R"({{"path": "a.wav", "original_filename": "k.wav",
                                       "imported_at": "2025-03-01T13:30:05.25+01:00",
                                       "content_hash": "h", "file_size_bytes": 10, "kind": {}}})",
                                   both_kinds)),
                  "a1: a.wav k.wav 1740832205 h 10; ");
        // a refused time is a reading error of the file, raised before a missing field
        EXPECT_EQ(one(*assets, R"({"path": "a.wav", "imported_at": "2025-03-01"})"),
                  "Parse assets.json: invalid RFC 3339 date-time: expected `T` and a time of day "
                  "at line 1 column 87");
        // An offset is required: a time of day without Z or a numeric offset is refused.
        EXPECT_NE(one(*assets, R"({"imported_at": "2025-03-01T12:30:05", "path": "a.wav"})")
                      .find("expected a UTC offset"),
                  std::string::npos);
        // The time must be a string; a number of epoch seconds is not accepted.
        EXPECT_NE(one(*assets, R"({"imported_at": 1740832205, "path": "a.wav"})")
                      .find("invalid type: integer `1740832205`, expected a string"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace kalvo::document
