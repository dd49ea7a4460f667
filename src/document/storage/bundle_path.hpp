// Asset paths as the asset registry stores them: relative to the project folder, '/' between
// their parts, normalised while they are read.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "src/document/asset.hpp"
#include "support/json/error.hpp"

namespace support {
class DebugFormatter;
}

namespace kalvo::document {

// Why a stored asset path is refused.
enum class BundlePathError : std::uint8_t {
    Empty,        // nothing is left once empty and "." parts are dropped
    NotRelative,  // a leading separator or a drive-letter prefix ("C:")
    EscapesRoot,  // a ".." part with nothing before it to leave
};

// Normalises a stored path: backslashes become '/'; a text that starts with '/', or with an
// ASCII letter and ':', is refused as not relative; then the parts are walked in order, empty
// and "." parts dropped and ".." removing the part kept last (or refused as escaping the root
// when none is kept); nothing kept is refused as empty. The kept parts are joined by '/', and the
// result is put to the drive-letter test once more, so "a/../c:x" is refused as well. Only a
// text with a backslash is copied before the walk. Bytes other than the separators are kept as
// they stand: the project's file system refuses the names it cannot open.
std::expected<BundlePath, BundlePathError> normalize_bundle_path(std::string_view text);

// The same function under the name the asset-entry readers use.
inline constexpr auto& parse_bundle_path = normalize_bundle_path;

// The reading error of a refused path: "bundle path is empty", "bundle path must be relative
// (got leading separator or Windows drive-letter prefix)" or "bundle path escapes the bundle root
// via `..`". A value past the declared ones reads as the last.
support::json::ReadError bundle_path_error_message(BundlePathError error);

// Empty, NotRelative, EscapesRoot.
void debug_fmt(support::DebugFormatter& f, BundlePathError error);

}  // namespace kalvo::document
