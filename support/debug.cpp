/*
 * Implements the debug-text helpers: indenting lines for the alternate form, quoting strings with
 * escapes, the leaf debug_fmt overloads, and the entry bookkeeping that tuples, records and lists
 * share. An entry is first written into pending_ through an inner formatter and then copied out by
 * end_entry, indented in the alternate form, so a nested value's own line breaks move one level
 * deeper.
 */
#include "support/debug.hpp"

#include "support/float_text.hpp"

namespace support {

void append_debug_indented(std::string& out, std::string_view text, std::uint64_t levels) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos) {
            out += text.substr(start);
            return;
        }
        out += text.substr(start, newline + 1 - start);
        start = newline + 1;
        // Indents only when more text follows, so "a\nb\n" at one level gives "a\n    b\n" with no
        // trailing spaces.
        if (start < text.size()) out.append(levels * 4, ' ');
    }
}

namespace {

void append_unicode_escape(std::string& out, std::uint32_t code) {
    static constexpr char hex[] = "0123456789abcdef";
    char buffer[8];
    int n = 0;
    do {
        buffer[n++] = hex[code & 0xF];
        code >>= 4;
    } while (code != 0);
    out += "\\u{";
    while (n > 0) out += buffer[--n];
    out += '}';
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\0': out += "\\0"; continue;
            default: break;
        }
        if (byte < 0x20 || byte == 0x7F) {
            append_unicode_escape(out, byte);
            continue;
        }
        // U+0080 to U+009F are encoded as C2 80 to C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                append_unicode_escape(out, next);
                ++i;
                continue;
            }
        }
        // Every other byte is copied unchanged, including other multi-byte sequences and bytes
        // that are not valid UTF-8.
        out += static_cast<char>(byte);
    }
    out += '"';
}

void debug_fmt(DebugFormatter& f, DebugRaw raw) { f.write(raw.text); }
void debug_fmt(DebugFormatter& f, bool value) { f.write(value ? "true" : "false"); }
void debug_fmt(DebugFormatter& f, float value) { append_float(f.out(), value); }
void debug_fmt(DebugFormatter& f, double value) { append_float(f.out(), value); }
void debug_fmt(DebugFormatter& f, std::string_view value) { append_debug_quoted(f.out(), value); }

namespace detail {

std::string& DebugEntries::begin_entry(std::string_view prefix) {
    // The opening text goes out just before the first entry, so a builder with no entries never
    // writes it.
    if (!has_entries_) f_.write(open_);
    if (f_.alternate()) {
        f_.write("\n    ");
    } else if (has_entries_) {
        f_.write(", ");
    } else if (open_ == " {") {
        f_.write(" ");
    }
    has_entries_ = true;
    // The entry is built in pending_ so that the alternate form can indent it as a whole.
    pending_.assign(prefix);
    return pending_;
}

void DebugEntries::end_entry() {
    if (f_.alternate()) {
        // Each line break inside the entry gets one more level of four spaces, then the entry gets
        // its trailing comma.
        append_debug_indented(f_.out(), pending_, 1);
        f_.write(",");
    } else {
        f_.write(pending_);
    }
    pending_.clear();
}

void DebugEntries::finish_entries(std::string_view close, std::string_view empty) {
    // Without entries only empty is written: nothing for tuples and records, which leaves the bare
    // name, and "[]" for lists.
    if (!has_entries_) {
        f_.write(empty);
        return;
    }
    if (f_.alternate()) {
        // In the alternate form the closing text goes on its own line, unindented.
        f_.write("\n");
    } else if (open_ == " {") {
        f_.write(" ");
    }
    f_.write(close);
}

}  // namespace detail
}  // namespace support
