// The pull reader of JSON text: strict JSON read front to back through a buffered reader.
//
// The reader hands out one token at a time: scalars are read whole (a text of plain bytes where
// it stands in the buffer, any other into one scratch text with its escapes resolved),
// containers are entered and walked element by element.
// It keeps the line and column for errors and the nesting budget: every array or object
// entered takes one unit of 128, and entering one when a single unit is left fails, so at most
// 127 containers are open at once. A skipped value takes no budget and is checked for its
// grammar only, unless it is skipped as a value tree would read it (under the budget, numbers
// within the double range); the skipper keeps one bit per open container and does not recurse.
//
// White space is space, tab, line feed and carriage return. Texts must be UTF-8 without
// overlong forms, encoded surrogates or code points past U+10FFFF, and without raw bytes below
// 0x20; escapes of surrogates must come in pairs. After the first error the reader must not be
// used again.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/io/buffered_reader.hpp"
#include "support/json/error.hpp"
#include "support/json/number.hpp"

namespace support::json {

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

namespace detail {
// The kind of value each byte starts, -1 for a byte that starts none (white space among them).
inline constexpr std::array<std::int8_t, 256> value_starts = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    table['n'] = static_cast<std::int8_t>(JsonKind::Null);
    table['t'] = table['f'] = static_cast<std::int8_t>(JsonKind::Bool);
    table['"'] = static_cast<std::int8_t>(JsonKind::String);
    table['['] = static_cast<std::int8_t>(JsonKind::Array);
    table['{'] = static_cast<std::int8_t>(JsonKind::Object);
    table['-'] = static_cast<std::int8_t>(JsonKind::Number);
    for (int b = '0'; b <= '9'; ++b) table[b] = static_cast<std::int8_t>(JsonKind::Number);
    return table;
}();

// The bytes a number literal is gathered from (its grammar is checked after).
inline constexpr std::array<bool, 256> number_bytes = [] {
    std::array<bool, 256> table{};
    for (int b = '0'; b <= '9'; ++b) table[b] = true;
    table['-'] = table['+'] = table['.'] = table['e'] = table['E'] = true;
    return table;
}();
}  // namespace detail

// What a skipped value is checked for.
enum class SkipCheck : std::uint8_t {
    Grammar,  // the grammar alone, at any depth
    AsTree,   // what reading it into a value tree would refuse too: nesting past the budget and
              // numbers beyond the double range
};

class JsonReader {
public:
    static constexpr std::uint8_t nesting_budget = 128;

    explicit JsonReader(BufferedReader& input) : input_(input) {}
    JsonReader(const JsonReader&) = delete;
    JsonReader& operator=(const JsonReader&) = delete;

    // Skips white space and tells the kind of the value that starts there. A value that follows
    // at once or after one space is told here, inline; the rest is left to the reader.
    std::expected<JsonKind, ReadError> peek_kind() {
        const std::uint8_t* const p = input_.data();
        const std::size_t available = input_.available();
        if (available != 0) {
            const std::size_t at = available >= 2 && p[0] == ' ' ? 1 : 0;
            const std::int8_t kind = detail::value_starts[p[at]];
            if (kind >= 0) {
                input_.advance(at);
                return static_cast<JsonKind>(kind);
            }
        }
        return peek_kind_general();
    }

    // Scalars: each skips white space and reads a value of its kind (any other fails).
    std::expected<void, ReadError> read_null();
    std::expected<bool, ReadError> read_bool();
    std::expected<Number, ReadError> read_number();
    // The text stays valid until the next read.
    std::expected<std::string_view, ReadError> read_string();

    // Arrays: `begin_array` enters one (taking a unit of the budget); `next_element` is true
    // when an element follows (the caller then reads it) and false once the closing bracket
    // has been read (giving the unit back).
    std::expected<void, ReadError> begin_array();
    std::expected<bool, ReadError> next_element() {
        // A comma right after an element is decided here, inline.
        if (!first_ && input_.available() != 0 && input_.peek() == ',') {
            input_.advance();
            return true;
        }
        return next_element_general();
    }

    // In an array, where `next_element` would be called: when the next element is a plain
    // unsigned integer literal of at most 19 digits and at most `most`, after its comma (none
    // before the first element) and at most one space, and it ends inside the buffer, consumes
    // the element and sets `value`; otherwise consumes nothing and is false (the general reads
    // then read the element, and fail as they would). Integer lists are read in this loop.
    bool take_plain_unsigned_element(std::uint64_t most, std::uint64_t& value) {
        const std::uint8_t* p = input_.data();
        const std::uint8_t* const end = input_.data_end();
        if (!first_) {
            if (p == end || *p != ',') return false;
            ++p;
        }
        if (p != end && *p == ' ') ++p;
        const std::uint8_t* const digits = p;
        const std::uint8_t* const last = end - p > 19 ? p + 19 : end;
        std::uint64_t v = 0;
        while (p != last && static_cast<unsigned>(*p - '0') < 10) {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        // The literal ends here, inside the buffer; a leading zero stands alone.
        if (p == digits || p == end || detail::number_bytes[*p] || v > most ||
            (*digits == '0' && p - digits > 1))
            return false;
        input_.consume_to(p);
        first_ = false;
        value = v;
        return true;
    }

    // Objects: as arrays; `next_key` reads a member's key and its colon, and is empty once the
    // closing brace has been read. The key stays valid until the next read.
    std::expected<void, ReadError> begin_object();
    std::expected<std::optional<std::string_view>, ReadError> next_key();

    // Reads white space and the closing brace of the object whose members have been read up
    // to here (giving its unit back); anything else fails with `code`.
    std::expected<void, ReadError> end_object(SyntaxCode code);

    // Skips one value, checking its grammar (its texts fully) and what `check` adds.
    std::expected<void, ReadError> skip_value(SkipCheck check = SkipCheck::Grammar);

    // The text of what the next value is, for an invalid-type error: scalars are read, arrays
    // and objects are named without being entered.
    std::expected<std::string, ReadError> read_found();

    // Reads the rest of the input, which must be white space only, to its end.
    std::expected<void, ReadError> finish();

    // Where reading stands now.
    TextPosition position() const;
    // `error` with the current position.
    ReadError fail(ReadError error) const;
    std::unexpected<ReadError> fail_syntax(SyntaxCode code) const;

    std::uint8_t budget() const { return budget_; }

private:
    std::expected<JsonKind, ReadError> peek_kind_general();
    std::expected<bool, ReadError> next_element_general();
    // Skips white space; false at the end of the input or on a read failure.
    bool skip_white_space();
    // The error at the end of the input: the read failure if there was one.
    std::unexpected<ReadError> end_error() const;
    std::expected<void, ReadError> enter();
    std::expected<void, ReadError> expect_literal(std::string_view literal);
    // Reads a string's content after its opening quote, into the scratch text when `Keep`.
    template <bool Keep>
    std::expected<void, ReadError> scan_string();
    // Reads a string's content after its opening quote: the text, valid until the next read.
    std::expected<std::string_view, ReadError> scan_text();
    std::expected<void, ReadError> scan_escape(bool keep);
    std::expected<void, ReadError> scan_utf8(std::uint8_t lead, bool keep);
    std::expected<std::uint32_t, ReadError> scan_hex4();
    // Gathers a number's bytes into the number text.
    std::expected<void, ReadError> scan_number_text();
    std::expected<void, ReadError> skip_scalar(SkipCheck check);

    BufferedReader& input_;
    std::uint8_t budget_ = nesting_budget;
    bool first_ = false;  // just inside a container, before its first element or member
    std::uint64_t line_ = 1;
    std::uint64_t line_start_ = 0;  // offset of the current line's first byte
    std::string scratch_;
    std::string number_text_;
    std::vector<std::uint64_t> skip_bits_;  // one bit per open container: 1 object, 0 array
};

}  // namespace support::json
