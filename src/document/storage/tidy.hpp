// Tidying of texts read from a project: names, labels and descriptions are kept without
// surrounding white space, and every repair is logged as an INFO event of the storage target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvo::document {

inline constexpr std::string_view storage_log_target = "kalvo::document::storage";

// `text` without its leading and trailing white space (the Unicode White_Space property:
// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000; nothing else, so U+200B and U+FEFF stay). Interior white space stays; a text
// of white space only becomes empty. An unchanged text is handed back as it is, without a copy.
std::string tidy_whitespace(std::string text);

// The bounds of `text` without leading and trailing white space, as `tidy_whitespace` trims.
std::string_view trimmed_whitespace(std::string_view text);

// An optional name, trimmed; a name that trims to nothing becomes no name. When the name
// changed (or vanished), one tidy event "Tidied whitespace around a read name" records `field`
// and the name as read, built only when the facade wants it.
std::optional<std::string> tidy_read_name(std::string_view field, std::optional<std::string> name);

// A required text, trimmed (white space only becomes the empty text, never no text). When that
// changed it, one tidy event "Tidied whitespace around read text" records `field` and the text
// as read, quoted with the debug escapes.
std::string tidy_read_text(std::string_view field, std::string text);

// Emits the storage tidy event: INFO, target `kalvo::document::storage`, fields `message`,
// `field` and `was` in this order. `was` is the debug text of the value as read. Callers check
// `support::log_enabled(Info, storage_log_target)` first so that `was` is rendered only when the
// event is wanted.
void emit_tidy_event(std::string_view message, std::string_view field, std::string_view was);

}  // namespace kalvo::document
