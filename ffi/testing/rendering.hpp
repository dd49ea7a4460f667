// What the C interface's render tests share: a program of a document bound to a processor of its
// own, and a comparison of what two renders gave.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "kalvo/kalvo.h"

namespace kalvo::ffi::testing {

// Prepares a program of `document` for `sample_rate` and blocks of `block_frames`, creates a
// processor of `config` whose controller calls `api`'s report callback, and binds the program to
// it. A step that fails is a test failure and leaves the steps after it undone (`ready()` is
// false); what was made is destroyed with the fixture, the document excepted.
class BoundProcessor {
public:
    BoundProcessor(kalvo_document* document, const kalvo_api& api, std::uint32_t sample_rate,
                   std::uint32_t block_frames, const kalvo_processor_config& config);
    ~BoundProcessor();
    BoundProcessor(const BoundProcessor&) = delete;
    BoundProcessor& operator=(const BoundProcessor&) = delete;

    bool ready() const { return bound_; }

    kalvo_program* program = nullptr;
    kalvo_processor* processor = nullptr;
    kalvo_controller* controller = nullptr;

private:
    bool bound_ = false;
};

// "" when both hold the same samples, else where they first differ.
std::string first_difference(std::span<const float> got, std::span<const float> want);

}  // namespace kalvo::ffi::testing
