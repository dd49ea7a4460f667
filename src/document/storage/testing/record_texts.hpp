// Helpers for the tables of the stored-record tests: ids written as short tokens, and the result
// of a read as one line of text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "src/document/storage/stored_clip_tree.hpp"
#include "support/debug.hpp"
#include "support/json/error.hpp"
#include "support/testing/json_reading.hpp"

namespace kalvo::document::testing {

// The id text of the token "$A" … "$F": 00000000-0000-0000-0000-00000000000a … 0f.
inline constexpr std::string_view id_token_text = "00000000-0000-0000-0000-00000000000";

// The id text of clip "c1" of the tables that spell ids out.
inline const std::string c1 = "00000000-0000-0000-0000-0000000000c1";

// A row of a table of texts read and what each gives: the value's text or the error text.
struct ReadCase {
    std::string_view text;  // may spell ids as "$A" … "$F" for `with_ids`
    std::string_view expected;
};

// A row as `ReadCase`, named by what it shows.
struct NamedReadCase {
    std::string_view what;
    std::string_view text;      // "$A" … "$F" stand for ids
    std::string_view expected;  // the value's text, or the error
};

// `pattern` with every "$A" to "$F" replaced by its id text.
std::string with_ids(std::string_view pattern);

// Nested clip-tree entries as a short text: clips as C<low id word>, folders as
// F<low id word> "name" [...].
std::string nested_entries_text(const std::vector<TreeEntryV7>& entries);

// The debug text of the value read, or the error text.
template <typename T>
std::string read_outcome(const std::expected<T, support::json::ReadError>& result) {
    if (!result) return support::testing::error_text(result.error());
    return support::debug_text(*result);
}

}  // namespace kalvo::document::testing
