// Debug texts: the diagnostic form that names variants as the types declare them.
//
// Forms, compact and alternate (multi-line, four-space indent, a "," after every entry):
//   tuple   Name(a, b)          Name(\n    a,\n    b,\n)
//   record  Name { f: v }       Name {\n    f: v,\n}
//   list    [a, b]              [\n    a,\n    b,\n]
//   pair    (a, b)              (\n    a,\n    b,\n)
// A tuple or record without fields prints its bare name; nested values are indented one level
// deeper. A type joins in by declaring `void debug_fmt(support::DebugFormatter&, const T&)`
// beside itself (found by argument-dependent lookup); `support::debug_text` renders any such value.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace support {

class DebugFormatter;

// Writes `text` as a quoted string with the debug escapes: \" \\ \n \r \t \0, every other control
// character (U+0000 to U+001F, U+007F to U+009F) as \u{xx} in lower-case hex, the rest as is.
void append_debug_quoted(std::string& out, std::string_view text);

// Appends `text` with `levels` × four spaces after every line break that something follows: how
// the alternate form nests one value's lines inside another's.
void append_debug_indented(std::string& out, std::string_view text, std::uint64_t levels);

// A text written as it stands (already in debug form).
struct DebugRaw {
    std::string_view text;
};

void debug_fmt(DebugFormatter& f, DebugRaw raw);
void debug_fmt(DebugFormatter& f, bool value);
void debug_fmt(DebugFormatter& f, float value);
void debug_fmt(DebugFormatter& f, double value);
void debug_fmt(DebugFormatter& f, std::string_view value);
inline void debug_fmt(DebugFormatter& f, const std::string& value);
inline void debug_fmt(DebugFormatter& f, const char* value);
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void debug_fmt(DebugFormatter& f,
                                                                          T value);
template <typename T>
void debug_fmt(DebugFormatter& f, const std::optional<T>& value);
template <typename T>
void debug_fmt(DebugFormatter& f, const std::vector<T>& values);
template <typename A, typename B>
void debug_fmt(DebugFormatter& f, const std::pair<A, B>& pair);

template <typename T>
concept DebugPrintable = requires(DebugFormatter& f, const T& value) {
    debug_fmt(f, value);
};

class DebugTuple;
class DebugRecord;
class DebugList;

class DebugFormatter {
public:
    explicit DebugFormatter(std::string& out, bool alternate = false)
        : out_(out), alternate_(alternate) {}

    bool alternate() const { return alternate_; }
    void write(std::string_view text) { out_ += text; }
    std::string& out() { return out_; }

    DebugTuple tuple(std::string_view name);
    DebugRecord record(std::string_view name);
    DebugList list();

    // Writes one value in this formatter's form.
    template <DebugPrintable T>
    void value(const T& v) {
        debug_fmt(*this, v);
    }

private:
    std::string& out_;
    bool alternate_;
};

namespace detail {

// Shared by the three builders: writes entries between an opening and a closing text.
class DebugEntries {
protected:
    DebugEntries(DebugFormatter& f, std::string_view open) : f_(f), open_(open) {}

    // Starts an entry: the separator or the opening text, then `prefix` ("f: " in records).
    // Returns the text the entry is written into (indented afterwards in the alternate form).
    std::string& begin_entry(std::string_view prefix);
    void end_entry();
    // Closes the entries with `close` (compact) or `close_alternate` on its own line; writes
    // `empty` when there were none.
    void finish_entries(std::string_view close, std::string_view empty);

    DebugFormatter& f_;
    std::string_view open_;
    std::string pending_;
    bool has_entries_ = false;
};

}  // namespace detail

class DebugTuple : detail::DebugEntries {
public:
    DebugTuple(DebugFormatter& f, std::string_view name) : DebugEntries(f, "("), name_(name) {
        f_.write(name_);
    }
    template <DebugPrintable T>
    DebugTuple& field(const T& value) {
        DebugFormatter inner(begin_entry({}), f_.alternate());
        debug_fmt(inner, value);
        end_entry();
        return *this;
    }
    void finish() { finish_entries(")", {}); }

private:
    std::string_view name_;
};

class DebugRecord : detail::DebugEntries {
public:
    DebugRecord(DebugFormatter& f, std::string_view name) : DebugEntries(f, " {"), name_(name) {
        f_.write(name_);
    }
    template <DebugPrintable T>
    DebugRecord& field(std::string_view field_name, const T& value) {
        std::string prefix(field_name);
        prefix += ": ";
        DebugFormatter inner(begin_entry(prefix), f_.alternate());
        debug_fmt(inner, value);
        end_entry();
        return *this;
    }
    void finish() { finish_entries("}", {}); }

private:
    std::string_view name_;
};

class DebugList : detail::DebugEntries {
public:
    explicit DebugList(DebugFormatter& f) : DebugEntries(f, "[") {}
    template <DebugPrintable T>
    DebugList& entry(const T& value) {
        DebugFormatter inner(begin_entry({}), f_.alternate());
        debug_fmt(inner, value);
        end_entry();
        return *this;
    }
    template <typename Range>
    DebugList& entries(const Range& values) {
        for (const auto& value : values) entry(value);
        return *this;
    }
    void finish() { finish_entries("]", "[]"); }
};

inline DebugTuple DebugFormatter::tuple(std::string_view name) { return DebugTuple(*this, name); }
inline DebugRecord DebugFormatter::record(std::string_view name) {
    return DebugRecord(*this, name);
}
inline DebugList DebugFormatter::list() { return DebugList(*this); }

inline void debug_fmt(DebugFormatter& f, const std::string& value) {
    debug_fmt(f, std::string_view(value));
}
inline void debug_fmt(DebugFormatter& f, const char* value) {
    debug_fmt(f, std::string_view(value));
}

template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) void debug_fmt(DebugFormatter& f,
                                                                          T value) {
    f.write(std::to_string(value));
}

template <typename T>
void debug_fmt(DebugFormatter& f, const std::optional<T>& value) {
    if (!value) {
        f.write("None");
        return;
    }
    f.tuple("Some").field(*value).finish();
}

template <typename T>
void debug_fmt(DebugFormatter& f, const std::vector<T>& values) {
    f.list().entries(values).finish();
}

// A pair is a tuple without a name: "(a, b)".
template <typename A, typename B>
void debug_fmt(DebugFormatter& f, const std::pair<A, B>& pair) {
    f.tuple("").field(pair.first).field(pair.second).finish();
}

// The debug text of `value`, compact or alternate.
template <DebugPrintable T>
std::string debug_text(const T& value, bool alternate = false) {
    std::string out;
    DebugFormatter f(out, alternate);
    debug_fmt(f, value);
    return out;
}

}  // namespace support
