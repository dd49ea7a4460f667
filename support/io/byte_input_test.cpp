/*
 * Tests that JSON parsed through byte sources equals the same text parsed from memory. The sources
 * cover one-byte reads, interrupted reads and failures after a byte limit. The file also checks
 * the BufferedReader's request size and its handling of the end, reads from a pipe descriptor, the
 * mapping of errno to IoErrorKind and the test file system's scripted open and read failures.
 */
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/io/buffered_reader.hpp"
#include "support/json/value.hpp"
#include "support/testing/byte_sources.hpp"
#include "support/testing/test_file_system.hpp"

namespace json = support::json;
using support::IoError;
using support::IoErrorKind;

namespace {

constexpr std::string_view fixture =
    "{\n  \"name\": \"caf\\u00e9 \xE2\x82\xAC\",\n  \"list\": [1, -2, 3.5, true, null],\n"
    "  \"nested\": {\"a\": [[], {}], \"b\": \"\\uD83D\\uDE00\"}\n}\n";

// This is the reference tree that every source-based parse is compared against.
json::JsonValue memory_tree() {
    auto tree = json::parse_json(fixture);
    EXPECT_TRUE(tree);
    return *tree;
}

TEST(ByteSources, OneByteAndInterruptedSourcesReadAsMemoryDoes) {
    const json::JsonValue expected = memory_tree();
    support::testing::OneByteSource one_byte(fixture);
    auto from_one_byte = json::parse_json(one_byte);
    ASSERT_TRUE(from_one_byte);
    EXPECT_EQ(*from_one_byte, expected);

    support::testing::InterruptingSource interrupting(fixture);
    auto from_interrupting = json::parse_json(interrupting);
    ASSERT_TRUE(from_interrupting);
    EXPECT_EQ(*from_interrupting, expected);
    EXPECT_GT(interrupting.calls(), 2 * fixture.size() / 3);
}

TEST(ByteSources, AFailureBeforeTheEndIsTheIoErrorNeverAValue) {
    // Every limit up to the length fails, the last one at the read that would report the end.
    for (std::size_t limit = 0; limit <= fixture.size(); ++limit) {
        support::testing::FailingSource source(fixture, limit, {IoErrorKind::Other, "disk"});
        const auto tree = json::parse_json(source);
        ASSERT_FALSE(tree) << limit;
        ASSERT_EQ(tree.error().kind(), json::ReadErrorKind::Io) << limit;
        EXPECT_EQ(tree.error().io_error(), (IoError{IoErrorKind::Other, "disk"}));
        // Even an I/O error carries a position in the input.
        EXPECT_TRUE(tree.error().position());
    }
    // A limit one past the length lets the end-of-source read go through, so the parse succeeds.
    support::testing::FailingSource whole(fixture, fixture.size() + 1);
    EXPECT_TRUE(json::parse_json(whole));
}

TEST(ByteSources, AnEarlierSyntaxErrorWinsOverALaterReadFailure) {
    // "[1,]   " is 7 bytes and the limit is 7, so the read failure would come only at the end. The
    // syntax error at ']' is found first and is what gets reported.
    support::testing::FailingSource source("[1,]   ", 7);
    const auto tree = json::parse_json(source);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().kind(), json::ReadErrorKind::Syntax);
}

TEST(BufferedReader, AsksFor64KiBAtATime) {
    std::string text = "[";
    while (text.size() < 200'000) text += "1234567,";
    text += "0]";
    support::testing::RecordingSource source(text);
    ASSERT_TRUE(json::parse_json(source));
    ASSERT_GE(source.requests().size(), 4u);
    // refill always passes the whole buffer, so every request, including the final one that sees
    // the end, asks for exactly 64 KiB.
    for (const std::size_t request : source.requests()) EXPECT_EQ(request, 64u * 1024u);
}

TEST(BufferedReader, DoesNotReadPastTheEndTwice) {
    support::testing::RecordingSource source("7");
    support::BufferedReader reader(source);
    ASSERT_TRUE(reader.ensure());
    reader.advance();
    EXPECT_FALSE(reader.ensure());
    EXPECT_FALSE(reader.ensure());
    // Request one returns "7". After advance, request two returns 0 and marks the end. The third
    // ensure returns false without asking again, so there are two requests in total.
    EXPECT_EQ(source.requests().size(), 2u);
    EXPECT_EQ(reader.offset(), 1u);
    EXPECT_FALSE(reader.failure());
}

TEST(DescriptorSource, ReadsAPipeToItsEnd) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], fixture.data(), fixture.size()),
              static_cast<ssize_t>(fixture.size()));
    ::close(fds[1]);
    support::DescriptorSource source(fds[0]);
    const auto tree = json::parse_json(source);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, memory_tree());
}

TEST(DescriptorSource, ABadDescriptorIsInvalidInput) {
    support::DescriptorSource source(-1);
    std::uint8_t buffer[4];
    // With descriptor -1 the read itself fails, and the test expects that errno to map to
    // InvalidInput. The destructor skips close for a negative descriptor.
    const auto read = source.read(buffer);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, IoErrorKind::InvalidInput);
}

TEST(IoError, KindsFromErrno) {
    EXPECT_EQ(support::io_error_from_errno(ENOENT).kind, IoErrorKind::NotFound);
    EXPECT_EQ(support::io_error_from_errno(EINTR).kind, IoErrorKind::Interrupted);
    EXPECT_EQ(support::io_error_from_errno(EINVAL).kind, IoErrorKind::InvalidInput);
    EXPECT_EQ(support::io_error_from_errno(EIO).kind, IoErrorKind::Other);
    // An IoError formats as its kind name, a colon and its message.
    EXPECT_EQ(fmt::format("{}", IoError{IoErrorKind::NotFound, "no file x"}),
              "not found: no file x");
}

TEST(TestFileSystem, ServesFilesAndScriptedFailures) {
    support::testing::TestFileSystem files;
    files.add_file("document.json", "{}");
    files.add_file("clips.json", "[1, 2]");
    files.fail_open("assets.json", {IoErrorKind::Other, "locked"});
    // The read failure is scripted after 3 bytes of the 6-byte "[1, 2]". Opening still succeeds,
    // and the error shows up only while parsing.
    files.fail_read("clips.json", 3, {IoErrorKind::Other, "gone"});

    auto document = files.open_file("document.json");
    ASSERT_TRUE(document);
    EXPECT_TRUE(json::parse_json(**document));

    const auto missing = files.open_file("clip_tree.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);

    const auto locked = files.open_file("assets.json");
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), (IoError{IoErrorKind::Other, "locked"}));

    auto clips = files.open_file("clips.json");
    ASSERT_TRUE(clips);
    const auto read = json::parse_json(**clips);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().io_error().message, "gone");

    // opened() records every name asked for, in order, including the missing and the refused ones.
    EXPECT_EQ(files.opened(), (std::vector<std::string>{"document.json", "clip_tree.json",
                                                        "assets.json", "clips.json"}));
}

}  // namespace
