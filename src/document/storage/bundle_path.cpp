/*
 * Turns a stored asset path into its normalised relative form, or into the reason it is refused.
 * The other two functions only translate that refusal, one into a reading error and one into a
 * debug name.
 */
#include "src/document/storage/bundle_path.hpp"

#include <string>
#include <vector>

#include "support/debug.hpp"

namespace kalvo::document {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Only the first two bytes are looked at: "C:" and "c:x" match, while "1:x" does not.
bool has_drive_prefix(std::string_view text) {
    return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

}  // namespace

std::expected<BundlePath, BundlePathError> normalize_bundle_path(std::string_view text) {
    std::string replaced;
    // The copy is made only when a backslash is present; otherwise text keeps viewing the caller's
    // bytes. The parts kept below are views into whichever buffer text points at, and that buffer
    // lives until the function returns.
    if (text.find('\\') != std::string_view::npos) {
        replaced.assign(text);
        for (char& c : replaced) {
            if (c == '\\') c = '/';
        }
        text = replaced;
    }
    // The check comes after the replacement, so "\\a" and "C:\\x" are refused as well.
    if (!text.empty() && (text.front() == '/' || has_drive_prefix(text)))
        return std::unexpected(BundlePathError::NotRelative);

    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // Splits on '/' and handles each part in turn; the last part has no slash after it, so the
    // loop stops once that part is handled. For "./a//b/../c.wav", "." and "" are dropped, b is
    // kept and then popped by "..", and the result is "a/c.wav".
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view part = text.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part == "..") {
            if (kept.empty()) return std::unexpected(BundlePathError::EscapesRoot);
            kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (kept.empty()) return std::unexpected(BundlePathError::Empty);

    // The separators number one fewer than the parts, so the reserve is exact.
    std::size_t length = kept.size() - 1;
    for (const std::string_view part : kept) length += part.size();
    BundlePath path;
    path.text.reserve(length);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i != 0) path.text += '/';
        path.text += kept[i];
    }
    // Dropped parts can bring a drive letter to the front ("./C:/x").
    if (has_drive_prefix(path.text)) return std::unexpected(BundlePathError::NotRelative);
    return path;
}

// Any value other than Empty or NotRelative falls to the default and gets the escape message.
support::json::ReadError bundle_path_error_message(BundlePathError error) {
    switch (error) {
        case BundlePathError::Empty:
            return support::json::ReadError::message("bundle path is empty");
        case BundlePathError::NotRelative:
            return support::json::ReadError::message(
                "bundle path must be relative (got leading separator or Windows drive-letter "
                "prefix)");
        default:
            return support::json::ReadError::message(
                "bundle path escapes the bundle root via `..`");
    }
}

// As with the message, any value past the first two prints as EscapesRoot.
void debug_fmt(support::DebugFormatter& f, BundlePathError error) {
    switch (error) {
        case BundlePathError::Empty: f.write("Empty"); return;
        case BundlePathError::NotRelative: f.write("NotRelative"); return;
        default: f.write("EscapesRoot"); return;
    }
}

}  // namespace kalvo::document
