// Function ids: the key of a function in a module, chosen by the build. The high-level and
// mid-level forms key their functions by it, and the pipeline index table hands each one its
// pipeline.
#pragma once

#include <cstdint>

#include "support/typed_id.hpp"

namespace tindra {

using FunctionId = support::TypedId<struct FunctionIdTag, std::uint64_t>;

}  // namespace tindra
