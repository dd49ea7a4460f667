// Short keys (inline texts of a fixed capacity) and the context key.
//
// A short key orders byte-wise with a proper prefix first, compares by length and bytes, and
// prints in debug texts as its type's name around the quoted, escaped text: CoreInputId("bpm").
// A text longer than the capacity is refused as a `support::CapacityExceeded` value.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/display.hpp"
#include "support/hash.hpp"
#include "support/inline_string.hpp"

namespace kalvo::document {

template <typename Tag, std::size_t Capacity>
struct ShortKey {
    using Text = support::InlineString<Capacity>;
    static constexpr std::size_t capacity = Capacity;

    Text text;

    static std::expected<ShortKey, support::CapacityExceeded> from_text(std::string_view s) {
        auto inline_text = Text::from_text(s);
        if (!inline_text) return std::unexpected(inline_text.error());
        return ShortKey{*inline_text};
    }
    template <std::size_t N>
    requires(N - 1 <= Capacity) static constexpr ShortKey literal(const char (&s)[N]) {
        return ShortKey{Text::literal(s)};
    }

    constexpr std::string_view view() const { return text.view(); }

    friend bool operator==(const ShortKey& a, const ShortKey& b) { return a.text == b.text; }
    friend std::strong_ordering operator<=>(const ShortKey& a, const ShortKey& b) {
        return a.text <=> b.text;
    }
    friend void hash_append(support::SipHasher& h, const ShortKey& key) {
        hash_append(h, key.text);
    }
    friend void debug_fmt(support::DebugFormatter& f, const ShortKey& key) {
        f.tuple(Tag::name).field(key.view()).finish();
    }
    friend std::string display_text(const ShortKey& key) { return std::string(key.view()); }
};

#define KALVO_DOCUMENT_KEY(Name, Capacity)              \
    struct Name##Tag {                                  \
        static constexpr std::string_view name = #Name; \
    };                                                  \
    using Name = ShortKey<Name##Tag, Capacity>

// An input of a clip's core: "selection", "count", "condition", "bpm", or "enabled:" and
// "weight:" followed by an instance id's text (44 and 43 bytes).
KALVO_DOCUMENT_KEY(CoreInputId, 47);
// An output of a clip's core or of an instance's clip.
KALVO_DOCUMENT_KEY(OutputId, 47);
// A parameter of a mixer device ("cutoff", "mix").
KALVO_DOCUMENT_KEY(DeviceParamId, 31);
// A parameter of a modulator ("bipolar", "frequency").
KALVO_DOCUMENT_KEY(ModulatorParamId, 31);

#undef KALVO_DOCUMENT_KEY

// The key of a context value; its one value is the tempo (stored as "tempo").
enum class ContextKey : std::uint8_t { Tempo };

// Tempo.
void debug_fmt(support::DebugFormatter& f, ContextKey key);

}  // namespace kalvo::document

template <typename Tag, std::size_t Capacity>
struct fmt::formatter<kalvo::document::ShortKey<Tag, Capacity>> : fmt::formatter<std::string_view> {
    auto format(const kalvo::document::ShortKey<Tag, Capacity>& key,
                fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(key.view(), ctx);
    }
};
