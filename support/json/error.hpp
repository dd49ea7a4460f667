// The reading error of the JSON reader and of the record readers built on it.
//
// A reading error is one of: malformed JSON (a syntax code), a failed read of the source, or a
// problem of the records themselves (a missing, repeated or unknown name, a value of the wrong
// type or out of range, a bad id or key, or a record's own check). Errors found while reading
// a byte stream carry the line and column where reading stopped; errors found in a value tree
// carry none. Two more say that the input was too large to hold: a value tree over its bound, or
// a failed allocation. The error is one pointer wide, so results that may fail stay small on the
// success path.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/display.hpp"
#include "support/io/io_error.hpp"

namespace support {
class DebugFormatter;
}

namespace support::json {

enum class SyntaxCode : std::uint8_t {
    UnexpectedEnd,         // the input ended inside or before a value
    UnexpectedByte,        // a byte that cannot start a value
    InvalidLiteral,        // a malformed `true`, `false` or `null`
    InvalidNumber,         // a malformed number ("01", "1.", "-", "1e")
    NumberOutOfRange,      // a number beyond the range of a double
    InvalidEscape,         // a backslash followed by a byte that starts no escape
    InvalidUnicodeEscape,  // "\u" not followed by four hexadecimal digits
    LoneSurrogate,         // a surrogate escape without its partner
    InvalidUtf8,           // bytes of a text that are not UTF-8 (overlong, surrogate, truncated)
    ControlCharacter,      // an unescaped byte below 0x20 in a text
    ExpectedColon,         // a key not followed by ':'
    ExpectedCommaOrEnd,    // an array or object element not followed by ',' or its closing bracket
    ExpectedKey,           // an object member that does not start with a string
    TrailingCharacters,    // something other than white space after the value
    NestingTooDeep,        // a container opened when one unit of the nesting budget was left
    ExpectedVariant,       // an enumeration value that is neither a string nor an object
    ExpectedVariantKey,    // an enumeration object without a key
    ExpectedVariantEnd,    // an enumeration object with a member after its variant
    ExtraElement,          // more elements than a positional record or a pair has
};

std::string_view syntax_code_text(SyntaxCode code);

enum class ReadErrorKind : std::uint8_t {
    Syntax,
    Io,
    MissingField,
    DuplicateField,
    InvalidLength,
    InvalidType,
    InvalidValue,
    UnknownVariant,
    Uuid,
    Capacity,
    Message,      // a record's own check
    TooLarge,     // a value tree that would take more than its bound
    OutOfMemory,  // an allocation failed while reading
};

// Where reading stopped: lines and columns count from 1; a column counts bytes.
struct TextPosition {
    std::uint64_t line = 1;
    std::uint64_t column = 1;
    bool operator==(const TextPosition&) const = default;
};

class ReadError {
public:
    static ReadError syntax(SyntaxCode code);
    static ReadError io(IoError error);
    static ReadError missing_field(std::string_view key);
    static ReadError duplicate_field(std::string_view key);
    // `length` is a position or an array length; `expected` a length expectation.
    static ReadError invalid_length(std::uint64_t length, std::string_view expected);
    static ReadError invalid_type(std::string found, std::string_view expected);
    static ReadError invalid_value(std::string found, std::string_view expected);
    // `expected` is the list of the known ids (see `variant_list_text`).
    static ReadError unknown_variant(std::string_view id, std::string expected);
    static ReadError uuid(std::string reason);
    static ReadError capacity(std::uint64_t bytes);
    static ReadError message(std::string text);
    // `bound` is the most bytes the value tree may take.
    static ReadError too_large(std::uint64_t bound);
    static ReadError out_of_memory();

    ReadError(const ReadError& other);
    ReadError& operator=(const ReadError& other);
    ReadError(ReadError&&) noexcept = default;
    ReadError& operator=(ReadError&&) noexcept = default;
    ~ReadError();

    ReadErrorKind kind() const { return info_->kind; }
    // Syntax errors.
    SyntaxCode syntax_code() const { return info_->code; }
    // I/O errors.
    const IoError& io_error() const { return info_->io; }
    // The key (missing, duplicate), the found value (invalid type and value), the id (unknown
    // variant), the reason (UUID) or the whole text (own check).
    const std::string& subject() const { return info_->subject; }
    // The expectation (invalid length, type and value) or the id list (unknown variant).
    const std::string& expected() const { return info_->expected; }
    // The position or length (invalid length), the capacity or the bound (too large).
    std::uint64_t number() const { return info_->number; }

    const std::optional<TextPosition>& position() const { return info_->position; }
    // Stamps the position where reading stopped, unless one is already there.
    void set_position(TextPosition position);

    // The error's text without its position, e.g. "missing field `name`".
    std::string message_text() const;

    bool operator==(const ReadError& other) const;

private:
    struct Info {
        ReadErrorKind kind = ReadErrorKind::Syntax;
        SyntaxCode code = SyntaxCode::UnexpectedEnd;
        std::uint64_t number = 0;
        std::string subject;
        std::string expected;
        IoError io;
        std::optional<TextPosition> position;
        bool operator==(const Info&) const = default;
    };
    explicit ReadError(std::unique_ptr<Info> info) : info_(std::move(info)) {}
    static ReadError make(ReadErrorKind kind);

    std::unique_ptr<Info> info_;
};

// The text of the message and, when known, " at line L column C".
std::string display_text(const ReadError& error);
void debug_fmt(DebugFormatter& f, const ReadError& error);
void debug_fmt(DebugFormatter& f, ReadErrorKind kind);

// The list of known variant ids for an unknown variant: "`a`", "`a` or `b`",
// "one of `a`, `b`, `c`".
template <typename Ids>
std::string variant_list_text(const Ids& ids) {
    std::string text;
    const std::size_t count = std::size(ids);
    if (count > 2) text += "one of ";
    std::size_t i = 0;
    for (const auto& id : ids) {
        if (i != 0) text += count == 2 ? " or " : ", ";
        text += '`';
        text += std::string_view(id);
        text += '`';
        ++i;
    }
    return text;
}

// Found-value texts of invalid types and values.
std::string found_null();
std::string found_bool(bool value);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
std::string found_string(std::string_view text);
std::string found_sequence();
std::string found_map();
std::string found_unit_variant();

}  // namespace support::json

SUPPORT_FORMAT_AS_DISPLAY(support::json::ReadError);
