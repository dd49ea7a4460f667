/*
 * Writes contents requests in debug form: the request records its asset and its part, the part
 * overload visits the variant to reach the Whole or Prime overload, and those write a bare name or
 * a record of the three Prime fields.
 */
#include "tindra/std/contents_request.hpp"

namespace tindra {

namespace contents_part {

void debug_fmt(support::DebugFormatter& f, const Whole&) { f.write("Whole"); }

void debug_fmt(support::DebugFormatter& f, const Prime& part) {
    f.record("Prime")
        .field("start_frame", part.start_frame)
        .field("body_frame", part.body_frame)
        .field("prefetch_ms", part.prefetch_ms)
        .finish();
}

void debug_fmt(support::DebugFormatter& f, const ContentsPart& part) {
    std::visit([&](const auto& p) { debug_fmt(f, p); }, part);
}

}  // namespace contents_part

void debug_fmt(support::DebugFormatter& f, const ContentsRequest& request) {
    f.record("ContentsRequest").field("asset", request.asset).field("part", request.part).finish();
}

}  // namespace tindra
