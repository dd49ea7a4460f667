#include "support/json/reader.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "support/utf8.hpp"

namespace support::json {
namespace {

// Bytes a text copies as they stand: printable ASCII other than '"' and '\'.
constexpr std::array<bool, 256> plain_text_bytes = [] {
    std::array<bool, 256> table{};
    for (int b = 0x20; b < 0x80; ++b) table[b] = b != '"' && b != '\\';
    return table;
}();

// The end of the run of plain text bytes from `p` on: the first byte before `end` that is none.
// Eight bytes are looked at a time: in each word a byte is flagged when it is below 0x20, a quote,
// a backslash or at least 0x80; a wrong flag only ever follows a right one, so the first is exact.
const std::uint8_t* skip_plain_text(const std::uint8_t* p, const std::uint8_t* const end) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            const std::uint64_t quote = word ^ (ones * '"');
            const std::uint64_t backslash = word ^ (ones * '\\');
            const std::uint64_t stops = ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) |
                                        ((backslash - ones) & ~backslash) | word;
            const std::uint64_t flagged = stops & highs;
            if (flagged != 0) return p + std::countr_zero(flagged) / 8;
            p += 8;
        }
    }
    while (p != end && plain_text_bytes[*p]) ++p;
    return p;
}

using detail::value_starts;

// Whether `b` starts a value of `kind`. The scalar and container reads check their kind with it
// after white space, failing on any other byte as `peek_kind` fails on a byte that starts none.
constexpr bool starts(std::uint8_t b, JsonKind kind) {
    return value_starts[b] == static_cast<std::int8_t>(kind);
}

// White space: space, tab, line feed and carriage return.
constexpr std::array<bool, 256> white_space_bytes = [] {
    std::array<bool, 256> table{};
    table[' '] = table['\t'] = table['\n'] = table['\r'] = true;
    return table;
}();

constexpr bool is_white_space(std::uint8_t b) { return white_space_bytes[b]; }

constexpr bool is_number_byte(std::uint8_t b) { return detail::number_bytes[b]; }

// At the first byte of a number: when it is a plain integer literal of at most 19 digits that
// ends inside the buffer (so that it fits 64 bits, and a negative one needs only a check against
// the signed range), consumes it, sets `magnitude` and tells its class, Unsigned or Signed (the
// magnitude of a negative integer); for any other, which the general path reads and checks,
// consumes nothing and tells Float.
Number::Class take_buffered_integer(BufferedReader& input, std::uint64_t& magnitude) {
    const std::uint8_t* q = input.data();
    const std::uint8_t* const end = input.data_end();
    const bool negative = *q == '-';
    if (negative) ++q;
    const std::uint8_t* const first = q;
    constexpr std::ptrdiff_t safe_digits = 19;
    const std::uint8_t* const last = end - first > safe_digits ? first + safe_digits : end;
    std::uint64_t value = 0;
    while (q != last && static_cast<unsigned>(*q - '0') < 10) {
        value = value * 10 + static_cast<unsigned>(*q - '0');
        ++q;
    }
    // The literal must end here, inside the buffer; a leading zero stands alone.
    if (q == first || q == end || is_number_byte(*q) || (*first == '0' && q - first > 1))
        return Number::Class::Float;
    // "-0" and magnitudes past the signed range are doubles.
    constexpr std::uint64_t most = std::uint64_t{1} << 63;
    if (negative && (value == 0 || value > most)) return Number::Class::Float;
    input.consume_to(q);
    magnitude = value;
    return negative ? Number::Class::Signed : Number::Class::Unsigned;
}

// The powers of ten below 10^16, each an exact double.
constexpr std::array<double, 16> exact_powers_of_ten = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
};

// At the first byte of a number: when it is a plain decimal fraction (integer digits, a point,
// fraction digits, no exponent) of at most 15 digits in all that ends inside the buffer,
// consumes it, sets `value` and is true; for any other consumes nothing and is false. Its
// digits make an integer below 2^53 and the power of ten is exact, so the one division rounds
// the exact value once, to nearest, as `parse_number` does.
bool take_buffered_decimal(BufferedReader& input, double& value) {
    const std::uint8_t* q = input.data();
    const std::uint8_t* const end = input.data_end();
    const bool negative = *q == '-';
    if (negative) ++q;
    const std::uint8_t* const first = q;
    std::uint64_t digits = 0;  // wraps only past 19 digits, which are refused below
    while (q != end && static_cast<unsigned>(*q - '0') < 10) {
        digits = digits * 10 + static_cast<unsigned>(*q - '0');
        ++q;
    }
    const std::ptrdiff_t integer_digits = q - first;
    if (integer_digits == 0 || (*first == '0' && integer_digits > 1) || q == end || *q != '.')
        return false;
    ++q;
    const std::uint8_t* const fraction = q;
    while (q != end && static_cast<unsigned>(*q - '0') < 10) {
        digits = digits * 10 + static_cast<unsigned>(*q - '0');
        ++q;
    }
    const std::ptrdiff_t fraction_digits = q - fraction;
    if (fraction_digits == 0 || integer_digits + fraction_digits > 15 || q == end ||
        is_number_byte(*q))
        return false;
    input.consume_to(q);
    const double magnitude = static_cast<double>(digits) /
                             exact_powers_of_ten[static_cast<std::size_t>(fraction_digits)];
    value = negative ? -magnitude : magnitude;
    return true;
}

// At the first byte of a number: its bytes, consumed, when they end inside the buffer (so that
// the text is read where it stands); empty, consuming nothing, when they reach the buffer's end.
std::string_view take_buffered_number(BufferedReader& input) {
    const std::uint8_t* const begin = input.data();
    const std::uint8_t* const end = input.data_end();
    const std::uint8_t* q = begin;
    while (q != end && is_number_byte(*q)) ++q;
    if (q == end) return {};
    input.consume_to(q);
    return std::string_view(reinterpret_cast<const char*>(begin),
                            static_cast<std::size_t>(q - begin));
}

int hex_value(std::uint8_t b) {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}

void append_utf8(std::string& out, std::uint32_t code) {
    char bytes[4];
    std::size_t count = 0;
    if (code < 0x80) {
        bytes[count++] = static_cast<char>(code);
    } else if (code < 0x800) {
        bytes[count++] = static_cast<char>(0xC0 | (code >> 6));
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes[count++] = static_cast<char>(0xE0 | (code >> 12));
        bytes[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes[count++] = static_cast<char>(0xF0 | (code >> 18));
        bytes[count++] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes[count++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    out.append(bytes, count);
}

}  // namespace

TextPosition JsonReader::position() const {
    return TextPosition{line_, input_.offset() - line_start_ + 1};
}

ReadError JsonReader::fail(ReadError error) const {
    error.set_position(position());
    return error;
}

std::unexpected<ReadError> JsonReader::fail_syntax(SyntaxCode code) const {
    return std::unexpected(fail(ReadError::syntax(code)));
}

std::unexpected<ReadError> JsonReader::end_error() const {
    if (input_.failure()) return std::unexpected(fail(ReadError::io(*input_.failure())));
    return fail_syntax(SyntaxCode::UnexpectedEnd);
}

namespace {

// Skips white space from the reader's position on, counting the lines it passes; false at the
// end of the input or on a read failure.
bool skip_white_space_run(BufferedReader& input, std::uint64_t& line, std::uint64_t& line_start) {
    for (;;) {
        if (!input.ensure()) return false;
        const std::uint8_t* p = input.data();
        const std::uint8_t* const end = input.data_end();
        while (p != end && is_white_space(*p)) {
            if (*p == '\n') {
                ++line;
                line_start = input.offset() + static_cast<std::uint64_t>(p + 1 - input.data());
            }
            ++p;
        }
        input.consume_to(p);
        if (p != end) return true;
    }
}

// Skips white space as `skip_white_space_run` does. Most values follow their separator at once
// or after one space: those cases are decided here, small enough to inline where white space is
// skipped.
inline bool skip_white_space_at(BufferedReader& input, std::uint64_t& line,
                                std::uint64_t& line_start) {
    const std::uint8_t* const p = input.data();
    const std::size_t available = input.available();
    if (available != 0 && !is_white_space(p[0])) return true;
    if (available >= 2 && p[0] == ' ' && !is_white_space(p[1])) {
        input.advance();
        return true;
    }
    return skip_white_space_run(input, line, line_start);
}

}  // namespace

bool JsonReader::skip_white_space() { return skip_white_space_at(input_, line_, line_start_); }

std::expected<JsonKind, ReadError> JsonReader::peek_kind_general() {
    if (!skip_white_space()) return end_error();
    const std::int8_t kind = value_starts[input_.peek()];
    if (kind < 0) return fail_syntax(SyntaxCode::UnexpectedByte);
    return static_cast<JsonKind>(kind);
}

std::expected<void, ReadError> JsonReader::expect_literal(std::string_view literal) {
    for (const char c : literal) {
        if (!input_.ensure()) return end_error();
        if (input_.peek() != static_cast<std::uint8_t>(c))
            return fail_syntax(SyntaxCode::InvalidLiteral);
        input_.advance();
    }
    return {};
}

std::expected<void, ReadError> JsonReader::read_null() {
    if (!skip_white_space()) return end_error();
    if (!starts(input_.peek(), JsonKind::Null)) return fail_syntax(SyntaxCode::UnexpectedByte);
    return expect_literal("null");
}

std::expected<bool, ReadError> JsonReader::read_bool() {
    if (!skip_white_space()) return end_error();
    if (!starts(input_.peek(), JsonKind::Bool)) return fail_syntax(SyntaxCode::UnexpectedByte);
    const bool value = input_.peek() == 't';
    if (auto done = expect_literal(value ? "true" : "false"); !done)
        return std::unexpected(std::move(done.error()));
    return value;
}

std::expected<void, ReadError> JsonReader::scan_number_text() {
    number_text_.clear();
    for (;;) {
        if (!input_.ensure()) {
            if (input_.failure()) return end_error();
            return {};  // a number may end the input
        }
        const std::uint8_t* p = input_.data();
        const std::uint8_t* const end = input_.data_end();
        const std::uint8_t* q = p;
        while (q != end && is_number_byte(*q)) ++q;
        number_text_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        input_.consume_to(q);
        if (q != end) return {};
    }
}

std::expected<Number, ReadError> JsonReader::read_number() {
    if (!skip_white_space()) return end_error();
    if (!starts(input_.peek(), JsonKind::Number)) return fail_syntax(SyntaxCode::UnexpectedByte);
    // Each result is made where it is returned: a copy of a number just written piece by piece
    // would be read back whole before its pieces have landed, which stalls.
    std::uint64_t magnitude = 0;
    switch (take_buffered_integer(input_, magnitude)) {
        case Number::Class::Unsigned: return Number::from_unsigned(magnitude);
        case Number::Class::Signed:
            return Number::from_signed(static_cast<std::int64_t>(0 - magnitude));
        case Number::Class::Float: break;
    }
    if (double decimal = 0; take_buffered_decimal(input_, decimal))
        return Number::from_float(decimal);
    std::string_view text = take_buffered_number(input_);
    if (text.empty()) {
        if (auto scanned = scan_number_text(); !scanned)
            return std::unexpected(std::move(scanned.error()));
        text = number_text_;
    }
    std::expected<Number, ReadError> number = parse_number(text);
    if (!number) number = std::unexpected(fail(std::move(number.error())));
    return number;
}

std::expected<std::uint32_t, ReadError> JsonReader::scan_hex4() {
    if (input_.available() >= 4) {
        // All four digits are in the buffer: one check for the four.
        const std::uint8_t* const p = input_.data();
        const int a = hex_value(p[0]);
        const int b = hex_value(p[1]);
        const int c = hex_value(p[2]);
        const int d = hex_value(p[3]);
        if ((a | b | c | d) >= 0) {
            input_.advance(4);
            return static_cast<std::uint32_t>((a << 12) | (b << 8) | (c << 4) | d);
        }
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (!input_.ensure()) return end_error();
        const int digit = hex_value(input_.peek());
        if (digit < 0) return fail_syntax(SyntaxCode::InvalidUnicodeEscape);
        input_.advance();
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

std::expected<void, ReadError> JsonReader::scan_escape(bool keep) {
    // The backslash has been consumed.
    if (!input_.ensure()) return end_error();
    const std::uint8_t b = input_.peek();
    char resolved = 0;
    switch (b) {
        case '"': resolved = '"'; break;
        case '\\': resolved = '\\'; break;
        case '/': resolved = '/'; break;
        case 'b': resolved = '\b'; break;
        case 'f': resolved = '\f'; break;
        case 'n': resolved = '\n'; break;
        case 'r': resolved = '\r'; break;
        case 't': resolved = '\t'; break;
        case 'u': break;
        default: return fail_syntax(SyntaxCode::InvalidEscape);
    }
    input_.advance();
    if (b != 'u') {
        if (keep) scratch_ += resolved;
        return {};
    }
    auto unit = scan_hex4();
    if (!unit) return std::unexpected(std::move(unit.error()));
    std::uint32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail_syntax(SyntaxCode::LoneSurrogate);
    if (code >= 0xD800 && code <= 0xDBFF) {
        // A leading surrogate must be followed by the escape of a trailing one.
        for (const char c : std::string_view("\\u")) {
            if (!input_.ensure()) return end_error();
            if (input_.peek() != static_cast<std::uint8_t>(c))
                return fail_syntax(SyntaxCode::LoneSurrogate);
            input_.advance();
        }
        auto low = scan_hex4();
        if (!low) return std::unexpected(std::move(low.error()));
        if (*low < 0xDC00 || *low > 0xDFFF) return fail_syntax(SyntaxCode::LoneSurrogate);
        code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    if (keep) append_utf8(scratch_, code);
    return {};
}

std::expected<void, ReadError> JsonReader::scan_utf8(std::uint8_t lead, bool keep) {
    // `lead` (at least 0x80) has been consumed; the rule of what may follow it is the one every
    // UTF-8 check of the library uses.
    const Utf8Lead rule = utf8_lead(lead);
    if (rule.continuation <= 0) return fail_syntax(SyntaxCode::InvalidUtf8);
    std::uint8_t low = rule.low;
    std::uint8_t high = rule.high;
    if (keep) scratch_ += static_cast<char>(lead);
    for (int i = 0; i < rule.continuation; ++i) {
        if (!input_.ensure()) return end_error();
        const std::uint8_t b = input_.peek();
        if (b < low || b > high) return fail_syntax(SyntaxCode::InvalidUtf8);
        low = 0x80;
        high = 0xBF;
        input_.advance();
        if (keep) scratch_ += static_cast<char>(b);
    }
    return {};
}

template <bool Keep>
std::expected<void, ReadError> JsonReader::scan_string() {
    for (;;) {
        if (!input_.ensure()) return end_error();
        const std::uint8_t* p = input_.data();
        const std::uint8_t* const end = input_.data_end();
        const std::uint8_t* const q = skip_plain_text(p, end);
        if constexpr (Keep)
            scratch_.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
        input_.consume_to(q);
        if (q == end) continue;
        const std::uint8_t b = *q;
        if (b < 0x20) return fail_syntax(SyntaxCode::ControlCharacter);
        input_.advance();
        if (b == '"') return {};
        auto scanned = b == '\\' ? scan_escape(Keep) : scan_utf8(b, Keep);
        if (!scanned) return scanned;
    }
}

// Inline where a text is read: its result then stays in registers.
[[gnu::always_inline]] inline std::expected<std::string_view, ReadError> JsonReader::scan_text() {
    // A text of plain bytes that closes inside the buffer is handed out where it stands; any
    // other is gathered into the scratch text.
    const std::uint8_t* const p = input_.data();
    const std::uint8_t* const end = input_.data_end();
    const std::uint8_t* const q = skip_plain_text(p, end);
    if (q != end && *q == '"') {
        input_.consume_to(q + 1);
        return std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
    }
    // The plain bytes before the stop are the text's first bytes as they stand.
    scratch_.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
    input_.consume_to(q);
    if (auto scanned = scan_string<true>(); !scanned)
        return std::unexpected(std::move(scanned.error()));
    return std::string_view(scratch_);
}

std::expected<std::string_view, ReadError> JsonReader::read_string() {
    // A text of plain bytes that starts here and closes inside the buffer is read with a local
    // cursor; any other below.
    if (const std::uint8_t* const p = input_.data(); p != input_.data_end() && *p == '"') {
        const std::uint8_t* const q = skip_plain_text(p + 1, input_.data_end());
        if (q != input_.data_end() && *q == '"') {
            input_.consume_to(q + 1);
            return std::string_view(reinterpret_cast<const char*>(p + 1),
                                    static_cast<std::size_t>(q - p - 1));
        }
    }
    if (!skip_white_space()) return end_error();
    if (!starts(input_.peek(), JsonKind::String)) return fail_syntax(SyntaxCode::UnexpectedByte);
    input_.advance();
    return scan_text();
}

std::expected<void, ReadError> JsonReader::enter() {
    if (budget_ <= 1) return fail_syntax(SyntaxCode::NestingTooDeep);
    --budget_;
    input_.advance();
    first_ = true;
    return {};
}

std::expected<void, ReadError> JsonReader::begin_array() {
    if (!skip_white_space()) return end_error();
    if (!starts(input_.peek(), JsonKind::Array)) return fail_syntax(SyntaxCode::UnexpectedByte);
    return enter();
}

std::expected<bool, ReadError> JsonReader::next_element_general() {
    if (!skip_white_space()) return end_error();
    const std::uint8_t b = input_.peek();
    if (b == ']') {
        input_.advance();
        ++budget_;
        first_ = false;
        return false;
    }
    if (first_) {
        first_ = false;
        return true;
    }
    if (b != ',') return fail_syntax(SyntaxCode::ExpectedCommaOrEnd);
    input_.advance();
    return true;
}

std::expected<void, ReadError> JsonReader::begin_object() {
    if (!skip_white_space()) return end_error();
    if (!starts(input_.peek(), JsonKind::Object)) return fail_syntax(SyntaxCode::UnexpectedByte);
    return enter();
}

std::expected<std::optional<std::string_view>, ReadError> JsonReader::next_key() {
    using Key = std::expected<std::optional<std::string_view>, ReadError>;
    // Most members start as `, "key":` (no comma before the first, at most one space before the
    // key): such a start of plain bytes inside the buffer is read here with a local cursor, any
    // other (and the end of the object) below.
    {
        const std::uint8_t* p = input_.data();
        const std::uint8_t* const end = input_.data_end();
        if (first_ || (p != end && *p == ',')) {
            if (!first_) ++p;
            if (p != end && *p == ' ') ++p;
            if (p != end && *p == '"') {
                const std::uint8_t* const key = p + 1;
                const std::uint8_t* const q = skip_plain_text(key, end);
                if (end - q >= 2 && q[0] == '"' && q[1] == ':') {
                    input_.consume_to(q + 2);
                    first_ = false;
                    return Key(std::in_place, std::string_view(reinterpret_cast<const char*>(key),
                                                               static_cast<std::size_t>(q - key)));
                }
            }
        }
    }
    if (!skip_white_space()) return end_error();
    std::uint8_t b = input_.peek();
    if (b == '}' && first_) {
        input_.advance();
        ++budget_;
        first_ = false;
        return std::nullopt;
    }
    if (!first_) {
        if (b == '}') {
            input_.advance();
            ++budget_;
            return std::nullopt;
        }
        if (b != ',') return fail_syntax(SyntaxCode::ExpectedCommaOrEnd);
        input_.advance();
        if (!skip_white_space()) return end_error();
        b = input_.peek();
    }
    first_ = false;
    if (b != '"') return fail_syntax(SyntaxCode::ExpectedKey);
    input_.advance();
    // The key is read as `scan_text` reads a text, into plain locals: a key kept in memory as a
    // whole, written piece by piece on either way and read back at once, stalls the read.
    const std::uint8_t* const p = input_.data();
    const std::uint8_t* const q = skip_plain_text(p, input_.data_end());
    const char* key_data = reinterpret_cast<const char*>(p);
    std::size_t key_size = static_cast<std::size_t>(q - p);
    if (q != input_.data_end() && *q == '"') {
        input_.consume_to(q + 1);
    } else {
        scratch_.assign(key_data, key_size);
        input_.consume_to(q);
        if (auto scanned = scan_string<true>(); !scanned)
            return std::unexpected(std::move(scanned.error()));
        key_data = scratch_.data();
        key_size = scratch_.size();
    }
    // Most keys are followed at once by their colon.
    if (input_.available() != 0 && input_.peek() == ':') {
        input_.advance();
        return Key(std::in_place, std::string_view(key_data, key_size));
    }
    // A key handed out where it stands must outlive reading the colon: when that takes more
    // bytes than the buffer holds, the key moves to the scratch text first.
    if (key_data != scratch_.data()) {
        const std::uint8_t* r = input_.data();
        while (r != input_.data_end() && is_white_space(*r)) ++r;
        if (r == input_.data_end()) {
            scratch_.assign(key_data, key_size);
            key_data = scratch_.data();
        }
    }
    if (!skip_white_space()) return end_error();
    if (input_.peek() != ':') return fail_syntax(SyntaxCode::ExpectedColon);
    input_.advance();
    return Key(std::in_place, std::string_view(key_data, key_size));
}

std::expected<void, ReadError> JsonReader::end_object(SyntaxCode code) {
    if (!skip_white_space()) return end_error();
    if (input_.peek() != '}') return fail_syntax(code);
    input_.advance();
    ++budget_;
    first_ = false;
    return {};
}

namespace {

// From the first byte of a value being skipped: when it is a plain integer that ends before
// `end`, the end of its bytes (any such passes the grammar, and one of at most 19 digits the
// double range); null otherwise.
inline const std::uint8_t* plain_integer_end(const std::uint8_t* q, const std::uint8_t* const end,
                                             SkipCheck check) {
    if (q != end && *q == '-') ++q;
    const std::uint8_t* const digits = q;
    while (q != end && static_cast<unsigned>(*q - '0') < 10) ++q;
    if (q == digits || q == end || is_number_byte(*q) || (*digits == '0' && q - digits > 1) ||
        (check == SkipCheck::AsTree && q - digits > 19))
        return nullptr;
    return q;
}

// From a key's place in an object being skipped (after its brace or comma): when a key of plain
// bytes and its colon follow, at most one space before each, inside the buffer, the end of the
// colon; null otherwise.
inline const std::uint8_t* plain_key_end(const std::uint8_t* q, const std::uint8_t* const end) {
    if (q != end && *q == ' ') ++q;
    if (q == end || *q != '"') return nullptr;
    q = skip_plain_text(q + 1, end);
    if (q == end || *q != '"') return nullptr;
    ++q;
    if (q != end && *q == ' ') ++q;
    if (q == end || *q != ':') return nullptr;
    return q + 1;
}

}  // namespace

std::expected<void, ReadError> JsonReader::skip_scalar(SkipCheck check) {
    switch (input_.peek()) {
        case '"': input_.advance(); return scan_string<false>();
        case 't': return expect_literal("true");
        case 'f': return expect_literal("false");
        case 'n': return expect_literal("null");
        default: break;
    }
    // A number: checked for its grammar only, so a magnitude past the double range passes,
    // unless it is checked as a tree would read it.
    std::string_view text = take_buffered_number(input_);
    if (text.empty()) {
        if (auto scanned = scan_number_text(); !scanned) return scanned;
        text = number_text_;
    }
    if (check == SkipCheck::AsTree) {
        if (auto number = parse_number(text); !number)
            return std::unexpected(fail(std::move(number.error())));
        return {};
    }
    if (!is_number_literal(text)) return fail_syntax(SyntaxCode::InvalidNumber);
    return {};
}

std::expected<void, ReadError> JsonReader::skip_value(SkipCheck check) {
    // One bit per open container, 1 for an object: the innermost 64 levels in a local word, any
    // deeper in `skip_bits_` (word k for the levels from 64 * (k + 1) on).
    std::uint64_t depth = 0;
    std::uint64_t near_bits = 0;
    const auto push = [&](bool object) {
        const std::uint64_t bit = std::uint64_t{1} << (depth % 64);
        std::uint64_t& word = depth < 64 ? near_bits : [&]() -> std::uint64_t& {
            const std::uint64_t index = depth / 64 - 1;
            if (index == skip_bits_.size()) skip_bits_.push_back(0);
            return skip_bits_[index];
        }();
        word = object ? (word | bit) : (word & ~bit);
        ++depth;
    };
    const auto top_is_object = [&] {
        const std::uint64_t d = depth - 1;
        const std::uint64_t word = d < 64 ? near_bits : skip_bits_[d / 64 - 1];
        return (word >> (d % 64)) & 1;
    };
    // Reads a member's key and colon, at the key's opening quote.
    const auto skip_key = [&]() -> std::expected<void, ReadError> {
        if (!skip_white_space()) return end_error();
        if (input_.peek() != '"') return fail_syntax(SyntaxCode::ExpectedKey);
        input_.advance();
        // A key of plain bytes that closes inside the buffer is passed here.
        const std::uint8_t* const q = skip_plain_text(input_.data(), input_.data_end());
        if (q != input_.data_end() && *q == '"') {
            input_.consume_to(q + 1);
        } else {
            input_.consume_to(q);
            if (auto scanned = scan_string<false>(); !scanned) return scanned;
        }
        if (!skip_white_space()) return end_error();
        if (input_.peek() != ':') return fail_syntax(SyntaxCode::ExpectedColon);
        input_.advance();
        return {};
    };
    // Where skipping stands: at a value, at a key (after an object's brace or a comma in one),
    // after a value, or past the whole skipped value.
    enum class At : std::uint8_t { Value, Key, AfterValue, Done };
    // Runs over the buffer with a local cursor while every byte is of the plain kinds: single
    // spaces, texts and keys of plain bytes, plain integers, brackets, braces and separators,
    // each closing inside the buffer. It stops before anything else, having consumed what it
    // passed, and tells where it stands; the general steps then go on from there, so that every
    // other value, every error and its position are theirs.
    const auto run = [&](At at) -> At {
        const std::uint8_t* p = input_.data();
        const std::uint8_t* const end = input_.data_end();
        const auto stop = [&](At state) {
            input_.consume_to(p);
            return state;
        };
        for (;;) {
            switch (at) {
                case At::Key: {
                    const std::uint8_t* const q = plain_key_end(p, end);
                    if (q == nullptr) return stop(At::Key);
                    p = q;
                    at = At::Value;
                    break;
                }
                case At::Value: {
                    if (p != end && *p == ' ') ++p;
                    if (p == end) return stop(At::Value);
                    const std::uint8_t b = *p;
                    if (b == '"') {
                        const std::uint8_t* const q = skip_plain_text(p + 1, end);
                        if (q == end || *q != '"') return stop(At::Value);
                        p = q + 1;
                        at = At::AfterValue;
                    } else if (b == '[' || b == '{') {
                        if (check == SkipCheck::AsTree && budget_ <= depth + 1)
                            return stop(At::Value);
                        const bool object = b == '{';
                        const std::uint8_t* q = p + 1;
                        if (q != end && *q == ' ') ++q;
                        if (q == end || is_white_space(*q)) return stop(At::Value);
                        if (*q == (object ? '}' : ']')) {
                            p = q + 1;
                            at = At::AfterValue;
                        } else {
                            push(object);
                            p = q;
                            at = object ? At::Key : At::Value;
                        }
                    } else {
                        const std::uint8_t* const q = plain_integer_end(p, end, check);
                        if (q == nullptr) return stop(At::Value);
                        p = q;
                        at = At::AfterValue;
                    }
                    break;
                }
                case At::AfterValue: {
                    if (depth == 0) return stop(At::Done);
                    if (p != end && *p == ' ') ++p;
                    if (p == end) return stop(At::AfterValue);
                    const bool object = top_is_object();
                    if (*p == ',') {
                        ++p;
                        at = object ? At::Key : At::Value;
                    } else if (*p == (object ? '}' : ']')) {
                        ++p;
                        --depth;
                    } else {
                        return stop(At::AfterValue);
                    }
                    break;
                }
                case At::Done: return stop(At::Done);
            }
        }
    };
    At at = At::Value;
    for (;;) {
        at = run(at);
        if (at == At::Done) return {};
        if (at == At::Key) {
            if (auto key = skip_key(); !key) return key;
            at = At::Value;
        }
        if (at == At::Value) {
            auto kind = peek_kind();
            if (!kind) return std::unexpected(std::move(kind.error()));
            if (*kind == JsonKind::Array || *kind == JsonKind::Object) {
                const bool object = *kind == JsonKind::Object;
                // Entering takes a unit of the budget, as `enter` does; the skip gives them back.
                if (check == SkipCheck::AsTree && budget_ <= depth + 1)
                    return fail_syntax(SyntaxCode::NestingTooDeep);
                input_.advance();
                if (!skip_white_space()) return end_error();
                if (input_.peek() != (object ? '}' : ']')) {
                    push(object);
                    if (object) {
                        if (auto key = skip_key(); !key) return key;
                    }
                    continue;
                }
                input_.advance();
            } else if (auto skipped = skip_scalar(check); !skipped) {
                return skipped;
            }
        }
        // After a value: close containers until one needs a further element.
        for (;;) {
            if (depth == 0) return {};
            if (!skip_white_space()) return end_error();
            const std::uint8_t b = input_.peek();
            const bool object = top_is_object();
            if (b == ',') {
                input_.advance();
                if (object) {
                    if (auto key = skip_key(); !key) return key;
                }
                break;
            }
            if (b != (object ? '}' : ']')) return fail_syntax(SyntaxCode::ExpectedCommaOrEnd);
            input_.advance();
            --depth;
        }
        at = At::Value;
    }
}

std::expected<std::string, ReadError> JsonReader::read_found() {
    auto kind = peek_kind();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case JsonKind::Null: {
            if (auto done = read_null(); !done) return std::unexpected(std::move(done.error()));
            return found_null();
        }
        case JsonKind::Bool: {
            auto value = read_bool();
            if (!value) return std::unexpected(std::move(value.error()));
            return found_bool(*value);
        }
        case JsonKind::Number: {
            auto value = read_number();
            if (!value) return std::unexpected(std::move(value.error()));
            return found_number(*value);
        }
        case JsonKind::String: {
            auto value = read_string();
            if (!value) return std::unexpected(std::move(value.error()));
            return found_string(*value);
        }
        case JsonKind::Array: return found_sequence();
        case JsonKind::Object: return found_map();
    }
    return std::string();
}

std::expected<void, ReadError> JsonReader::finish() {
    if (skip_white_space()) return fail_syntax(SyntaxCode::TrailingCharacters);
    if (input_.failure()) return end_error();
    return {};
}

}  // namespace support::json
