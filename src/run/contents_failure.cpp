/*
 * Turns a `ContentsFailure` into text. `format_mismatch_of` maps the three mismatch alternatives
 * onto `dravel::AssetFormatMismatch`, and `display_text` routes them through it, so mismatch texts
 * come from the asset format's own display. `debug_fmt` writes each alternative as a record, a
 * tuple or a bare name. Both visitors branch with `if constexpr` on the alternative's type, so the
 * final `else` is reached only by `ContentChanged`, the one alternative no earlier branch names.
 */
#include "src/run/contents_failure.hpp"

#include <fmt/format.h>

#include "src/document/asset_scans.hpp"
#include "support/fatal.hpp"

namespace kalvo::run {

// The caller must pass a failure of code 0 to 2. Any other alternative has no declared and actual
// pair, and it reaches the fatal stop at the end.
dravel::AssetFormatMismatch format_mismatch_of(const ContentsFailure& failure) {
    using F = ContentsFailure;
    using M = dravel::AssetFormatMismatch;
    // Each mismatch is passed declared first, then actual, whatever its field order; a
    // `RateMismatch{48000, 44100}` becomes `SampleRate{48000, 44100}`.
    if (const auto* rate = std::get_if<F::RateMismatch>(&failure.value))
        return M{M::SampleRate{rate->declared, rate->actual}};
    if (const auto* channels = std::get_if<F::ChannelMismatch>(&failure.value))
        return M{M::Channels{channels->declared, channels->actual}};
    if (const auto* length = std::get_if<F::LengthMismatch>(&failure.value))
        return M{M::Length{length->declared, length->actual}};
    support::fatal_message("only a mismatch has a format mismatch");
}

std::string display_text(const ContentsFailure& failure) {
    using F = ContentsFailure;
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, F::RateMismatch> ||
                          std::is_same_v<T, F::ChannelMismatch> ||
                          std::is_same_v<T, F::LengthMismatch>) {
                // The fatal stop in `format_mismatch_of` cannot be reached from here, because `T`
                // is one of the three mismatches.
                return display_text(format_mismatch_of(failure));
            } else if constexpr (std::is_same_v<T, F::Decode>) {
                return v.message;
            } else if constexpr (std::is_same_v<T, F::Open> || std::is_same_v<T, F::Read>) {
                // Open and Read share one text: that of the wrapped `IoError` as
                // `document::io_error_text` words it.
                return document::io_error_text(v.error);
            } else if constexpr (std::is_same_v<T, F::TooLong>) {
                return "is too long to hold in memory";
            } else if constexpr (std::is_same_v<T, F::NoFileSystem>) {
                return "no file system to load it from";
            } else {
                return "the file changed since it was imported";
            }
        },
        failure.value);
}

void debug_fmt(support::DebugFormatter& f, const ContentsFailure& failure) {
    using F = ContentsFailure;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, F::RateMismatch>) {
                // Record fields follow each struct's declaration order, which is why
                // `LengthMismatch` below writes `actual` before `declared`.
                f.record("RateMismatch").field("declared", v.declared).field("actual", v.actual).finish();
            } else if constexpr (std::is_same_v<T, F::ChannelMismatch>) {
                f.record("ChannelMismatch")
                    .field("declared", v.declared)
                    .field("actual", v.actual)
                    .finish();
            } else if constexpr (std::is_same_v<T, F::LengthMismatch>) {
                f.record("LengthMismatch").field("actual", v.actual).field("declared", v.declared).finish();
            } else if constexpr (std::is_same_v<T, F::Decode>) {
                f.tuple("Decode").field(v.message).finish();
            } else if constexpr (std::is_same_v<T, F::Open>) {
                f.tuple("Open").field(v.error).finish();
            } else if constexpr (std::is_same_v<T, F::Read>) {
                f.tuple("Read").field(v.error).finish();
            } else if constexpr (std::is_same_v<T, F::TooLong>) {
                // Alternatives without data are written as their bare name, with no braces or
                // parentheses.
                f.write("TooLong");
            } else if constexpr (std::is_same_v<T, F::NoFileSystem>) {
                f.write("NoFileSystem");
            } else {
                f.write("ContentChanged");
            }
        },
        failure.value);
}

}  // namespace kalvo::run
