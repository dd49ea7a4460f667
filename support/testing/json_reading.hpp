// Reading helpers for tests of the JSON layer and the record readers: one call per path.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "support/io/buffered_reader.hpp"
#include "support/json/fields.hpp"

namespace support::testing {

// A pull reader over a text, for tests that call a stream reader directly.
class TextReader {
public:
    explicit TextReader(std::string_view text)
        : source_(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())),
          input_(source_),
          reader_(input_) {}
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    json::JsonReader& reader() { return reader_; }

private:
    MemorySource source_;
    BufferedReader input_;
    json::JsonReader reader_;
};

// Reads `text` with `read(reader)`, then checks that only white space follows.
template <typename Read>
auto read_text(std::string_view text, Read read)
    -> decltype(read(std::declval<json::JsonReader&>())) {
    TextReader in(text);
    auto value = read(in.reader());
    if (!value) return value;
    if (auto done = in.reader().finish(); !done) return std::unexpected(std::move(done.error()));
    return value;
}

// Reads `text` with `F` on the stream path, then checks that only white space follows.
template <json::FieldReader F>
std::expected<typename F::Value, json::ReadError> read_stream(std::string_view text) {
    return read_text(text,
                     [](json::JsonReader& reader) { return F::read(json::StreamInput(reader)); });
}

// Parses `text` into a value tree, then reads it with `F` on the tree path.
template <json::FieldReader F>
std::expected<typename F::Value, json::ReadError> read_tree(std::string_view text) {
    auto tree = json::parse_json(text);
    if (!tree) return std::unexpected(std::move(tree.error()));
    return F::read(json::TreeInput(*tree));
}

// The error's message, with "syntax: " before the text of a syntax error, for tables.
std::string error_text(const json::ReadError& error);

// "ok" or the error text of a result.
template <typename T>
std::string outcome(const std::expected<T, json::ReadError>& result) {
    return result ? std::string("ok") : error_text(result.error());
}

// A row of a table of inputs and their results on the two paths.
struct PathCase {
    std::string_view text;
    std::string_view stream;  // the value's text (see `check_paths`) or the error text
    std::string_view tree;    // empty: as on the stream
};

// Reads every row's text with `F` on both paths and compares the results; `show` turns a
// value into its text.
template <json::FieldReader F, typename Show>
void check_paths(std::span<const PathCase> cases, Show show) {
    const auto text_of = [&](const std::expected<typename F::Value, json::ReadError>& result) {
        return result ? std::string(show(*result)) : error_text(result.error());
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(text_of(read_stream<F>(c.text)), c.stream) << "stream: " << c.text;
        EXPECT_EQ(text_of(read_tree<F>(c.text)), c.tree.empty() ? c.stream : c.tree)
            << "tree: " << c.text;
    }
}

}  // namespace support::testing
