/*
 * Checks the ordering and the debug text of ContentsRequest; whole builds the asset Uuid from a
 * high and a low half, while prime always uses a zero high half, so every prime request sorts
 * among the assets whose high half is zero.
 */
#include "tindra/std/contents_request.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace tindra {
namespace {

ContentsRequest whole(std::uint64_t high, std::uint64_t low) {
    return {support::Uuid::from_u64s(high, low), contents_part::Whole{}};
}
ContentsRequest prime(std::uint64_t low, std::uint64_t start, std::uint64_t body,
                      std::uint32_t prefetch) {
    return {support::Uuid::from_u64s(0, low), contents_part::Prime{start, body, prefetch}};
}

// Each adjacent pair is checked both ways, so the list is strictly ascending with no ties; sorting
// its reverse must then give it back. whole(0, 1) and the prime(1, …) rows share one asset, so
// there the part decides.
TEST(ContentsRequest, OrdersByAssetBytesThenWholeBeforePrimeThenPrimeFields) {
    // In ascending order.
    const std::vector<ContentsRequest> ordered = {
        whole(0, 1),
        prime(1, 0, 0, 0),
        prime(1, 0, 0, 9),
        prime(1, 0, 5, 0),
        prime(1, 3, 0, 0),
        whole(0, 0x0100),  // a higher byte further left counts more
        whole(0x01, 0),
        whole(0xff00000000000000, 0),
    };
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(ordered[i], ordered[i + 1]);
        EXPECT_FALSE(ordered[i + 1] < ordered[i]);
    }
    std::vector<ContentsRequest> shuffled(ordered.rbegin(), ordered.rend());
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, ordered);
    // Identical Prime requests must compare equal, a case the strict checks above never reach.
    EXPECT_EQ(prime(1, 2, 3, 4), prime(1, 2, 3, 4));
}

TEST(ContentsRequest, DebugTexts) {
    EXPECT_EQ(support::debug_text(whole(0x0011223344556677, 0x8899aabbccddeeff)),
              "ContentsRequest { asset: 00112233-4455-6677-8899-aabbccddeeff, part: Whole }");
    EXPECT_EQ(support::debug_text(prime(1, 0, 48000, 250)),
              "ContentsRequest { asset: 00000000-0000-0000-0000-000000000001, part: Prime { "
              "start_frame: 0, body_frame: 48000, prefetch_ms: 250 } }");
}

}  // namespace
}  // namespace tindra
