// What an audio clip operator asks to be loaded before its program is compiled: the asset and
// the part of its contents, and the bound contents the compile hands the operator's processor.
//
// Requests order by asset id (its 16 bytes as one big-endian number), then `Whole` before any
// `Prime`, then the `Prime` fields in order; every ordered set or map of requests uses it.
// Debug texts: ContentsRequest { asset: 00112233-…, part: Whole } and Prime { start_frame: 0,
// body_frame: 48000, prefetch_ms: 250 }.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <variant>

#include "support/debug.hpp"
#include "support/uuid.hpp"

namespace tindra {

namespace contents_part {
// The whole asset, held in memory.
struct Whole {
    friend constexpr auto operator<=>(const Whole&, const Whole&) = default;
};
// The start of a streamed asset: the frames from `start_frame` on, held while the stream lane
// catches up.
struct Prime {
    std::uint64_t start_frame = 0;
    std::uint64_t body_frame = 0;
    std::uint32_t prefetch_ms = 0;
    friend constexpr auto operator<=>(const Prime&, const Prime&) = default;
};
}  // namespace contents_part

using ContentsPart = std::variant<contents_part::Whole, contents_part::Prime>;

struct ContentsRequest {
    support::Uuid asset;
    ContentsPart part;
    friend auto operator<=>(const ContentsRequest&, const ContentsRequest&) = default;
    friend bool operator==(const ContentsRequest&, const ContentsRequest&) = default;
};

// The contents loaded for one request, as the compile binds them to a processor: the engine's
// contents entry, shared (the engine defines the record; the compiler only passes it on). A null
// entry holds no audio, as an entry whose load failed does.
struct ContentsEntry;
using BoundContents = std::shared_ptr<const ContentsEntry>;

// The contents loaded for a build, by request.
using ContentsResources = std::map<ContentsRequest, BoundContents>;

namespace contents_part {
// Beside the parts, where argument-dependent lookup finds them for `ContentsPart` too.
void debug_fmt(support::DebugFormatter& f, const Whole& part);
void debug_fmt(support::DebugFormatter& f, const Prime& part);
void debug_fmt(support::DebugFormatter& f, const ContentsPart& part);
}  // namespace contents_part
void debug_fmt(support::DebugFormatter& f, const ContentsRequest& request);

}  // namespace tindra
