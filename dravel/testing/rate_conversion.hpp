// The conversion that asset loading would build for two rates, shared for tests and benchmarks;
// a design or table failure stops.
#pragma once

#include <memory>

#include "dravel/core/resample/rational.hpp"
#include "support/fatal.hpp"

namespace dravel::testing {

inline std::shared_ptr<const RateConversion> asset_conversion(std::uint32_t from,
                                                              std::uint32_t to) {
    const auto kernel =
        design_rational_resampler(from, to, asset_resampler_params, asset_table_element_bytes);
    if (!kernel) support::fatal("no design for {} to {} Hz", from, to);
    auto built = build_rate_conversion(*kernel, from, to);
    if (!built) support::fatal("{}", built.error());
    return std::make_shared<const RateConversion>(std::move(*built));
}

}  // namespace dravel::testing
