/*
 * Builds and renders the reading errors of the JSON reader. Each factory gets an error of its kind
 * from `make` and fills only the fields that kind's text uses. `message_text` turns the kind and
 * those fields into words, `display_text` adds the stamped position, and `debug_fmt` writes kind,
 * message and position as a record. A copy allocates its own `Info`, so each error owns its
 * details alone. The `found_*` helpers give the found-value texts that `invalid_type` and
 * `invalid_value` take.
 */
#include "support/json/error.hpp"

#include "support/debug.hpp"
#include "support/float_text.hpp"

namespace support::json {

// The switch names every `SyntaxCode`; the text after it is reached only by a value outside the
// enumeration, such as one cast from a number.
std::string_view syntax_code_text(SyntaxCode code) {
    switch (code) {
        case SyntaxCode::UnexpectedEnd: return "unexpected end of input";
        case SyntaxCode::UnexpectedByte: return "expected a value";
        case SyntaxCode::InvalidLiteral: return "invalid literal";
        case SyntaxCode::InvalidNumber: return "invalid number";
        case SyntaxCode::NumberOutOfRange: return "number out of range";
        case SyntaxCode::InvalidEscape: return "invalid escape";
        case SyntaxCode::InvalidUnicodeEscape: return "invalid unicode escape";
        case SyntaxCode::LoneSurrogate: return "lone surrogate in a unicode escape";
        case SyntaxCode::InvalidUtf8: return "invalid UTF-8 in a string";
        case SyntaxCode::ControlCharacter: return "control character in a string";
        case SyntaxCode::ExpectedColon: return "expected `:`";
        case SyntaxCode::ExpectedCommaOrEnd: return "expected `,` or the closing bracket";
        case SyntaxCode::ExpectedKey: return "expected a string key";
        case SyntaxCode::TrailingCharacters: return "trailing characters";
        case SyntaxCode::NestingTooDeep: return "nesting too deep";
        case SyntaxCode::ExpectedVariant:
            return "expected a string or an object for an enumeration";
        case SyntaxCode::ExpectedVariantKey: return "expected a variant key";
        case SyntaxCode::ExpectedVariantEnd: return "expected `}` after the variant";
        case SyntaxCode::ExtraElement: return "trailing element";
    }
    return "syntax error";
}

// Every factory starts here, so a freshly made error always holds an `Info`; the fields its kind
// does not use keep their defaults (code `UnexpectedEnd`, number 0, empty texts, no position), and
// `operator==` compares those too.
ReadError ReadError::make(ReadErrorKind kind) {
    auto info = std::make_unique<Info>();
    info->kind = kind;
    return ReadError(std::move(info));
}

ReadError ReadError::syntax(SyntaxCode code) {
    ReadError error = make(ReadErrorKind::Syntax);
    error.info_->code = code;
    return error;
}

ReadError ReadError::io(IoError io) {
    ReadError error = make(ReadErrorKind::Io);
    error.info_->io = std::move(io);
    return error;
}

ReadError ReadError::missing_field(std::string_view key) {
    ReadError error = make(ReadErrorKind::MissingField);
    error.info_->subject = key;
    return error;
}

ReadError ReadError::duplicate_field(std::string_view key) {
    ReadError error = make(ReadErrorKind::DuplicateField);
    error.info_->subject = key;
    return error;
}

// `invalid_length(3, "2 elements")` reads "invalid length 3, expected 2 elements" through
// `message_text`.
ReadError ReadError::invalid_length(std::uint64_t length, std::string_view expected) {
    ReadError error = make(ReadErrorKind::InvalidLength);
    error.info_->number = length;
    error.info_->expected = expected;
    return error;
}

ReadError ReadError::invalid_type(std::string found, std::string_view expected) {
    ReadError error = make(ReadErrorKind::InvalidType);
    error.info_->subject = std::move(found);
    error.info_->expected = expected;
    return error;
}

ReadError ReadError::invalid_value(std::string found, std::string_view expected) {
    ReadError error = make(ReadErrorKind::InvalidValue);
    error.info_->subject = std::move(found);
    error.info_->expected = expected;
    return error;
}

// `expected` is the whole id list already joined, so with ids `a` and `b` from `variant_list_text`
// the text reads "unknown variant `x`, expected `a` or `b`".
ReadError ReadError::unknown_variant(std::string_view id, std::string expected) {
    ReadError error = make(ReadErrorKind::UnknownVariant);
    error.info_->subject = id;
    error.info_->expected = std::move(expected);
    return error;
}

ReadError ReadError::uuid(std::string reason) {
    ReadError error = make(ReadErrorKind::Uuid);
    error.info_->subject = std::move(reason);
    return error;
}

// `capacity` and `too_large` both keep their bytes in `number` but read differently:
// `capacity(64)` gives "Exceeds buffer capacity(64 bytes)".
ReadError ReadError::capacity(std::uint64_t bytes) {
    ReadError error = make(ReadErrorKind::Capacity);
    error.info_->number = bytes;
    return error;
}

ReadError ReadError::message(std::string text) {
    ReadError error = make(ReadErrorKind::Message);
    error.info_->subject = std::move(text);
    return error;
}

ReadError ReadError::too_large(std::uint64_t bound) {
    ReadError error = make(ReadErrorKind::TooLarge);
    error.info_->number = bound;
    return error;
}

ReadError ReadError::out_of_memory() { return make(ReadErrorKind::OutOfMemory); }

// The copy gets a fresh `Info` holding the other's fields, so stamping a position on the copy
// leaves the original as it was.
ReadError::ReadError(const ReadError& other) : info_(std::make_unique<Info>(*other.info_)) {}

ReadError& ReadError::operator=(const ReadError& other) {
    // The new `Info` is built from the other before the old one is released; on self-assignment
    // nothing is allocated.
    if (this != &other) info_ = std::make_unique<Info>(*other.info_);
    return *this;
}

ReadError::~ReadError() = default;

// Only the first stamp holds: when several callers stamp the same error, the position set first
// stays.
void ReadError::set_position(TextPosition position) {
    if (!info_->position) info_->position = position;
}

// Every field is compared, the position included, so one message stamped at two different
// positions gives unequal errors.
bool ReadError::operator==(const ReadError& other) const { return *info_ == *other.info_; }

std::string ReadError::message_text() const {
    const Info& i = *info_;
    switch (i.kind) {
        case ReadErrorKind::Syntax: return std::string(syntax_code_text(i.code));
        case ReadErrorKind::Io: return fmt::format("read failed: {}", i.io);
        case ReadErrorKind::MissingField: return fmt::format("missing field `{}`", i.subject);
        case ReadErrorKind::DuplicateField: return fmt::format("duplicate field `{}`", i.subject);
        case ReadErrorKind::InvalidLength:
            return fmt::format("invalid length {}, expected {}", i.number, i.expected);
        case ReadErrorKind::InvalidType:
            return fmt::format("invalid type: {}, expected {}", i.subject, i.expected);
        case ReadErrorKind::InvalidValue:
            return fmt::format("invalid value: {}, expected {}", i.subject, i.expected);
        case ReadErrorKind::UnknownVariant:
            return fmt::format("unknown variant `{}`, expected {}", i.subject, i.expected);
        case ReadErrorKind::Uuid: return fmt::format("UUID parsing failed: {}", i.subject);
        case ReadErrorKind::Capacity:
            return fmt::format("Exceeds buffer capacity({} bytes)", i.number);
        case ReadErrorKind::Message: return i.subject;
        case ReadErrorKind::TooLarge:
            return fmt::format("the value is too large to read whole (more than {} bytes)",
                               i.number);
        case ReadErrorKind::OutOfMemory: return "out of memory";
    }
    // Reached only by a kind outside the enumeration, which gives an empty text.
    return {};
}

std::string display_text(const ReadError& error) {
    std::string text = error.message_text();
    if (const auto& position = error.position())
        text += fmt::format(" at line {} column {}", position->line, position->column);
    return text;
}

void debug_fmt(DebugFormatter& f, ReadErrorKind kind) {
    // The kind's number indexes this table, so the names must follow `ReadErrorKind`'s order, one
    // per kind; a new kind needs its name in the same place.
    static constexpr std::string_view names[] = {
        "Syntax",      "Io",           "MissingField",   "DuplicateField", "InvalidLength",
        "InvalidType", "InvalidValue", "UnknownVariant", "Uuid",           "Capacity",
        "Message",     "TooLarge",     "OutOfMemory",
    };
    f.write(names[static_cast<std::size_t>(kind)]);
}

void debug_fmt(DebugFormatter& f, const ReadError& error) {
    auto record = f.record("ReadError");
    record.field("kind", error.kind()).field("message", error.message_text());
    // An error without a position gets no line or column fields.
    if (const auto& position = error.position()) {
        record.field("line", position->line).field("column", position->column);
    }
    record.finish();
}

std::string found_null() { return "null"; }
std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string found_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string found_float(double value) {
    // The number's text comes from `float_text`, so `found_float(0.5)` reads "floating point ``
    // followed by that text and a closing backtick.
    return fmt::format("floating point `{}`", float_text(value));
}
std::string found_string(std::string_view text) {
    // The text is appended quoted after "string ", so an invalid value's text in it stays visibly
    // delimited.
    std::string found = "string ";
    append_debug_quoted(found, text);
    return found;
}
std::string found_sequence() { return "sequence"; }
std::string found_map() { return "map"; }
std::string found_unit_variant() { return "unit variant"; }

}  // namespace support::json
