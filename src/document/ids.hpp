// The ids of a document: distinct types over the 16-byte id value.
//
// Each id orders, compares and hashes as its 16 bytes (memcmp order), prints in debug texts as
// its type's name around the hyphenated text, ClipId(00112233-…), and in display texts (log
// fields, messages) as the bare 36-character text.
#pragma once

#include <compare>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/debug.hpp"
#include "support/hash.hpp"
#include "support/uuid.hpp"

namespace kalvo::document {

template <typename Tag>
struct Id {
    support::Uuid uuid;

    static constexpr Id from_u64s(std::uint64_t high, std::uint64_t low) {
        return Id{support::Uuid::from_u64s(high, low)};
    }

    friend bool operator==(const Id& a, const Id& b) { return a.uuid == b.uuid; }
    friend std::strong_ordering operator<=>(const Id& a, const Id& b) { return a.uuid <=> b.uuid; }
    friend void hash_append(support::SipHasher& h, const Id& id) { hash_append(h, id.uuid); }
    friend void debug_fmt(support::DebugFormatter& f, const Id& id) {
        f.tuple(Tag::name).field(id.uuid).finish();
    }
    friend std::string display_text(const Id& id) { return support::uuid_text(id.uuid); }
};

#define KALVO_DOCUMENT_ID(Name)                         \
    struct Name##Tag {                                  \
        static constexpr std::string_view name = #Name; \
    };                                                  \
    using Name = Id<Name##Tag>

KALVO_DOCUMENT_ID(ClipId);       // a clip of the document
KALVO_DOCUMENT_ID(FolderId);     // a folder of the clip tree
KALVO_DOCUMENT_ID(AssetId);      // an entry of the asset registry
KALVO_DOCUMENT_ID(InstanceId);   // an instance of another clip inside a clip
KALVO_DOCUMENT_ID(ClipInputId);  // an input that a clip declares
KALVO_DOCUMENT_ID(ModulatorId);  // a modulator of a clip
KALVO_DOCUMENT_ID(ChannelId);    // a channel of a clip's mixer
KALVO_DOCUMENT_ID(StepId);       // a step of a mixer channel
KALVO_DOCUMENT_ID(LaneId);       // a lane of a timeline clip
KALVO_DOCUMENT_ID(DocumentId);   // the project itself

#undef KALVO_DOCUMENT_ID

}  // namespace kalvo::document

template <typename Tag>
struct fmt::formatter<kalvo::document::Id<Tag>> : fmt::formatter<std::string_view> {
    auto format(const kalvo::document::Id<Tag>& id, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(display_text(id), ctx);
    }
};
