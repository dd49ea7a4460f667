/*
 * Builds the texts that the stored-record test tables compare against: ids spelled $A to $F expand
 * to full id texts, and nested clip trees print as one bracketed line.
 */
#include "src/document/storage/testing/record_texts.hpp"

namespace kalvo::document::testing {

std::string with_ids(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char next = i + 1 < pattern.size() ? pattern[i + 1] : '\0';
        // Only a capital A to F after a dollar sign forms a token. "$C" ends the id text with 'c',
        // while "$G" or a final "$" is copied unchanged.
        if (pattern[i] == '$' && next >= 'A' && next <= 'F') {
            out += id_token_text;
            out += static_cast<char>('a' + (next - 'A'));
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

namespace {

void describe(std::string& out, const std::vector<TreeEntryV7>& entries) {
    out += '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out += ", ";
        if (const auto* clip = std::get_if<ClipId>(&entries[i].value)) {
            // Only an id's low word is printed. A clip 1 followed by folder 5, named Drums and
            // holding clip 2, gives [C1, F5 "Drums" [C2]].
            out += 'C' + std::to_string(clip->uuid.low_u64());
        } else {
            const auto& folder = std::get<FolderV7>(entries[i].value);
            out += 'F' + std::to_string(folder.id.uuid.low_u64()) + " \"" + folder.name + "\" ";
            describe(out, folder.entries);
        }
    }
    out += ']';
}

}  // namespace

std::string nested_entries_text(const std::vector<TreeEntryV7>& entries) {
    std::string out;
    describe(out, entries);
    return out;
}

}  // namespace kalvo::document::testing
